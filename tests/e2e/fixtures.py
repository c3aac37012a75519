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


# Values the library's typed calls would lose: NULL numbers, dates and logicals, native
# types, logicals other than T and F, 11-character names, deletion marks.
KEPT_FIELDS = [("NAME", "C", 8, 0), ("COUNT", "N", 6, 0), ("AREA", "F", 10, 3),
               ("WHEN", "D", 8, 0), ("OK", "L", 1, 0), ("NOTES", "M", 10, 0),
               ("ELEVENCHARS", "C", 3, 0), ("ELEVENCHARX", "C", 3, 0)]
KEPT_RECORDS = [
    ("Oak", "12", "1.500", "20240131", "Y", "1", "a", "b"),
    ("Pine", "", "", "", "N", "", "", ""),
    ("Oak", "******", "**********", "00000000", "?", "2", "c", "d"),
    (" Elm", "-3", "0.250", "19991231", " ", "", "e", "f"),
    ("Pine", "0", "0.000", "20000229", "T", "", "g", "h"),
]

# Numbers a double in between would change or the library could not write back, and
# numbers it writes back in the field's own form.
DIGITS_FIELDS = [("BIG", "N", 19, 0), ("PI", "N", 25, 20), ("EXPF", "F", 19, 11),
                 ("TIGHT", "N", 5, 2), ("RATE", "F", 8, 3), ("SMALL", "N", 4, 0),
                 ("KIND", "C", 4, 0)]
DIGITS_RECORDS = [
    ("9007199254740993", "3.14159265358979323846", "1.23132635370e+010", "123.4", "12.5",
     "7   ", "a"),
    ("-12345678901234567", "0.1", "0.5", "1.005", "+2", "0012", "b"),
    ("1000000000000000000", "-2.5", "-1.0e-3", "1,5", "abc", "  9.", "a"),
]


def large():
    """About 2 MB: more than the tool holds in memory before it writes."""
    fields = [("NAME", "C", 40, 0), ("SIZE", "N", 12, 2), ("NOTE", "C", 60, 0)]
    records = [(f"name {i % 1000}", f"{i * 0.25:.2f}", f"note {i}") for i in range(20000)]
    return table(fields, records)


def many_long_values():
    """About 25 MB of distinct values: more than a small address space holds."""
    fields = [("LONGTEXT", "C", 254, 0)]
    return table(fields, [(f"{i:08d}" * 31,) for i in range(100000)])


def patched(data, offset, new_bytes):
    """The same bytes with `new_bytes` written over them at `offset`."""
    return data[:offset] + new_bytes + data[offset + len(new_bytes):]


def abacb():
    return one_text_field("A", "B", "A", "C", "B")


# Headers that lie. The one-field table above has its descriptor at 32, the field's width
# at 48 and the record length at 10.
HOSTILE = {
    "zero_width_field": lambda: patched(abacb(), 48, bytes([0])),
    "field_wider_than_record": lambda: patched(abacb(), 48, bytes([200])),
    "record_length_too_short": lambda: patched(abacb(), 10, struct.pack("<H", 3)),
    "record_length_zero": lambda: patched(abacb(), 10, struct.pack("<H", 0)),
    "header_length_too_short": lambda: patched(abacb(), 8, struct.pack("<H", 20)),
    "header_length_past_end": lambda: patched(abacb(), 8, struct.pack("<H", 60000)),
    "no_terminator": lambda: patched(abacb(), 64, b"X"),
    "header_only_half": lambda: abacb()[:40],
    # A mark byte neither blank nor '*' (records start at 65 and are 6 bytes long).
    "odd_deletion_mark": lambda: patched(abacb(), 65 + 2 * 6, b"\xdf"),
}


FIXTURES = {
    **HOSTILE,
    "large": large,
    "many_long_values": many_long_values,
    "kept": lambda: table(KEPT_FIELDS, KEPT_RECORDS, deleted={3, 4}),
    "digits": lambda: table(DIGITS_FIELDS, DIGITS_RECORDS),
    "abacb_no_code_page": lambda: table([("V", "C", 5, 0)], [(v,) for v in "ABACB"], ldid=0),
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
