#!/usr/bin/env python3
"""Prints a dBASE table as text: a line of field names, then one line per record with each
value under its field's name, read from the file's raw bytes. Every field is shown, whatever
its type; text is aligned left, numbers right; a record marked deleted starts with `*`.
Values are shown as the file holds them, without the blanks around them.

    python3 scripts/show-table.py TABLE.dbf
"""
import signal
import struct
import sys

NUMBERS = "NF"
TEXTUAL = "CVDLNF"


def read_table(data):
    """The fields (name, type letter, width) and the records (deleted?, values) of a table."""
    records, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    fields = []
    offset = 32
    while offset + 32 <= header_length and data[offset] != 0x0D:
        name = data[offset:offset + 11].split(b"\0")[0].decode("latin-1")
        fields.append((name, chr(data[offset + 11]), data[offset + 16]))
        offset += 32
    rows = []
    for index in range(records):
        start = header_length + index * record_length
        record = data[start:start + record_length]
        if len(record) < record_length:
            raise ValueError(f"the table holds {index} of the {records} records its header claims")
        values, position = [], 1
        for _, letter, width in fields:
            raw = record[position:position + width]
            position += width
            if letter in TEXTUAL:
                values.append(raw.split(b"\0")[0].decode("latin-1").strip())
            else:  # binary numbers, memo blocks, flags: their bytes in hexadecimal
                values.append(raw.hex())
        rows.append((record[0] == 0x2A, values))
    return fields, rows


def show(fields, rows):
    widths = [max([len(name)] + [len(values[column]) for _, values in rows])
              for column, (name, _, _) in enumerate(fields)]

    def line(mark, cells):
        return (mark + " ".join(cell.rjust(width) if letter in NUMBERS else cell.ljust(width)
                                for cell, width, (_, letter, _) in zip(cells, widths, fields))).rstrip()

    print(line("  ", [name for name, _, _ in fields]))
    for deleted, values in rows:
        print(line("* " if deleted else "  ", values))


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a closed pipe ends the listing quietly
    if len(sys.argv) != 2:
        sys.exit("use: show-table.py TABLE.dbf")
    with open(sys.argv[1], "rb") as table:
        show(*read_table(table.read()))


if __name__ == "__main__":
    main()
