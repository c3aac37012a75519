"""The tables the end-to-end cases run on, each built from a readable recipe."""
import struct

import shapes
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
    ("Oak", "12", "1.500", "20240131", "Y", "1", "a\t", "\tb"),  # tabs are not blanks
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


# Numbers the library's readers would misread or its writes would leave half-stale.
EXPONENT_FIELDS = [("V", "C", 5, 0), ("QTY", "N", 6, 0), ("BIG", "N", 12, 0)]
EXPONENT_RECORDS = [("A", "9.5e2", "9.5e2"), ("B", "1E3", "1E3"), ("A", "10e-1", "10e-1")]
WIDE_NUMBER_FIELDS = [("V", "C", 2, 0), ("AMOUNT", "N", 255, 2), ("COUNT", "N", 255, 0)]
WIDE_NUMBER_RECORDS = [("A", "12.5", "0012"), ("B", "12.50", "7"), ("A", "-3e1", "1e2")]
ZERO_BYTE_FIELDS = [("V", "C", 4, 0), ("QTY", "N", 6, 0), ("AREA", "F", 8, 2)]
ZERO_BYTE_RECORDS = [
    ("A", b"12\0\0\0\0", b"1.5\0\0\0\0\0"),
    ("B", b"\0" * 6, b"\0" * 8),
    ("a\0b", b"  \0 7 ", b"  2.50\0 "),
]


def visual_foxpro(flags=True, memo=False):
    """A Visual FoxPro table: binary integers, currency and doubles with their scale,
    nullable fields with their null flags, the 263-byte database link after the fields."""
    fields = [("NAME", "C", 6, 0), ("ID", "I", 4, 0), ("PRICE", "Y", 8, 4), ("RATE", "B", 8, 2),
              ("LABEL", "V", 6, 0), ("NOTES", "M", 4, 0), ("_NullFlags", "0", 1, 0)]
    records = [
        ("Oak", struct.pack("<i", 1), struct.pack("<q", 12345), struct.pack("<d", 0.5),
         b"ab\0\0\0\x02", struct.pack("<i", 8), b"\x00"),
        ("Pine", struct.pack("<i", 65537), struct.pack("<q", -1), struct.pack("<d", 2.25),
         b"\0" * 6, struct.pack("<i", 0), b"\x06"),
        ("Oak", struct.pack("<i", 256), bytes(8), bytes(8), b"xyzuvw", bytes(4), b"\x01"),
        ("Elm", struct.pack("<i", 0), bytes(8), bytes(8), b" a    ", bytes(4), b"\x00"),
    ]
    field_flags = [bytes([0x02]) + bytes(13), bytes([0x0C]) + struct.pack("<IB", 5, 1) + bytes(8),
                   bytes(14), bytes([0x02]) + bytes(13), bytes([0x06]) + bytes(13),
                   bytes([0x06]) + bytes(13), bytes([0x05]) + bytes(13)]
    link = b"..\\data\\parcels.dbc".ljust(263, b"\0")
    return table(fields, records, version=0x30, table_flags=0x07 if memo else 0x05, tail=link,
                 flags=field_flags if flags else None, ldid=0x03)


def memo_table(version):
    fields = [("NAME", "C", 5, 0), ("NOTES", "M", 10, 0)]
    return table(fields, [("Oak", "1"), ("Pine", ""), ("Oak", "2")], version=version)


def memo_file():
    """A dBASE III memo file: the next free block, then two 512-byte blocks of text."""
    blocks = [b"Old oak by the river\x1a\x1a", b"Fenced\r\nsince 1990\x1a\x1a"]
    return b"".join(block.ljust(512, b"\0") for block in [struct.pack("<I", 3)] + blocks)


def wide_text_field():
    """A text field 300 wide, its width's high byte in the decimals byte."""
    data = table([("V", "C", 44, 1), ("N", "N", 3, 0)], [], eof=False)
    data = patched(data, 10, struct.pack("<H", 1 + 300 + 3))
    record = b" " + b"A" * 300 + b"  1"
    return data[:4] + struct.pack("<I", 2) + data[8:] + record * 2 + b"\x1a"


