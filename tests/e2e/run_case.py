"""Runs strenum once on fixture tables and checks everything a user sees: standard output
byte for byte, an empty standard error, the exit status, the files written and left alone."""
import argparse
import os
import pathlib
import pwd
import resource
import shutil
import signal
import subprocess
import sys

import dbf
import fixtures
import gdal

MESSAGES = {
    "none": "",
    "usage": "\nuse: strenum <source file> <target file> <string field> <new num. field>\n"
             "\n  Remark: length of names should have been less than 12 characters\n\n",
    "source": "\nUnable to open source file.\n\n",
    "target": "\nUnable to open target file.\n\n",
    "same": "\nSource and target are the same file.\n\n",
    "not_found": "\nString field not found.\n",
    "not_string": "\nNothing to do, the argument field name is not a string.\n",
    "copy": "\nError during copy process.\n",
    "coding": "\nError during write/add process.\n",
}


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--file", action="append", default=[], help="PATH=FIXTURE")
    parser.add_argument("--link", action="append", default=[], help="PATH=TARGET (symlink)")
    parser.add_argument("--hardlink", action="append", default=[], help="PATH=EXISTING")
    parser.add_argument("--mkdir", action="append", default=[])
    parser.add_argument("--mode", action="append", default=[],
                        help="PATH=OCTAL, set once everything is laid out")
    parser.add_argument("--may-change", action="append", default=[])
    parser.add_argument("--stdout", required=True, choices=MESSAGES)
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--absent", action="append", default=[], help="PATH that must not exist")
    parser.add_argument("--codes", nargs=2, metavar=("TABLE", "CODES"),
                        help="the last field of TABLE holds these codes")
    parser.add_argument("--copy-of", nargs=2, metavar=("TABLE", "SOURCE"),
                        help="TABLE holds SOURCE's fields and values, then one more field")
    parser.add_argument("--dump", nargs=2, metavar=("TABLE", "EXPECTED"))
    parser.add_argument("--ldid", nargs=2, metavar=("TABLE", "BYTE"),
                        help="the table's language driver byte")
    parser.add_argument("--content", nargs=2, action="append", default=[],
                        metavar=("PATH", "TEXT"), help="PATH holds exactly TEXT")
    parser.add_argument("--gdal-same", nargs=2, metavar=("TABLE", "SOURCE"),
                        help="GDAL opens TABLE without a warning and reads SOURCE's values")
    parser.add_argument("--mkdir-readonly", action="append", default=[])
    parser.add_argument("--as-nobody", action="store_true",
                        help="run as user nobody (when root), so that permissions hold")
    parser.add_argument("--file-size-limit", type=int, metavar="BYTES",
                        help="limit the size of files written (SIGXFSZ left at its default)")
    parser.add_argument("--memory-limit", type=int, metavar="BYTES",
                        help="limit the address space")
    parser.add_argument("args", nargs="*")
    return parser.parse_args()


def lay_out(options, workdir):
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    for path in options.mkdir:
        (workdir / path).mkdir()
    for path in options.mkdir_readonly:
        (workdir / path).mkdir(mode=0o555)
        os.chmod(workdir / path, 0o555)
    for entry in options.file:
        path, name = entry.split("=", 1)
        (workdir / path).write_bytes(fixtures.build(name))
    for entry in options.link:
        path, target = entry.split("=", 1)
        os.symlink(target, workdir / path)
    for entry in options.hardlink:
        path, existing = entry.split("=", 1)
        os.link(workdir / existing, workdir / path)
    for entry in options.mode:
        path, mode = entry.split("=", 1)
        os.chmod(workdir / path, int(mode, 8))


def snapshot(workdir, options):
    kept = {}
    for entry in options.file:
        path = entry.split("=", 1)[0]
        if path not in options.may_change:
            kept[path] = (workdir / path).read_bytes()
    return kept


def check_codes(workdir, table, codes):
    _, fields, records = dbf.read((workdir / table).read_bytes())
    expect(fields[-1][1:] == ("N", 10, 0), f"code field is {fields[-1]}, not N 10 0")
    found = [values[-1] for _, values in records]
    wanted = [code.rjust(10) for code in codes.split()]
    expect(found == wanted, f"codes {found} instead of {wanted}")


