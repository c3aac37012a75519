"""Runs the README's and man page's recipes (legend, several tables, raster, map) as written, with
strenum and GDAL's tools, and compares what they make with the codes strenum wrote, read
from the tables' raw bytes."""
import argparse
import csv
import json
import os
import pathlib
import subprocess
import sys

import dbf
import shapes
from dbf import table

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "oracle"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import oracle  # noqa: E402
import run_tables  # noqa: E402
from checks import expect, fresh_folder  # noqa: E402

# Each recipe's lines appear, word for word, in the README and in the man page.
RECIPES = {
    "legend": [
        "strenum parcels.shp coded.shp LANDUSE LU_CODE",
        "strenum-legend coded.dbf LANDUSE LU_CODE legend.csv",
    ],
    "two_tables": [
        "for table in north south; do strenum-apply legend.csv $table.shp ${table}_coded.shp "
        "LANDUSE LU_CODE; done",
    ],
    "raster": [
        "strenum parcels.shp coded.shp LANDUSE LU_CODE",
        "gdal_rasterize -a LU_CODE -tr 1 1 -ot UInt32 -a_nodata 0 coded.shp codes.tif",
    ],
    "map": [
        "strenum parcels.shp coded.shp LANDUSE LU_CODE",
        "gdal_rasterize -a LU_CODE -tr 1 1 -ot UInt32 -a_nodata 0 -where \"LANDUSE IS NOT NULL AND LANDUSE <> ''\" "
        "coded.shp codes.tif",
        "strenum-legend coded.dbf LANDUSE LU_CODE codes.tif",
        "gdalinfo codes.tif",
    ],
}

FIELDS = [("LANDUSE", "C", 16, 0), ("AREA", "N", 8, 2)]
PARCELS = [("Forest",), ("Water",), ("  Forest",), ("Crops, winter",), ("",), ("forest",),
           ("Water",), ("Crops, winter",)]
# North in ISO-8859-1 without a .cpg, south in UTF-8 with one; a case pair, blanks, a value
# with blanks around it.
NORTH = [("Forêt",), ("Water",), ("forêt",), ("",), ("  Forêt",)]
SOUTH = [("Crops",), ("Forêt",), ("",), ("water",), ("Forêt ",)]
# The codes strenum gives both tables put together, north first.
TOGETHER_CODES = [1, 2, 3, 4, 1, 5, 1, 4, 6, 1]
# The other table has other fields, in another order.
SOUTH_FIELDS = [("OWNER", "C", 10, 0), ("LANDUSE", "C", 20, 0)]


def write_shapefile(folder, name, values, deleted=(), fields=FIELDS, ldid=0x57, utf8=False):
    if utf8:  # the writer encodes text as ISO-8859-1; bytes go as they are, padded here
        width = [field[2] for field in fields if field[0] == "LANDUSE"][0]
        values = [(value.encode("utf-8").ljust(width),) for (value,) in values]
    records = [(value, f"{index}.50") for index, (value,) in enumerate(values)]
    if fields is SOUTH_FIELDS:
        records = [(f"owner{index}", value) for index, (value,) in enumerate(values)]
    (folder / f"{name}.dbf").write_bytes(table(fields, records, deleted=deleted, ldid=ldid))
    if utf8:
        (folder / f"{name}.cpg").write_bytes(b"UTF-8")
    shp, shx = shapes.shapefile(len(values))
    (folder / f"{name}.shp").write_bytes(shp)
    (folder / f"{name}.shx").write_bytes(shx)


def coded_records(path, code_field="LU_CODE"):
    """(deleted?, trimmed value, code) of each record, from the table's raw bytes."""
    _, fields, records = dbf.read(path.read_bytes())
    names = [field[0] for field in fields]
    value_at, code_at = names.index("LANDUSE"), names.index(code_field)
    return [(mark == "*", values[value_at].strip(), int(values[code_at]))
            for mark, values in records]


def documented_lines(source_dir):
    readme = (source_dir / "README.md").read_text()
    man = (source_dir / "doc" / "strenum.1.in").read_text().replace("\\-", "-").replace("\\e", "\\")
    return ({line.strip() for line in readme.splitlines()},
            {line.strip() for line in man.splitlines()})


def wanted_legend(records):
    """{code: (value, records)} from the coded table's raw bytes, deleted records too."""
    wanted = {}
    for _, value, code in records:
        known, count = wanted.get(code, (value, 0))
        expect(known == value, f"code {code} stands for {known!r} and {value!r}")
        wanted[code] = (value, count + 1)
    return wanted


def read_legend(path):
    with open(path, newline="", encoding="utf-8") as legend:
        rows = list(csv.reader(legend))
    expect(rows[0] == ["code", "value", "count"], f"legend header {rows[0]}")
    return {int(code): (value, int(count)) for code, value, count in rows[1:]}


def check_legend(folder):
    wanted = wanted_legend(coded_records(folder / "coded.dbf"))
    found = read_legend(folder / "legend.csv")
    expect(found == wanted, f"legend {found}, codes written {wanted}")


