"""What a coded target must hold, read from the source's raw bytes by rules of its own.

Neither the table library nor GDAL is used: fields, records, code pages and memo files are
read byte by byte, and numbers are compared as exact decimals. For a source table (with its
.cpg and memo file, if any), `problems` lists every way in which a target differs from what
the README promises, field by field and record by record; an empty list means the target is
right.
"""
import re
import struct
from decimal import Decimal

FOXPRO_VERSIONS = {0x30, 0x31, 0x32}
MEMO_TYPES = {"M", "G", "P"}
CODE_WIDTH = 10
# The library formats a number in at most 254 characters, even in a 255-wide field.
WIDEST_FORMAT = 254
# A number as the tool reads one: sign, digits with an optional point, optional exponent.
NUMBER = re.compile(rb"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")


class Table:
    """A dBASE table as its bytes say: header facts, raw descriptors, the bytes after the
    field list, and each record's raw bytes."""

    def __init__(self, data):
        self.data = data
        self.version = data[0]
        self.date = tuple(data[1:4])
        self.record_count, self.header_length, self.record_length = struct.unpack_from(
            "<IHH", data, 4)
        self.table_flags = data[28]
        self.ldid = data[29]
        self.descriptors = []
        position = 32
        while position < self.header_length and data[position] != 0x0D:
            self.descriptors.append(data[position:position + 32])
            position += 32
        self.tail = data[position + 1:self.header_length]
        self.fields = [Field(descriptor) for descriptor in self.descriptors]
        offset = 1
        for field in self.fields:
            field.offset = offset
            offset += field.width
        self.records = [
            data[self.header_length + i * self.record_length:
                 self.header_length + (i + 1) * self.record_length]
            for i in range(self.record_count)]

    def value(self, record, field):
        return self.records[record][field.offset:field.offset + field.width]


class Field:
    def __init__(self, descriptor):
        self.descriptor = descriptor
        self.name = descriptor[:11].split(b"\0")[0]
        self.type = chr(descriptor[11])
        self.width = descriptor[16]
        self.decimals_byte = descriptor[17]
        # The library reads decimals for N and F only.
        self.decimals = self.decimals_byte if self.type in "NF" else 0
        self.offset = 0

    @property
    def integer_class(self):
        return self.type in "NF" and self.decimals == 0 and self.width < 10


def text_value(stored):
    """The value of a text field: up to the first zero byte, without blanks at both ends."""
    return stored.split(b"\0")[0].strip(b" ")


def number_forms(stored, field):
    """The texts the target may hold for the numeric value `stored`."""
    width = field.width
    text = stored.strip(b" ")
    if not text or text[:1] == b"*":
        return {stored}  # NULL
    if b"\0" in stored:
        return {stored}  # no reading is certain: the bytes stay
    own_text = text.rjust(width)
    if not NUMBER.fullmatch(text):
        return {own_text}
    exact = Decimal(text.decode("ascii"))
    number = float(text)
    printed = "%.*f" % (field.decimals, number)
    if (len(printed) > width or printed in ("inf", "-inf", "nan")
            or Decimal(printed) != exact):
        return {own_text}
    written = "%d" % int(number) if field.integer_class else printed
    library_form = written.rjust(min(width, WIDEST_FORMAT)).ljust(width).encode("ascii")
    if stored == printed.rjust(width).encode("ascii"):
        return {stored, library_form}
    return {library_form}


def value_forms(stored, field):
    if field.type == "C":
        return {text_value(stored).ljust(field.width)}
    if field.type in "NF":
        return number_forms(stored, field)
    return {stored}  # dates, logicals, memo pointers, binary and unknown types


def expected_codes(source, field):
    codes = {}
    return [str(codes.setdefault(text_value(source.value(record, field)), len(codes) + 1))
            .rjust(CODE_WIDTH).encode("ascii") for record in range(source.record_count)]


def code_page_text(cpg):
    """The .cpg's first line, as the library reads it, or None."""
    if cpg is None:
        return None
    line = re.split(rb"[\r\n]", cpg, maxsplit=1)[0]
    return line or None


def expected_code_page(source, cpg):
    """(language driver byte, .cpg text or None) the target must declare."""
    text = code_page_text(cpg)
    ldid_form = re.fullmatch(rb"LDID/([0-9]+)", text or b"")
    if text is not None and not (ldid_form and int(ldid_form.group(1)) <= 255):
        return source.ldid, text
    if source.ldid != 0:
        return source.ldid, None
    return (int(ldid_form.group(1)) if ldid_form else 0), None


def memo_expected(source, memo):
    """True when the source's memo file must travel with the target."""
    if memo is None:
        return False
    declared = (source.table_flags & 0x02 if source.version in FOXPRO_VERSIONS
                else source.version & 0x80)
    return bool(declared) or any(field.type in MEMO_TYPES for field in source.fields)


def expected_version(source, memo_name, memo_travels):
    if source.version in FOXPRO_VERSIONS:
        return source.version
    if not memo_travels:
        return 0x03
    if source.version & 0x80:
        return source.version
    return 0xF5 if memo_name.lower().endswith(".fpt") else 0x83