def normalised(value, field_type):
    # Text travels without its outer blanks and is padded again on the left.
    return value.strip().ljust(len(value)) if field_type == "C" else value


def check_copy(workdir, table, source):
    _, target_fields, target_records = dbf.read((workdir / table).read_bytes())
    _, source_fields, source_records = dbf.read((workdir / source).read_bytes())
    expect(target_fields[:-1] == source_fields,
           f"fields {target_fields[:-1]} instead of {source_fields}")
    expect(len(target_records) == len(source_records),
           f"{len(target_records)} records instead of {len(source_records)}")
    for index, ((mark, values), (source_mark, source_values)) in enumerate(
            zip(target_records, source_records)):
        wanted = [normalised(value, field[1]) for value, field in zip(source_values, source_fields)]
        expect((mark, values[:-1]) == (source_mark, wanted),
               f"record {index} is {mark!r} {values[:-1]} instead of {source_mark!r} {wanted}")


def check_gdal(workdir, table, source):
    status, target_features, target_warnings = gdal.read(table, cwd=workdir)
    expect(status == 0, f"GDAL cannot open {table}: {sorted(target_warnings)}")
    _, source_features, source_warnings = gdal.read(source, cwd=workdir)
    added = target_warnings - source_warnings
    expect(not added, f"GDAL warns {sorted(added)} on the target, not on the source")
    expect(len(target_features) == len(source_features), "GDAL reads another feature count")
    for index, (found, wanted) in enumerate(zip(target_features, source_features)):
        expect(found[:-1] == wanted, f"GDAL reads feature {index} as {found[:-1]}, not {wanted}")


def limit(options):
    """Runs in the child before strenum starts."""
    if options.file_size_limit is not None:
        # As a user's shell leaves it: a write past the limit kills, unless strenum says
        # otherwise itself.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (options.file_size_limit,) * 2)
    if options.memory_limit is not None:
        resource.setrlimit(resource.RLIMIT_AS, (options.memory_limit,) * 2)
    if options.as_nobody and os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def main():
    options = parse()
    workdir = pathlib.Path(options.workdir)
    lay_out(options, workdir)
    before = snapshot(workdir, options)
    wrapper = os.environ.get("STRENUM_WRAPPER", "").split()  # such as valgrind
    run = subprocess.run(wrapper + [options.strenum] + options.args, cwd=workdir,
                         capture_output=True, stdin=subprocess.DEVNULL, timeout=300,
                         preexec_fn=lambda: limit(options))
    expect(run.stdout == MESSAGES[options.stdout].encode(),
           f"standard output {run.stdout!r}, wanted {MESSAGES[options.stdout]!r}")
    expect(run.stderr == b"", f"standard error {run.stderr!r}")
    expect(run.returncode == options.status, f"exit status {run.returncode}, wanted {options.status}")
    for path, content in before.items():
        expect((workdir / path).read_bytes() == content, f"{path} was changed")
    for path in options.absent:
        expect(not (workdir / path).exists(), f"{path} exists")
    if options.codes:
        check_codes(workdir, *options.codes)
    if options.copy_of:
        check_copy(workdir, *options.copy_of)
    if options.dump:
        table, expected = options.dump
        found = dbf.dump((workdir / table).read_bytes())
        wanted = pathlib.Path(expected).read_text()
        expect(found == wanted, f"{table} dumps as\n{found}\nwanted\n{wanted}")
    if options.ldid:
        table, byte = options.ldid
        facts, _, _ = dbf.read((workdir / table).read_bytes())
        expect(facts["ldid"] == int(byte, 0), f"{table} has language driver {facts['ldid']}")
    for path, text in options.content:
        found = (workdir / path).read_bytes()
        expect(found == text.encode(), f"{path} holds {found!r}, wanted {text!r}")
    if options.gdal_same:
        check_gdal(workdir, *options.gdal_same)
    print("passed")


if __name__ == "__main__":
    main()
