"""The tables the end-to-end cases run on, each built from a readable recipe."""
import struct

from dbf import table

LANDUSE_FIELDS = [("NAME", "C", 12, 0), ("AREA", "N", 10, 2), ("CLASS", "N", 4, 0),
                  ("SURVEYED", "D", 8, 0), ("PUBLIC", "L", 1, 0)]
LANDUSE_RECORDS = [
    ("Forest", "12.50", "1", "20240131", "T"),
    ("Water", "3.25", "2", "19991231", "F"),
    ("forest", "0.75", "1", "20000229", "T"),
    ("  Forest", "100.00", "1", "20240131", "F"),   # leading blanks: same value as Forest
    ("", "1.00", "3", "20100101", "T"),              # blank: a value of its own
    ("Water", "2.00", "2", "20100102", "F"),
    ("", "0.00", "0", "20100103", "T"),
]


def landuse():
    return table(LANDUSE_FIELDS, LANDUSE_RECORDS)


def one_text_field(*values):
    return table([("V", "C", 5, 0)], [(value,) for value in values])


def with_record_count(data, count):
    """The same bytes under a header that claims `count` records."""
    return data[:4] + struct.pack("<I", count) + data[8:]


FIXTURES = {
    "landuse": landuse,
    "abacb": lambda: one_text_field("A", "B", "A", "C", "B"),
    "same_value": lambda: one_text_field("x", "x", "x"),
    "no_records": lambda: table(LANDUSE_FIELDS, []),
    "no_fields": lambda: table([], []),
    "landuse_truncated": lambda: landuse()[:-20],
    "landuse_claims_billions": lambda: with_record_count(landuse(), 2_000_000_000),
    "not_a_table": lambda: b"name,area\nForest,12.5\n",
    "empty_file": lambda: b"",
    "utf8_cpg": lambda: b"UTF-8\n",
}


def build(name):
    return FIXTURES[name]()
