"""Random valid tables that reach the corners where a copy can lose a value.

Every type letter (C, N, F, D, L, M, I, Y, B, T, V, Visual FoxPro's null flags and unknown
letters), widths 1 to 255, decimals bytes on any type, numbers in many spellings (exponents,
leading zeros, signs, stars, blanks, zero bytes, nan, words), text with leading blanks, tabs,
zero and 0x1A bytes, deletion marks, 11-character names, code pages as a language driver
byte or a .cpg, memo files in either case, Visual FoxPro headers. One seed, one table.
"""
import random
import string
import struct

NAME_CHARACTERS = string.ascii_uppercase + string.digits + "_"
FOXPRO_TAIL = 263


def number_text(rng, width, decimals):
    """One spelling of a number, or of something that is not one, at most `width` long."""
    digits = "".join(rng.choice(string.digits) for _ in range(rng.randint(1, 20)))
    fraction = "".join(rng.choice(string.digits) for _ in range(rng.randint(0, 8)))
    kind = rng.randrange(16)
    if kind == 0:
        text = ""
    elif kind == 1:
        text = "*" * width
    elif kind == 2:
        text = rng.choice(["nan", "abc", "1,5", "0x1A", "1e", "-", ".", "inf", "12abc", "+-1"])
    elif kind == 3:
        text = f"{rng.choice(['', '-', '+'])}{digits[:3]}{rng.choice(['e', 'E'])}" \
               f"{rng.choice(['', '-', '+'])}{rng.randint(0, 12)}"
    elif kind == 4:
        text = f"{digits[:2]}.{fraction[:2]}e{rng.choice(['-', '+', ''])}{rng.randint(0, 3)}"
    elif kind == 5:
        text = rng.choice(["1e400", "-1e400", "1e-400", "0e5", "-0", "-0.0", "0", "-.5"])
    elif kind == 6:
        text = "0" * rng.randint(1, 4) + digits[:6]
    elif kind == 7:
        text = digits  # up to 20 digits: beyond what a double keeps
    elif kind == 8:
        text = "%.*f" % (decimals, rng.uniform(-10 ** 6, 10 ** 6))
    elif kind == 9:
        text = "%.*f" % (rng.randint(0, decimals + 2), rng.uniform(-1000, 1000))
    else:
        sign = rng.choice(["", "", "-", "+"])
        text = f"{sign}{digits[:rng.randint(1, 9)]}" + (f".{fraction}" if fraction else "")
    text = text[:width]
    placement = rng.randrange(6)
    if placement == 0:
        return text.ljust(width).encode()
    if placement == 1 and len(text) < width:
        return (text.encode() + b"\0" * (width - len(text)))
    if placement == 2:
        return b"\0" * width
    return text.rjust(width).encode()


def text_bytes(rng, width, pool):
    """Mostly values from a small pool, so that codes repeat; blanks, tabs, zero bytes."""
    choice = rng.randrange(10)
    if choice == 0:
        raw = bytes(rng.choice(b" \t\0\x1aAb\xe9") for _ in range(rng.randint(0, width)))
    else:
        raw = rng.choice(pool)
        if choice == 1:
            raw = b" " * rng.randint(1, 3) + raw
    raw = raw[:width]
    padding = b"\0" if rng.randrange(8) == 0 else b" "
    return raw + padding * (width - len(raw))


def binary(rng, width):
    return bytes(rng.randrange(256) for _ in range(width))


def field_value(rng, field_type, width, decimals, pool):
    if field_type in "NF":
        return number_text(rng, width, decimals)
    if field_type == "C":
        return text_bytes(rng, width, pool)
    if field_type == "D":
        return rng.choice([b"20240131", b"        ", b"00000000", b"19991231"])[:width].ljust(width)
    if field_type == "L":
        return rng.choice(b"TFYN ?").to_bytes(1, "little").ljust(width)
    if field_type == "M":
        return (str(rng.randint(1, 9)).rjust(width).encode() if rng.randrange(2)
                else b" " * width)
    if field_type == "V":
        return binary(rng, width - 1) + bytes([rng.randrange(width)])
    return binary(rng, width)


def random_field(rng, foxpro):
    letters = "CCCCNNNFDLMBXQ@"
    if foxpro:
        letters += "IYBTVGP"
    field_type = rng.choice(letters)
    fixed = {"D": 8, "L": 1, "I": 4, "Y": 8, "T": 8}
    if field_type in fixed:
        width = fixed[field_type]
    elif field_type == "B" and foxpro:
        width = 8
    elif field_type == "M":
        width = 4 if foxpro else 10
    else:
        width = rng.choice([1, 2, 5, 8, 9, 10, 12, 19, 20, 25, 40, 254, 255, rng.randint(1, 255)])
    decimals = 0
    if field_type in "NF":
        decimals = rng.choice([0, 0, 1, 2, 3, 11, rng.randint(0, 20)])
    elif field_type in "YB" or rng.randrange(12) == 0:
        decimals = rng.randint(0, 4)  # currency and binary doubles carry a scale, text a style
    return field_type, width, decimals


