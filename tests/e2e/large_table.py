"""Codes a table larger than 4 GiB, generated here, and compares every byte of the target with
what it must hold. Offsets past 2 GiB overflow a 32-bit long (fseek and ftell on Windows), and
past 4 GiB an unsigned one: a record read or written at a wrapped offset shows up as a wrong
code or a wrong byte. The tables are removed afterwards, also when the check fails."""
import argparse
import pathlib
import shutil
import sys

import dbf

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import expect, fresh_folder, run  # noqa: E402

FIELDS = [("V", "C", 10, 0)] + [(f"PAD{i:02d}", "C", 250, 0) for i in range(16)]
CODE_FIELD = ("CODE", "N", 10, 0)
RECORD_LENGTH = 1 + sum(width for _, _, width, _ in FIELDS)
FILL = "fill"
BLOCK = 256  # records written or compared at once


def marker_positions(record_count, header_length):
    """Records with values of their own: the first, the first past 2 GiB and past 4 GiB, the
    last. Every other record holds FILL."""
    def first_past(offset):
        return (offset - header_length) // RECORD_LENGTH + 1
    return {0: "first", first_past(2**31): "past2G", first_past(2**32): "past4G",
            record_count - 1: "last"}


def record(value, position):
    pads = [f"record {position} pad {i}" for i in range(len(FIELDS) - 1)]
    return b" " + "".join(dbf.pad(text, kind, width) for text, (_, kind, width, _)
                          in zip([value] + pads, FIELDS)).encode("ascii")


def records(record_count, markers, code_of):
    """The records in blocks of up to BLOCK, each followed by its code when code_of is given.
    Every record's padding names its position, so a record out of place shows."""
    for start in range(0, record_count, BLOCK):
        chunk = bytearray()
        for position in range(start, min(start + BLOCK, record_count)):
            value = markers.get(position, FILL)
            chunk += record(value, position)
            if code_of:
                chunk += str(code_of[value]).rjust(10).encode("ascii")
        yield bytes(chunk)


def write_source(path, record_count, markers):
    with open(path, "wb") as out:
        out.write(dbf.table(FIELDS, [], eof=False)[:4] + record_count.to_bytes(4, "little")
                  + dbf.table(FIELDS, [], eof=False)[8:])
        for chunk in records(record_count, markers, None):
            out.write(chunk)
        out.write(b"\x1a")


def check_target(path, record_count, markers):
    with open(path, "rb") as target:
        data = target.read(4096)
        try:
            facts, fields, _ = dbf.read(data[:4] + bytes(4) + data[8:])  # fields only
        except (IndexError, ValueError) as error:
            expect(False, f"the target's header cannot be read: {error!r}")
        header_length = int.from_bytes(data[8:10], "little")
        expect(fields == FIELDS + [CODE_FIELD], f"target fields {fields}")
        expect(int.from_bytes(data[4:8], "little") == record_count,
               f"target claims {int.from_bytes(data[4:8], 'little')} records")
        expect(facts["record_length"] == RECORD_LENGTH + 10, "target record length")
        target.seek(header_length)
        code_of = {}
        for value in ["first", FILL, "past2G", "past4G", "last"]:
            code_of[value] = len(code_of) + 1  # codes in order of first appearance
        offset = header_length
        for chunk in records(record_count, markers, code_of):
            found = target.read(len(chunk))
            if found != chunk:
                at = next(i for i, (a, b) in enumerate(zip(found, chunk)) if a != b) \
                    if len(found) == len(chunk) else min(len(found), len(chunk))
                expect(False, f"target differs at byte {offset + at}")
            offset += len(chunk)
        rest = target.read()
        expect(rest in (b"", b"\x1a"), f"target ends with {len(rest)} more bytes")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--bytes", type=int, default=2**32 + 2**26,
                        help="size of the source table (default: 4 GiB and 64 MiB)")
    options = parser.parse_args()
    workdir = fresh_folder(options.workdir)
    try:
        header_length = 32 + 32 * len(FIELDS) + 1
        record_count = (options.bytes - header_length) // RECORD_LENGTH
        markers = marker_positions(record_count, header_length)
        write_source(workdir / "big.dbf", record_count, markers)
        command = ([options.emulator] if options.emulator else []) + [
            options.strenum, "big.dbf", "coded.dbf", "V", "CODE"]
        done = run(command, workdir, timeout=1800)
        expect((done.returncode, done.stdout, done.stderr) == (0, b"", b""),
               f"exit status {done.returncode}, output {done.stdout!r}, errors {done.stderr!r}")
        check_target(workdir / "coded.dbf", record_count, markers)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("passed")


if __name__ == "__main__":
    main()