def check_map(folder):
    wanted = wanted_legend(coded_records(folder / "coded.dbf"))
    run = subprocess.run(["gdalinfo", "-json", "codes.tif"], cwd=folder, capture_output=True,
                         text=True, check=True)
    band = json.loads(run.stdout)["bands"][0]
    names = [""] * (max(wanted) + 1)
    for code, (value, _) in wanted.items():
        names[code] = value
    expect(band.get("categories") == names, f"categories {band.get('categories')}")
    expect(len(band["colorTable"]["entries"]) == len(names), "no colour for each code")
    expect((folder / "codes.qml").exists(), "no QGIS style beside the raster")
    # The blank value has a code, but its shape is not burnt: its cell stays 0, nodata.
    blank = [index for index, record in enumerate(coded_records(folder / "coded.dbf"))
             if record[1] == ""]
    expect(blank, "the parcels have no blank value")
    # gdallocationinfo prints a nodata cell as 0 up to GDAL 3.6 and as an empty value in 3.10.
    for index, record in enumerate(coded_records(folder / "coded.dbf")):
        found = cell(folder, index)
        expect(found in (("0", "") if index in blank else (str(record[2]),)),
               f"cell of record {index} holds {found!r}")


def check_two_tables(folder, environment):
    """Each table holds its own fields and records byte for byte (the oracle's judgement)
    and the codes strenum gives both tables put together, and legend.csv is the legend of
    that table, as strenum-legend writes it."""
    together = [(value.encode("latin-1").ljust(16),) for (value,) in NORTH + SOUTH]
    (folder / "together.dbf").write_bytes(table([("LANDUSE", "C", 16, 0)], together, ldid=0))
    for line in ("strenum together.dbf together_coded.dbf LANDUSE LU_CODE",
                 "strenum-legend together_coded.dbf LANDUSE LU_CODE together.csv"):
        run = subprocess.run(line.split(), cwd=folder, env=environment, capture_output=True)
        expect(run.returncode == 0, f"{line}: {run.stderr!r}")
    wanted = [code for _, _, code in coded_records(folder / "together_coded.dbf")]
    expect(wanted == TOGETHER_CODES, f"strenum codes the tables together as {wanted}")
    found = [code for name in ("north_coded", "south_coded")
             for _, _, code in coded_records(folder / f"{name}.dbf")]
    expect(found == wanted, f"the tables have the codes {found}, together {wanted}")
    legend = (folder / "legend.csv").read_bytes()
    expect(legend == (folder / "together.csv").read_bytes(),
           f"legend.csv holds {legend!r}, the legend of both together "
           f"{(folder / 'together.csv').read_bytes()!r}")
    north = len(NORTH)
    for name, codes, cpg in (("north", wanted[:north], None), ("south", wanted[north:], b"UTF-8")):
        coded_cpg = folder / f"{name}_coded.cpg"
        problems = oracle.problems(
            (folder / f"{name}.dbf").read_bytes(), (folder / f"{name}_coded.dbf").read_bytes(),
            b"LANDUSE", b"LU_CODE", run_tables.today_stamps(), source_cpg=cpg,
            target_cpg=coded_cpg.read_bytes() if coded_cpg.exists() else None, codes=codes)
        expect(not problems, f"{name}_coded: " + "; ".join(problems[:10]))
        expect((folder / f"{name}_coded.shp").read_bytes() == (folder / f"{name}.shp").read_bytes(),
               f"{name}_coded.shp is not {name}.shp")


def cell(folder, index):
    """The raster's value in the middle of record `index`'s square."""
    left, bottom, right, top = shapes.square(index)
    run = subprocess.run(["gdallocationinfo", "-valonly", "-geoloc", "codes.tif",
                          str((left + right) / 2), str((bottom + top) / 2)],
                         cwd=folder, capture_output=True, text=True, check=True)
    return run.stdout.strip()


def check_raster(folder):
    for index, (_, _, code) in enumerate(coded_records(folder / "coded.dbf")):
        expect(cell(folder, index) == str(code), f"cell of record {index} holds "
                                                 f"{cell(folder, index)!r}, code {code}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--legend", required=True)
    parser.add_argument("--apply", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("recipe", choices=RECIPES)
    options = parser.parse_args()
    folder = fresh_folder(options.workdir)

    readme, man = documented_lines(pathlib.Path(options.source_dir))
    for line in RECIPES[options.recipe]:
        expect(line in readme, f"the README lacks: {line}")
        expect(line in man, f"the man page lacks: {line}")

    if options.recipe == "two_tables":
        write_shapefile(folder, "north", NORTH, ldid=0)
        write_shapefile(folder, "south", SOUTH, fields=SOUTH_FIELDS, ldid=0, utf8=True)
    else:
        # A record marked deleted keeps its code, and counts in the legend.
        write_shapefile(folder, "parcels", PARCELS, deleted={1} if options.recipe == "legend" else ())
    environment = dict(os.environ)
    programs = {str(pathlib.Path(program).resolve().parent)
                for program in (options.strenum, options.legend, options.apply)}
    environment["PATH"] = os.pathsep.join([*sorted(programs), os.environ["PATH"]])
    for line in RECIPES[options.recipe]:
        run = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=folder, env=environment,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        expect(run.returncode == 0, f"{line}\nexits {run.returncode}: {run.stdout}{run.stderr}")

    if options.recipe == "two_tables":
        check_two_tables(folder, environment)
    else:
        {"legend": check_legend, "raster": check_raster, "map": check_map}[options.recipe](folder)
    print("passed")


if __name__ == "__main__":
    main()
