"""A small dBASE III writer and reader of our own, independent of the library the tool uses.

The writer builds test tables from readable recipes (including broken ones); the reader dumps
a table as text: its field definitions and, per record, the deletion mark and the raw text of
every field, so that alignment and blanks show exactly.
"""
import struct

RIGHT_ALIGNED = {"N", "F"}


def pad(value, field_type, width):
    if len(value) > width:
        raise ValueError(f"{value!r} does not fit in {width} characters")
    return value.rjust(width) if field_type in RIGHT_ALIGNED else value.ljust(width)


def table(fields, records, deleted=(), ldid=0x57, eof=True):
    """fields: (name, type letter, width, decimals); records: one text per field, padded
    here as a dBASE writer pads it; deleted: positions of records marked deleted."""
    record_length = 1 + sum(width for _, _, width, _ in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<BBBBIHH", 0x03, 95, 7, 26, len(records), header_length,
                                record_length))
    out += bytes(17) + bytes([ldid]) + bytes(2)
    for name, field_type, width, decimals in fields:
        out += name.encode("latin-1").ljust(11, b"\0") + field_type.encode("ascii")
        out += bytes(4) + bytes([width, decimals]) + bytes(14)
    out += b"\r"
    for position, values in enumerate(records):
        out += b"*" if position in deleted else b" "
        for (_, field_type, width, _), value in zip(fields, values):
            out += pad(value, field_type, width).encode("latin-1")
    if eof:
        out += b"\x1a"
    return bytes(out)


def read(data):
    """Returns (header facts, field definitions, records as (mark, [raw texts]))."""
    record_count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    fields = []
    position = 32
    while data[position] != 0x0D:
        descriptor = data[position:position + 32]
        name = descriptor[:11].split(b"\0")[0].decode("latin-1")
        fields.append((name, chr(descriptor[11]), descriptor[16], descriptor[17]))
        position += 32
    records = []
    for index in range(record_count):
        start = header_length + index * record_length
        raw = data[start:start + record_length]
        if len(raw) != record_length:
            raise ValueError(f"record {index} is cut short")
        values, offset = [], 1
        for _, _, width, _ in fields:
            values.append(raw[offset:offset + width].decode("latin-1"))
            offset += width
        records.append((chr(raw[0]), values))
    facts = {"ldid": data[29], "records": record_count, "record_length": record_length}
    return facts, fields, records


def dump(data):
    """The table as text, one line per field definition and one per record."""
    facts, fields, records = read(data)
    lines = [f"records {facts['records']}"]
    lines += [f"field {name} {kind} {width} {decimals}" for name, kind, width, decimals in fields]
    lines += [f"{mark}|" + "|".join(values) + "|" for mark, values in records]
    return "".join(line + "\n" for line in lines)