def large():
    """About 2 MB: more than the tool holds in memory before it writes."""
    fields = [("NAME", "C", 40, 0), ("SIZE", "N", 12, 2), ("NOTE", "C", 60, 0)]
    records = [(f"name {i % 1000}", f"{i * 0.25:.2f}", f"note {i}") for i in range(20000)]
    return table(fields, records)


def several_mib():
    """About 6 MiB, records of 131 bytes: records straddle the 1 MiB edges of the tool's I/O
    window, new values keep appearing in every window, and deleted records lie across them."""
    fields = [("NAME", "C", 37, 0), ("SIZE", "N", 13, 3), ("NOTE", "C", 80, 0)]
    records = [(f"name {i * 7919 % 5003}" if i % 11 else "", f"{i * 0.125:.3f}",
                f"note {i}") for i in range(48000)]
    return table(fields, records, deleted=set(range(5, 48000, 97)))


def many_long_values():
    """About 25 MB of distinct values: more than a small address space holds."""
    fields = [("LONGTEXT", "C", 254, 0)]
    return table(fields, [(f"{i:08d}" * 31,) for i in range(100000)])


def patched(data, offset, new_bytes):
    """The same bytes with `new_bytes` written over them at `offset`."""
    return data[:offset] + new_bytes + data[offset + len(new_bytes):]


def abacb():
    return one_text_field("A", "B", "A", "C", "B")


def header_tail_too_long():
    """The one-field table with bytes after its field list up to the longest header there
    is: with the code field's descriptor it could not be kept."""
    data = abacb()
    header = patched(data[:65], 8, struct.pack("<H", 0xFFFF))
    return header + bytes(0xFFFF - 65) + data[65:]


def memo_letter_past_header():
    """A header of one field and no terminator: the first record's text has an M where a
    second descriptor's type letter would be, which must not read as a memo field."""
    data = table([("V", "C", 20, 0)], [("abcdefghiM",), ("x",)])
    return patched(data, 64, b" ")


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
    # The library drops the count's top bit: this header claims 2,147,483,653 records.
    "count_with_top_bit": lambda: with_record_count(abacb(), 0x80000000 | 5),
    "header_tail_too_long": header_tail_too_long,
    "memo_letter_past_header": memo_letter_past_header,
}


# Shapefiles whose records match the landuse table's, one square each, and an old one of
# another size.
SHAPEFILE = {
    "landuse_shp": lambda: shapes.shapefile(len(LANDUSE_RECORDS))[0],
    "landuse_shx": lambda: shapes.shapefile(len(LANDUSE_RECORDS))[1],
    "old_shp": lambda: shapes.shapefile(3)[0],
    "old_shx": lambda: shapes.shapefile(3)[1],
    "wgs84_prj": lambda: shapes.WGS84_PRJ,
    "index_bytes": lambda: bytes(range(256)) * 3,  # a spatial index is copied as it stands
}


FIXTURES = {
    **HOSTILE,
    "exponents_in_integer_fields": lambda: table(EXPONENT_FIELDS, EXPONENT_RECORDS),
    "numbers_255_wide": lambda: table(WIDE_NUMBER_FIELDS, WIDE_NUMBER_RECORDS),
    "numbers_with_zero_bytes": lambda: table(ZERO_BYTE_FIELDS, ZERO_BYTE_RECORDS),
    "visual_foxpro": visual_foxpro,
    "visual_foxpro_with_memo": lambda: visual_foxpro(memo=True),
    "decimals_of_other_types": lambda: table(
        [("V", "C", 4, 3), ("PRICE", "Y", 8, 4), ("RATE", "B", 8, 2), ("SEEN", "D", 8, 1)],
        [("a", bytes(8), bytes(8), "20240131"), ("b", b"\1" * 8, b"\2" * 8, "")]),
    "wide_text_field": wide_text_field,
    "dbase_memo": lambda: memo_table(0x83),
    "foxpro_memo": lambda: memo_table(0xF5),
    "memo_undeclared": lambda: memo_table(0x03),
    "memo_file": memo_file,
    "ldid_cpg": lambda: b"LDID/87\r\n",
    **SHAPEFILE,
    "large": large,
    "several_mib": several_mib,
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
