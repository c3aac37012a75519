#!/usr/bin/env python3
"""Prints a dBASE table as text: a line of field names, then one line per record with each
value under its field's name, read from the file's raw bytes. Every field is shown, whatever
its type; text is aligned left, numbers right; a record marked deleted starts with `*`.
Values are shown as the file holds them, without the blanks around them: text as UTF-8 when it
is well-formed UTF-8 and as ISO-8859-1 otherwise, characters that would move the columns (tabs,
other control characters) as escapes such as `\\t`, and wide letters counted as two columns.
A file too short for what its header claims ends with one line on standard error and status 1.

    python3 scripts/show-table.py TABLE.dbf
"""
import signal
import struct
import sys
import unicodedata

NUMBERS = "NF"
TEXTUAL = "CVDLNF"


class TableError(Exception):
    """A file that cannot be read as a dBASE table: too short for what its header claims."""


def text(raw):
    """Bytes up to the first zero byte as text that keeps to its columns on a terminal."""
    raw = raw.split(b"\0")[0]
    try:
        value = raw.decode("utf-8")
    except UnicodeDecodeError:
        value = raw.decode("latin-1")
    return "".join(character if character.isprintable() else
                   character.encode("unicode_escape").decode("ascii") for character in value)


def display_width(value):
    """The columns a terminal gives the text: two for wide letters, none for combining marks."""
    return sum(0 if unicodedata.combining(character) else
               2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in value)


def pad(value, width, right):
    blanks = " " * (width - display_width(value))
    return blanks + value if right else value + blanks


def read_table(data):
    """The fields (name, type letter, width) and the records (deleted?, values) of a table."""
    if len(data) < 32:
        raise TableError(f"{len(data)} bytes, too short for a dBASE header of 32")
    records, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    if header_length > len(data):
        raise TableError(f"its header claims {header_length} bytes, the file holds {len(data)}")
    if records and record_length < 1:
        raise TableError(f"its header claims {records} records of {record_length} bytes")
    fields = []
    offset = 32
    while offset + 32 <= header_length and data[offset] != 0x0D:
        name = text(data[offset:offset + 11])
        fields.append((name, chr(data[offset + 11]), data[offset + 16]))
        offset += 32
    rows = []
    for index in range(records):
        start = header_length + index * record_length
        record = data[start:start + record_length]
        if len(record) < record_length:
            raise TableError(f"the table holds {index} of the {records} records its header claims")
        values, position = [], 1
        for _, letter, width in fields:
            raw = record[position:position + width]
            position += width
            if letter in TEXTUAL:
                values.append(text(raw).strip())
            else:  # binary numbers, memo blocks, flags: their bytes in hexadecimal
                values.append(raw.hex())
        rows.append((record[0] == 0x2A, values))
    return fields, rows


def show(fields, rows):
    widths = [max([display_width(name)] + [display_width(values[column]) for _, values in rows])
              for column, (name, _, _) in enumerate(fields)]

    def line(mark, cells):
        return (mark + " ".join(pad(cell, width, letter in NUMBERS)
                                for cell, width, (_, letter, _) in zip(cells, widths, fields))).rstrip()

    print(line("  ", [name for name, _, _ in fields]))
    for deleted, values in rows:
        print(line("* " if deleted else "  ", values))


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a closed pipe ends the listing quietly
    if len(sys.argv) != 2:
        sys.exit("use: show-table.py TABLE.dbf")
    try:
        with open(sys.argv[1], "rb") as table:
            data = table.read()
        show(*read_table(data))
    except (OSError, TableError) as error:
        sys.exit(f"show-table.py: {sys.argv[1]}: {error}")


if __name__ == "__main__":
    main()