def names(rng, count):
    chosen = []
    while len(chosen) < count:
        length = rng.choice([1, 4, 10, 11, 11, rng.randint(1, 11)])
        name = rng.choice(string.ascii_uppercase) + "".join(
            rng.choice(NAME_CHARACTERS) for _ in range(length - 1))
        if name not in chosen:
            chosen.append(name)
    return chosen


def random_table(seed):
    """A table and what to do with it: {"files": {name: bytes}, "field": name, "code": name}.
    The source is src.dbf, with src.cpg and a memo file when drawn."""
    rng = random.Random(seed)
    foxpro = rng.randrange(5) == 0
    memo = rng.randrange(4) == 0
    layout = [random_field(rng, foxpro) for _ in range(rng.randint(0, 7))]
    text_type = "V" if foxpro and rng.randrange(4) == 0 else "C"
    layout.insert(rng.randint(0, len(layout)), (text_type, rng.choice([1, 3, 10, 30, 254]), 0))
    if memo and not any(field_type == "M" for field_type, _, _ in layout) and rng.randrange(3):
        layout.append(("M", 4 if foxpro else 10, 0))
    if foxpro and rng.randrange(2):
        layout.append(("0", 1, 0))  # _NullFlags
    field_names = names(rng, len(layout))
    if foxpro and layout[-1][0] == "0":
        field_names[-1] = "_NullFlags"
    coded = field_names[[field_type for field_type, _, _ in layout].index(text_type)]
    pool = [bytes(rng.choice(b"abcXYZ .-\xe9") for _ in range(rng.randint(0, 6)))
            for _ in range(rng.randint(1, 6))]

    if foxpro:
        version = rng.choice([0x30, 0x31, 0x32])
    elif memo:
        version = rng.choice([0x83, 0x8B, 0xF5, 0x03])
    else:
        version = rng.choice([0x03, 0x03, 0x04, 0x83])
    ldid = rng.choice([0, 0x57, 0x03, 0xC8, 0x26])
    table_flags = rng.randrange(8) if foxpro else 0
    tail = binary(rng, FOXPRO_TAIL) if foxpro else (
        b"\0" * rng.randint(1, 8) if rng.randrange(10) == 0 else b"")
    record_count = rng.choice([0, 1, 2, 5, 20, rng.randint(0, 60)])
    record_length = 1 + sum(width for _, width, _ in layout)
    # About one table in 400 is a few MiB, larger than the tool's 1 MiB I/O window: its
    # drawn records repeat (cheap to make and to judge) to fill it.
    large = rng.randrange(400) == 0
    if large:
        record_count = max(record_count, 1)
        repeats = -(-rng.randint(2 << 20, 5 << 20) // (record_count * record_length))
    header_length = 32 + 32 * len(layout) + 1 + len(tail)

    out = bytearray(struct.pack("<BBBBIHH", version, rng.randint(80, 125), rng.randint(1, 12),
                                rng.randint(1, 28), record_count, header_length, record_length))
    out += bytes(16) + bytes([table_flags, ldid]) + bytes(2)
    offset = 1
    for name, (field_type, width, decimals) in zip(field_names, layout):
        descriptor = bytearray(name.encode().ljust(11, b"\0") + field_type.encode())
        descriptor += struct.pack("<I", offset if foxpro else 0) + bytes([width, decimals])
        descriptor += binary(rng, 14) if foxpro else bytes(14)
        out += descriptor
        offset += width
    out += b"\r" + tail
    records = bytearray()
    for _ in range(record_count):
        records += b"*" if rng.randrange(6) == 0 else b" "
        for field_type, width, decimals in layout:
            records += field_value(rng, field_type, width, decimals, pool)
    if large:
        out[4:8] = struct.pack("<I", record_count * repeats)
        records *= repeats
    out += records + b"\x1a"

    files = {"src.dbf": bytes(out)}
    if memo:
        files[rng.choice(["src.dbt", "src.fpt", "src.DBT", "src.FPT"])] = binary(
            rng, rng.choice([512, 1024, 64 * 7]))
    if rng.randrange(4) == 0:
        files["src.cpg"] = rng.choice([b"UTF-8", b"UTF-8\n", b"LDID/87", b"1252\r\n",
                                       b"LDID/300", b"", b"ISO-8859-1"])
    code = rng.choice(["CODE", "LU_CODE", "ABCDEFGHIJK", "ABCDEFGHIJKL", coded, coded.lower()])
    return {"files": files, "field": coded, "code": code}
