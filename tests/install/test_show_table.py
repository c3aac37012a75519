#!/usr/bin/env python3
"""show-table.py on tables written byte by byte: every value under its field's name, and a
file too short for its header refused with one line and status 1, never a traceback.

    test_show_table.py <source dir>
"""
import pathlib
import struct
import sys
import tempfile
import unicodedata

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import checks  # noqa: E402

SCRIPT = pathlib.Path(sys.argv[1]).resolve() / "scripts" / "show-table.py"


def table(fields, records, count=None, record_length=None, cut=None):
    """A dBASE III table of FIELDS (name, letter, width) and RECORDS (raw bytes, mark included)."""
    if record_length is None:
        record_length = 1 + sum(width for _, _, width in fields)
    assert all(len(record) == record_length for record in records)
    data = bytearray(struct.pack("<B3BIHH20x", 3, 126, 12, 17,
                                 len(records) if count is None else count,
                                 32 + 32 * len(fields) + 1, record_length))
    for name, letter, width in fields:
        data += struct.pack("<11sc4xBB14x", name, letter, width, 0)
    data += b"\r" + b"".join(records) + b"\x1a"
    return bytes(data[:cut] if cut else data)


def columns(line):
    """The terminal columns at which each cell of a listing's line ends (after the deletion mark)."""
    ends, position, inside = [], 2, False
    for character in line[2:]:
        blank = character == " "
        if inside and blank:
            ends.append(position)
        inside = not blank
        position += 0 if unicodedata.combining(character) else \
            2 if unicodedata.east_asian_width(character) in "WF" else 1
    return ends + [position] if inside else ends


NAME_CODE = [(b"NAME", b"C", 6), (b"CODE", b"N", 3)]


def row(name, code, mark=b" "):
    """A record of NAME_CODE: the name's bytes padded to 6, the code right-aligned in 3."""
    return mark + name.ljust(6) + code.rjust(3)


# Tables whose listing must keep every code's column under CODE's name.
SHOWN = {
    "zero byte in text": table(NAME_CODE, [row(b"ab\0xyz", b"1"), row(b"abcdef", b"22")]),
    "UTF-8 wide letters": table(NAME_CODE, [row("Öl水".encode(), b"1"), row(b"a", b"2")]),
    "ISO-8859-1 C1 byte": table(NAME_CODE, [row(b"\xd6l\x96x", b"1"), row(b"a", b"2")]),
    "tab and escape": table(NAME_CODE, [row(b"a\tb\x1b", b"1"), row(b"abcdef", b"22")]),
    "deleted record": table(NAME_CODE, [row(b"abc", b"1", b"*"), row(b"abc", b"2")]),
    "255 wide": table([(b"NAME", b"C", 255), (b"CODE", b"N", 3)], [b" " + b"x" * 255 + b"  1"]),
    "non-ASCII name": table([(b"N\xc4ME", b"C", 6), (b"CODE", b"N", 3)], [row(b"ab", b"1")]),
    "no records": table(NAME_CODE, []),
}
# Files shorter than their header claims.
REFUSED = {
    "empty file": b"",
    "two bytes": b"\x03\x01",
    "cut in the field list": table(NAME_CODE, [row(b"abc", b"1")], cut=40),
    "records missing": table(NAME_CODE, [row(b"abc", b"1")], count=5),
    "records of no bytes": table(NAME_CODE, [b""] * 2, record_length=0),
}


def run(data, folder, name):
    path = pathlib.Path(folder) / (name.replace(" ", "_") + ".dbf")
    path.write_bytes(data)
    return checks.run([sys.executable, str(SCRIPT), str(path)], folder, text=True,
                      encoding="utf-8")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, data in SHOWN.items():
            result = run(data, folder, name)
            lines = result.stdout.splitlines()
            code_column = columns(lines[0])[-1] if lines else None
            records = struct.unpack_from("<I", data, 4)[0]
            if result.returncode != 0 or len(lines) != 1 + records or result.stderr:
                failures.append(f"{name}: status {result.returncode}, {result.stdout!r} {result.stderr!r}")
            elif not all(character.isprintable() for character in "".join(lines)):
                failures.append(f"{name}: a character a terminal does not show in a column:\n{lines!r}")
            elif any(columns(line)[-1] != code_column or len(columns(line)) != 2 for line in lines[1:]):
                failures.append(f"{name}: a code is not under CODE:\n{result.stdout}")
        for name, data in REFUSED.items():
            result = run(data, folder, name)
            if result.returncode != 1 or len(result.stderr.splitlines()) != 1 or \
                    not result.stderr.startswith("show-table.py: ") or result.stdout:
                failures.append(f"{name}: status {result.returncode}, {result.stdout!r} {result.stderr!r}")
    print("\n".join(failures) or "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
