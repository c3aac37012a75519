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
