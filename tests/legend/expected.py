"""What a legend must say, worked out from a coded table's raw bytes with the oracle's reader,
and the legend a program wrote, read back from CSV."""
import csv
import io
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "oracle"))
import oracle  # noqa: E402

# Language driver bytes and .cpg texts that the test tables use, as Python names them.
DRIVERS = {0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x57: "cp1252", 0xC8: "cp1250",
           0x26: "cp866", 0xC9: "cp1251"}
CPG_TEXTS = {"UTF-8": "utf-8", "UTF8": "utf-8", "1252": "cp1252", "CP1252": "cp1252",
             "ISO-8859-1": "latin-1", "88591": "latin-1", "850": "cp850"}


def encoding(table, cpg):
    """The Python codec a table declares, or None."""
    text = oracle.code_page_text(cpg)
    if text is not None:
        text = text.decode("latin-1").strip()
        match = re.fullmatch(r"LDID/([0-9]+)", text)
        if match:
            return DRIVERS.get(int(match.group(1)))
        return CPG_TEXTS.get(text.upper())
    return DRIVERS.get(table.ldid)


def legend(data, cpg, value_field, code_field):
    """[(code, value in UTF-8, records)] in code order; an AssertionError if a code stands
    for two values."""
    table = oracle.Table(data)
    fields = {field.name.decode("latin-1"): field for field in table.fields}
    values, counts = {}, {}
    for record in range(table.record_count):
        value = oracle.text_value(table.value(record, fields[value_field]))
        code = int(table.value(record, fields[code_field]).strip())
        assert values.setdefault(code, value) == value, f"code {code} has two values"
        counts[code] = counts.get(code, 0) + 1
    codec = encoding(table, cpg)
    if codec is None:
        try:
            for value in values.values():
                value.decode("utf-8")
            codec = "utf-8"
        except UnicodeDecodeError:
            codec = "latin-1"
    return [(code, values[code].decode(codec, errors="replace"), counts[code])
            for code in sorted(values)]


def read_csv(text):
    """[(code, value, count)] from a legend's CSV text; checks the header."""
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert rows and rows[0] == ["code", "value", "count"], f"header {rows[:1]}"
    return [(int(code), value, int(count)) for code, value, count in rows[1:]]


# Kelly's 22 colours of maximum contrast (K. L. Kelly, "Twenty-two colors of maximum
# contrast", 1965) as sRGB, without white and black, in the order of his list.
KELLY = [
    (0xF3, 0xC3, 0x00),  # vivid yellow
    (0x87, 0x56, 0x92),  # strong purple
    (0xF3, 0x84, 0x00),  # vivid orange
    (0xA1, 0xCA, 0xF1),  # very light blue
    (0xBE, 0x00, 0x32),  # vivid red
    (0xC2, 0xB2, 0x80),  # greyish yellow
    (0x84, 0x84, 0x82),  # medium grey
    (0x00, 0x88, 0x56),  # vivid green
    (0xE6, 0x8F, 0xAC),  # strong purplish pink
    (0x00, 0x67, 0xA5),  # strong blue
    (0xF9, 0x93, 0x79),  # strong yellowish pink
    (0x60, 0x4E, 0x97),  # strong violet
    (0xF6, 0xA6, 0x00),  # vivid orange yellow
    (0xB3, 0x44, 0x6C),  # strong purplish red
    (0xDC, 0xD3, 0x00),  # vivid greenish yellow
    (0x88, 0x2D, 0x17),  # strong reddish brown
    (0x8D, 0xB6, 0x00),  # vivid yellowish green
    (0x65, 0x45, 0x22),  # deep yellowish brown
    (0xE2, 0x58, 0x22),  # vivid reddish orange
    (0x2B, 0x3D, 0x26),  # dark olive green
]


def colour(code):
    """(red, green, blue, alpha) of a code, as the README describes the palette: codes 1 to 20
    take Kelly's colours, the next rounds of 20 the same 35 % lighter, 35 % darker, 60 %
    lighter, 60 % darker, and so on; 0 is transparent. Shares are whole units, cut toward
    the colour itself."""
    if code <= 0:
        return (0, 0, 0, 0)
    base = KELLY[(code - 1) % 20]
    round_ = (code - 1) // 20
    if round_ == 0:
        return (*base, 255)
    share = (35, -35, 60, -60)[(round_ - 1) % 4]
    if share > 0:
        shaded = [c + (255 - c) * share // 100 for c in base]
    else:
        shaded = [c - c * -share // 100 for c in base]
    return (*shaded, 255)
