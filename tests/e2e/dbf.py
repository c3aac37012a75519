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


def table(fields, records, deleted=(), ldid=0x57, eof=True, version=0x03, table_flags=0,
          tail=b"", flags=None):
    """fields: (name, type letter, width, decimals); records: one text per field, padded
    here as a dBASE writer pads it, or bytes taken as they are; deleted: positions of
    records marked deleted; tail: the header's bytes after the field list; flags: per field,
    descriptor bytes 18 to 31 (Visual FoxPro's field flags and autoincrement)."""
    record_length = 1 + sum(width for _, _, width, _ in fields)
    header_length = 32 + 32 * len(fields) + 1 + len(tail)
    out = bytearray(struct.pack("<BBBBIHH", version, 95, 7, 26, len(records), header_length,
                                record_length))
    out += bytes(16) + bytes([table_flags, ldid]) + bytes(2)
    offset = 1
    for index, (name, field_type, width, decimals) in enumerate(fields):
        out += name.encode("latin-1").ljust(11, b"\0") + field_type.encode("ascii")
        out += struct.pack("<I", offset if flags else 0) + bytes([width, decimals])
        out += flags[index] if flags else bytes(14)
        offset += width
    out += b"\r" + tail
    for position, values in enumerate(records):
        out += b"*" if position in deleted else b" "
        for (_, field_type, width, _), value in zip(fields, values):
            out += value if isinstance(value, bytes) else pad(value, field_type, width).encode(
                "latin-1")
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
