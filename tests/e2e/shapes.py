"""A small shapefile writer of our own: one square polygon per record, so that the shapes of
a table can be told apart and a raster burnt from them can be read back cell by cell."""
import struct

POLYGON = 5
SQUARE = 8  # side of each square, in map units; squares stand 10 units apart


def square(index):
    """The corners of record `index`'s square: left, bottom, right, top."""
    left = index * 10
    return left, 0, left + SQUARE, SQUARE


def ring(index):
    left, bottom, right, top = square(index)
    # Outer rings run clockwise in a shapefile.
    return [(left, bottom), (left, top), (right, top), (right, bottom), (left, bottom)]


def polygon_content(index):
    points = ring(index)
    content = struct.pack("<i4d2i", POLYGON, *square(index), 1, len(points)) + struct.pack("<i", 0)
    for x, y in points:
        content += struct.pack("<2d", x, y)
    return content


def header(length_bytes, count):
    box = (0, 0, max(count, 1) * 10 - 10 + SQUARE, SQUARE)
    return (struct.pack(">7i", 9994, 0, 0, 0, 0, 0, length_bytes // 2) +
            struct.pack("<2i4d4d", 1000, POLYGON, *box, 0, 0, 0, 0))


def shapefile(count):
    """The .shp and .shx bytes of `count` squares, one per record."""
    records = b""
    index = b""
    offset = 100
    for number in range(count):
        content = polygon_content(number)
        index += struct.pack(">2i", offset // 2, len(content) // 2)
        records += struct.pack(">2i", number + 1, len(content) // 2) + content
        offset += 8 + len(content)
    shp = header(100 + len(records), count) + records
    shx = header(100 + len(index), count) + index
    return shp, shx


WGS84_PRJ = (b'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,'
             b'298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]')
