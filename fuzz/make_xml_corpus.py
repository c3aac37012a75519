"""Writes the seed corpus of the side-car fuzzer: side-cars as GDAL writes them, with a
legend as strenum-legend writes it, and the spellings the reader must keep."""
import pathlib
import sys

SEEDS = {
    "gdal_stats": b'<PAMDataset>\n  <PAMRasterBand band="1">\n    <Metadata>\n'
                  b'      <MDI key="STATISTICS_MEAN">2.5</MDI>\n    </Metadata>\n'
                  b'  </PAMRasterBand>\n</PAMDataset>\n',
    "legend": b'<PAMDataset>\n  <PAMRasterBand band="1">\n    <CategoryNames>\n'
              b'      <Category />\n      <Category>C\xc3\xb4te &amp; co</Category>\n'
              b'    </CategoryNames>\n    <ColorInterp>Palette</ColorInterp>\n'
              b'    <ColorTable>\n      <Entry c1="0" c2="0" c3="0" c4="0" />\n'
              b'    </ColorTable>\n    <GDALRasterAttributeTable tableType="thematic">\n'
              b'      <FieldDefn index="0">\n        <Name>VALUE</Name>\n'
              b'        <Type>0</Type>\n        <Usage>5</Usage>\n      </FieldDefn>\n'
              b'      <Row index="0">\n        <F>1</F>\n      </Row>\n'
              b'    </GDALRasterAttributeTable>\n  </PAMRasterBand>\n</PAMDataset>\n',
    "spellings": b"\xef\xbb\xbf<?xml version='1.0' encoding=\"UTF-8\"?>\n<!-- c -->\n"
                 b"<!DOCTYPE PAMDataset>\n<PAMDataset>\n<a></a><b x = 'y\"'/>"
                 b"<c><![CDATA[<x>]]><?pi data?></c  >\r\n<PAMRasterBand band='1'/>"
                 b"</PAMDataset>",
}

directory = pathlib.Path(sys.argv[1])
directory.mkdir(parents=True, exist_ok=True)
for name, data in SEEDS.items():
    (directory / f"{name}.xml").write_bytes(data)