USAGE = (b"\nuse: strenum <source file> <target file> <string field> <new num. field>\n"
         b"\n  Remark: length of names should have been less than 12 characters\n\n")
COPY_FAILED = b"\nError during copy process.\n"


def expected_refusal(source_data, code_field):
    """(status, standard output) of a run refused before any target exists, or None: a new
    name must have 1 to 11 characters and differ, regardless of case, from every field's."""
    if not 1 <= len(code_field) <= 11:
        return 2, USAGE
    if any(field.name.upper() == code_field.upper() for field in Table(source_data).fields):
        return 1, COPY_FAILED
    return None


def problems(source_data, target_data, string_field, code_field, today, source_cpg=None,
             target_cpg=None, source_memo=None, target_memos=None, codes=None):
    """Every difference between the target and what it must hold.

    source_memo: (file name, bytes) of the memo file beside the source, or None;
    target_memos: {file name: bytes} of the memo files beside the target; today: the
    acceptable (year - 1900, month, day) stamps; codes: the code each record must get, when
    not strenum's own for this table (strenum-apply's, from a legend)."""
    found = []

    def expect(condition, message):
        if not condition:
            found.append(message)

    source, target = Table(source_data), Table(target_data)
    foxpro = source.version in FOXPRO_VERSIONS
    memo_travels = memo_expected(source, source_memo)
    memo_name = source_memo[0] if source_memo else ""

    # Header.
    expect(target.version == expected_version(source, memo_name, memo_travels),
           f"version byte {target.version:#x}")
    expect(target.date in today, f"last update {target.date}, not today")
    expect(target.record_count == source.record_count, f"{target.record_count} records")
    ldid, cpg_text = expected_code_page(source, source_cpg)
    expect(target.ldid == ldid, f"language driver {target.ldid}, wanted {ldid}")
    expect(target_cpg == cpg_text, f".cpg {target_cpg!r}, wanted {cpg_text!r}")
    if foxpro:
        flags = (source.table_flags & 0x04) | (0x02 if memo_travels else 0)
        expect(target.table_flags == flags, f"table flags {target.table_flags:#x}")
    expect(target.tail == source.tail, "the bytes after the field list differ")
    expect(target.record_length == source.record_length + CODE_WIDTH,
           f"record length {target.record_length}")
    expect(len(target.data) == target.header_length
           + target.record_count * target.record_length + 1 and target.data[-1:] == b"\x1a",
           "the file does not end with the records and an end-of-file mark")

    # Field definitions.
    expect(len(target.fields) == len(source.fields) + 1, f"{len(target.fields)} fields")
    for index, (kept, original) in enumerate(zip(target.fields, source.fields)):
        raw_kept, raw_original = kept.descriptor, original.descriptor
        expect((kept.name, kept.type, kept.width, kept.decimals_byte)
               == (original.name, original.type, original.width, original.decimals_byte),
               f"field {index} is {kept.name} {kept.type} {kept.width} {kept.decimals_byte}, "
               f"not {original.name} {original.type} {original.width} {original.decimals_byte}")
        if foxpro:
            expect(raw_kept[12:16] == raw_original[12:16] and raw_kept[18:] == raw_original[18:],
                   f"field {index} lost its Visual FoxPro offset, flags or autoincrement")
    if len(target.fields) == len(source.fields) + 1:
        code = target.fields[-1]
        expect((code.name, code.type, code.width, code.decimals_byte)
               == (code_field, "N", CODE_WIDTH, 0),
               f"code field is {code.name} {code.type} {code.width} {code.decimals_byte}")

    # Records.
    coded = [field for field in source.fields if field.name == string_field][0]
    if codes is None:
        codes = expected_codes(source, coded)
    else:
        codes = [str(code).rjust(CODE_WIDTH).encode("ascii") for code in codes]
    for record in range(min(source.record_count, target.record_count)):
        expect(target.records[record][:1] == source.records[record][:1],
               f"record {record}: deletion mark {target.records[record][:1]!r}")
        for index, (kept, original) in enumerate(zip(target.fields, source.fields)):
            stored = source.value(record, original)
            forms = value_forms(stored, original)
            written = target.value(record, kept)
            expect(written in forms,
                   f"record {record} field {original.name.decode('latin-1')} ({original.type} "
                   f"{original.width} {original.decimals}): {written!r} from {stored!r}, "
                   f"wanted one of {sorted(forms)!r}")
        if len(target.fields) == len(source.fields) + 1:
            written = target.value(record, target.fields[-1])
            expect(written == codes[record],
                   f"record {record}: code {written!r}, wanted {codes[record]!r}")

    # The memo file.
    target_memos = target_memos or {}
    if memo_travels:
        wanted_name = "." + memo_name.rsplit(".", 1)[1].lower()
        copies = {name: data for name, data in target_memos.items()
                  if name.endswith(wanted_name)}
        expect(list(copies.values()) == [source_memo[1]],
               f"memo files {sorted(target_memos)} beside the target, wanted a copy of "
               f"{memo_name} ending in {wanted_name}")
    return found
