"""strenum-apply run as a user runs it, on small tables written byte by byte here, judged from
raw bytes (tests/oracle, tests/e2e/dbf.py) and against strenum and strenum-legend themselves:

    halves       the two halves of a table (a case pair, blanks, ISO-8859-1 without .cpg, one
                 half in UTF-8 with a .cpg) get the codes strenum gives the whole table, every
                 other field byte for byte, and the legend of the whole
    counts       a legend created, and one updated (codes kept, new codes after the highest,
                 counts added, a table run twice counted twice)
    refusals     legends that are not one, and legends among the tables' files: one line
                 naming the file and line, no file written
    errors       strenum's failures with strenum's messages, the usage text, --help, --version
    same_lines   each mistake about the source (missing, unreadable, broken, its code page
                 file unreadable, the field missing, in another case or no text): one line,
                 the same in strenum, strenum-apply and strenum-legend
    interrupted  the target in place and the legend not (a legend that cannot be written, a
                 kill between the two): a second run gives the same codes and the legend
    memory       out of memory (ulimit -v) before the target and after it: one line and
                 status 1, never an abort, and no staging folder left

    python3 tests/apply/cases.py --apply A --strenum S --legend L --workdir W GROUP
        [--emulator wine64]
"""
import argparse
import os
import pathlib
import shutil
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "oracle"))
sys.path.insert(0, str(HERE.parent / "support"))
import checks  # noqa: E402
import dbf  # noqa: E402
import oracle  # noqa: E402
import run_tables  # noqa: E402
from checks import expect, skip, snapshot, staged_folders  # noqa: E402
from run_case import MESSAGES  # noqa: E402

USAGE = (b"\nuse: strenum-apply <legend> <source file> <target file> <string field> "
         b"<new num. field>\n\n  Remark: length of names should have been less than 12 "
         b"characters\n\n")

FIELDS = [("ID", "N", 6, 0), ("LANDUSE", "C", 12, 0), ("AREA", "N", 9, 3),
          ("SURVEYED", "D", 8, 0), ("OK", "L", 1, 0)]
# The whole table, in ISO-8859-1: a case pair (Forêt, forêt; Forest and forêt differ too),
# blank values, a value with blanks around it, numbers the library would write otherwise
# (12.8 as 12.800), a NULL date.
NORTH = [("1", "Forêt", "12.8", "20190314", "T"), ("2", "Water", "1.5", "20190314", "F"),
         ("3", "forêt", "0.412", "        ", "?"), ("4", "  Forêt", "100", "20200602", "T"),
         ("5", "", "7.25", "20200602", " ")]
SOUTH = [("6", "Forest", "25.04", "20210911", "T"), ("7", "forêt", "0.5", "20220120", "F"),
         ("8", "", "1", "        ", "T"), ("9", "Forêt ", "9.975", "20220120", "F"),
         ("10", "Heath", "0.76", "20230407", "T")]
DELETED = {1}  # positions in the whole table and in the north half
# What strenum gives the whole table, and its legend.
WHOLE_CODES = [1, 2, 3, 1, 4, 5, 3, 4, 1, 6]
WHOLE_LEGEND = "code,value,count\n1,Forêt,3\n2,Water,1\n3,forêt,2\n4,,2\n5,Forest,1\n6,Heath,1\n"


def write_table(path, records, encoding="latin-1", ldid=0, deleted=()):
    rows = [tuple(value.encode(encoding) if index == 1 else value
                  for index, value in enumerate(record)) for record in records]
    rows = [tuple(value.ljust(12) if isinstance(value, bytes) else value for value in row)
            for row in rows]
    path.write_bytes(dbf.table(FIELDS, rows, ldid=ldid, deleted=deleted))


class Runner:
    """Runs a program in the case's folder; standard output and error with LF line ends."""

    def __init__(self, options):
        self.emulator = [options.emulator] if options.emulator else []
        self.folder = pathlib.Path(options.workdir)
        self.programs = {name: str(pathlib.Path(getattr(options, name)).resolve())
                         for name in ("apply", "strenum", "legend")}

    def __call__(self, program, *arguments, env=None, wrapper=()):
        done = checks.run([*wrapper, *self.emulator, self.programs[program], *arguments],
                          self.folder, env=env)
        done.stdout = done.stdout.replace(b"\r\n", b"\n")
        done.stderr = done.stderr.replace(b"\r\n", b"\n")
        return done

    def ok(self, program, *arguments):
        done = self(program, *arguments)
        expect((done.returncode, done.stdout, done.stderr) == (0, b"", b""),
               f"{program} {' '.join(arguments)}: status {done.returncode} {done.stdout!r} "
               f"{done.stderr!r}")
        return done


def codes_of(path):
    """The last field of each record, from the table's raw bytes."""
    _, _, records = dbf.read(path.read_bytes())
    return [int(values[-1]) for _, values in records]


def check_target(folder, source, target, codes, cpg=None):
    """The oracle's judgement of one target, with the codes it must hold."""
    target_cpg = folder / f"{target}.cpg"
    found = oracle.problems(
        (folder / f"{source}.dbf").read_bytes(), (folder / f"{target}.dbf").read_bytes(),
        b"LANDUSE", b"LU_CODE", run_tables.today_stamps(), source_cpg=cpg,
        target_cpg=target_cpg.read_bytes() if target_cpg.exists() else None, codes=codes)
    expect(not found, f"{target}: the oracle finds:\n  " + "\n  ".join(found[:20]))


def lay_out_halves(folder):
    write_table(folder / "whole.dbf", NORTH + SOUTH, deleted=DELETED)
    write_table(folder / "north.dbf", NORTH, deleted=DELETED)
    write_table(folder / "south.dbf", SOUTH, encoding="utf-8")
    (folder / "south.cpg").write_bytes(b"UTF-8")


def check_halves(run):
    folder = run.folder
    lay_out_halves(folder)
    run.ok("strenum", "whole.dbf", "whole_coded.dbf", "LANDUSE", "LU_CODE")
    whole = codes_of(folder / "whole_coded.dbf")
    expect(whole == WHOLE_CODES, f"strenum codes the whole table {whole}")
    expect(whole == [int(code) for code in oracle.expected_codes(
        oracle.Table((folder / "whole.dbf").read_bytes()),
        oracle.Table((folder / "whole.dbf").read_bytes()).fields[1])],
        "the oracle codes the whole table otherwise")
    legend = run("legend", "whole_coded.dbf", "LANDUSE", "LU_CODE")
    expect(legend.stdout.decode("utf-8") == WHOLE_LEGEND, f"legend of the whole {legend.stdout!r}")

    for half in ("north", "south"):
        run.ok("apply", "legend.csv", f"{half}.dbf", f"{half}_coded.dbf", "LANDUSE", "LU_CODE")
    north, south = len(NORTH), len(SOUTH)
    check_target(folder, "north", "north_coded", WHOLE_CODES[:north])
    check_target(folder, "south", "south_coded", WHOLE_CODES[north:north + south], cpg=b"UTF-8")
    found = (folder / "legend.csv").read_bytes()
    expect(found == legend.stdout, f"legend.csv holds {found!r}, the whole's legend {legend.stdout!r}")
    # The first table with no legend yet is coded exactly as strenum codes it.
    (folder / "legend.csv").unlink()
    run.ok("apply", "legend.csv", "whole.dbf", "whole_applied.dbf", "LANDUSE", "LU_CODE")
    expect((folder / "whole_applied.dbf").read_bytes() == (folder / "whole_coded.dbf").read_bytes(),
           "strenum-apply without a legend writes another table than strenum")
    expect((folder / "legend.csv").read_bytes() == legend.stdout, "the whole's legend differs")


def check_counts(run):
    folder = run.folder
    lay_out_halves(folder)
    # Written by hand: CR LF line ends, codes out of order and with gaps, quoted values.
    (folder / "codes.csv").write_bytes(
        "code,value,count\r\n7,\"Crops, \"\"winter\"\"\",4\r\n3,Forêt,10\r\n5,\"\",1\r\n"
        "4,forêt,0\r\n".encode("utf-8"))
    run.ok("apply", "codes.csv", "north.dbf", "north_coded.dbf", "LANDUSE", "LU_CODE")
    check_target(folder, "north", "north_coded", [3, 8, 4, 3, 5])
    wanted = ("code,value,count\n3,Forêt,12\n4,forêt,1\n5,,2\n7,\"Crops, \"\"winter\"\"\",4\n"
              "8,Water,1\n")
    found = (folder / "codes.csv").read_bytes().decode("utf-8")
    expect(found == wanted, f"codes.csv holds {found!r}, wanted {wanted!r}")
    # The same table again: the same codes; its records count twice, as the man page says.
    run.ok("apply", "codes.csv", "north.dbf", "again.dbf", "LANDUSE", "LU_CODE")
    expect(codes_of(folder / "again.dbf") == [3, 8, 4, 3, 5], "a second run gives other codes")
    wanted = ("code,value,count\n3,Forêt,14\n4,forêt,2\n5,,3\n7,\"Crops, \"\"winter\"\"\",4\n"
              "8,Water,2\n")
    found = (folder / "codes.csv").read_bytes().decode("utf-8")
    expect(found == wanted, f"after a second run codes.csv holds {found!r}, wanted {wanted!r}")
    # A legend created where there was none, for a table that declares UTF-8.
    run.ok("apply", "new.csv", "south", "south_coded", "LANDUSE", "LU_CODE")
    check_target(folder, "south", "south_coded", [1, 2, 3, 4, 5], cpg=b"UTF-8")
    found = (folder / "new.csv").read_bytes().decode("utf-8")
    wanted = "code,value,count\n1,Forest,1\n2,forêt,1\n3,,1\n4,Forêt,1\n5,Heath,1\n"
    expect(found == wanted, f"new.csv holds {found!r}, wanted {wanted!r}")


HEADER = "code,value,count\n"
# (what codes.csv holds, the line on standard error after "strenum-apply: codes.csv:")
LEGEND_REFUSALS = [
    (b"", "1: the header is not code,value,count"),
    (b"code,value\n1,A\n", "1: the header is not code,value,count"),
    (b"Code,Value,Count\n", "1: the header is not code,value,count"),
    (HEADER + "1,A,1\n2,B,1\n1,C,1\n", "4: code 1 is on line 2 already"),
    (HEADER + "1,A,1\n01,B,1\n", "3: code 01 is on line 2 already"),
    (HEADER + "1,A,1\n2,A,3\n", "3: the value \"A\" is on line 2 already"),
    (HEADER + "1,,1\n2,\"\",3\n", "3: the value \"\" is on line 2 already"),
    (HEADER.encode() + b"1,A,1\n2,For\xeat,1\n", "3: not UTF-8"),
    (HEADER + "0,A,1\n", "2: the code \"0\" is not a whole number from 1 to 2147483647"),
    (HEADER + "-1,A,1\n", "2: the code \"-1\" is not a whole number from 1 to 2147483647"),
    (HEADER + "1.5,A,1\n", "2: the code \"1.5\" is not a whole number from 1 to 2147483647"),
    (HEADER + " 1,A,1\n", "2: the code \" 1\" is not a whole number from 1 to 2147483647"),
    (HEADER + ",A,1\n", "2: the code \"\" is not a whole number from 1 to 2147483647"),
    (HEADER + "2147483648,A,1\n",
     "2: the code \"2147483648\" is not a whole number from 1 to 2147483647"),
    (HEADER + "1,A,x\n", "2: the count \"x\" is not a whole number"),
    (HEADER + "1,A,-3\n", "2: the count \"-3\" is not a whole number"),
    (HEADER + "1,A\n", "2: a line of three fields (code,value,count) was expected, not of 2"),
    (HEADER + "1,A,B,1\n", "2: a line of three fields (code,value,count) was expected, not of 4"),
    (HEADER + "1,A,1\n\n2,B,1\n",
     "3: a line of three fields (code,value,count) was expected, not of 1"),
    (HEADER + "1,\"A\"B,1\n", "2: text after the closing quote of a field"),
    (HEADER + "1,A\"B,1\n", "2: a quote in a field that does not start with one"),
    (HEADER + "1,A,1\n2,\"B,1\n", "3: a quoted field that does not end"),
    (HEADER + "1,A\rB,1\n", "2: a carriage return outside quotes that ends no line"),
    # A quoted value over two lines: the next line's number counts both.
    (HEADER + "1,\"A\nB\",1\n1,C,1\n", "4: code 1 is on line 2 already"),
]


def check_refusals(run):
    folder = run.folder
    lay_out_halves(folder)
    (folder / "folder.csv").mkdir()
    (folder / "readonly.csv").write_bytes(HEADER.encode())
    (folder / "readonly.csv").chmod(0o444)
    write_table(folder / "out.dbf", NORTH)
    arguments = ["north.dbf", "out.dbf", "LANDUSE", "LU_CODE"]
    cases = [(["codes.csv", *arguments], content, "codes.csv:" + line)
             for content, line in LEGEND_REFUSALS]
    cases += [
        (["north.dbf", *arguments], None, "the legend north.dbf is a file of the source north.dbf"),
        (["south.cpg", "south.dbf", "out.dbf", "LANDUSE", "LU_CODE"], None,
         "the legend south.cpg is a file of the source south.dbf"),
        (["out.dbf", *arguments], None, "the legend out.dbf is a file of the target out.dbf"),
        (["out.cpg", "south.dbf", "out.dbf", "LANDUSE", "LU_CODE"], None,
         "the legend out.cpg is a file of the target out.dbf"),
        (["out.SHP", *arguments], None, "the legend out.SHP is a file of the target out.dbf"),
        (["folder.csv", *arguments], None, "cannot read folder.csv: Is a directory"),
        (["", *arguments], None, "the legend's name is empty"),
        (["missing/codes.csv", *arguments], None,
         "cannot write missing/codes.csv: No such file or directory"),
        (["codes.csv", *arguments], HEADER + "2147483646,A,1\n",
         "codes.csv: code 2147483646 leaves too few codes for the 5 records of north.dbf"),
    ]
    # Values whose bytes the declared code page does not define become one text in UTF-8
    # (U+FFFD for each such byte), where strenum gives them codes apart: refused, not merged.
    undefined = [("undefined_utf8", 0, b"UTF-8", (b"a\xff", b"a\xfe"))]
    if not run.emulator:  # Windows reads 0x81 and 0x8D of Windows-1252 as their own code points
        undefined.append(("undefined_1252", 0x57, None, (b"x\x81", b"x\x8d")))
    for name, ldid, cpg, values in undefined:
        rows = [(str(index + 1), value.ljust(12), "1", "20200101", "T")
                for index, value in enumerate(values + values[:1])]
        (folder / f"{name}.dbf").write_bytes(dbf.table(FIELDS, rows, ldid=ldid))
        if cpg is not None:
            (folder / f"{name}.cpg").write_bytes(cpg)
        cases.append(([f"new_{name}.csv", f"{name}.dbf", "out.dbf", "LANDUSE", "LU_CODE"], None,
                      f"{name}.dbf holds two values that are one text in UTF-8, "
                      f"\"{values[0][:1].decode()}\ufffd\": bytes its code page does not "
                      "define, which the legend cannot keep apart"))
    if not run.emulator:  # Wine run by root ignores the read-only mode
        cases.append((["readonly.csv", *arguments], None,
                      "cannot replace readonly.csv: the file is read-only"))
    for arguments, content, line in cases:
        if content is not None:
            (folder / "codes.csv").write_bytes(
                content if isinstance(content, bytes) else content.encode("utf-8"))
        before = snapshot(folder)
        done = run("apply", *arguments)
        where = " ".join(arguments) + (f" with {content!r}" if content is not None else "")
        wanted = f"strenum-apply: {line}\n".encode()
        expect((done.returncode, done.stdout, done.stderr) == (1, b"", wanted),
               f"{where}: status {done.returncode} {done.stdout!r} {done.stderr!r}, "
               f"wanted 1 {wanted!r}")
        expect(snapshot(folder) == before, f"{where}: files changed")


def check_errors(run):
    folder = run.folder
    lay_out_halves(folder)
    (folder / "codes.csv").write_bytes(b"code,value,count\n1,Water,2\n")
    cases = [
        (["codes.csv", "north.dbf", "out.dbf", "LANDUSE"], 2, USAGE, b""),
        ([], 2, USAGE, b""),
        (["--help"], 0, USAGE, b""),
        (["codes.csv", "north.dbf", "out.dbf", "LANDUSE", "LU_CODE_LONG"], 2, USAGE,
         b"strenum-apply: the new field name must have 1 to 11 characters, not 12\n"),
        (["codes.csv", "north.dbf", "out.dbf", "LANDUS", "LU_CODE"], 1,
         MESSAGES["not_found"].encode(),
         b"strenum-apply: no field named LANDUS in north.dbf, whose text fields are: LANDUSE\n"),
        (["codes.csv", "north.dbf", "out.dbf", "landuse", "LU_CODE"], 1,
         MESSAGES["not_found"].encode(),
         b"strenum-apply: no field named landuse in north.dbf, whose text fields are: LANDUSE "
         b"(LANDUSE differs only in case)\n"),
        (["codes.csv", "north.dbf", "out.dbf", "AREA", "LU_CODE"], 1,
         MESSAGES["not_string"].encode(),
         b"strenum-apply: the field AREA of north.dbf is of type N, not text\n"),
        (["codes.csv", "north.dbf", "out.dbf", "LANDUSE", "area"], 1, MESSAGES["copy"].encode(),
         b"strenum-apply: the source already has a field named AREA\n"),
        (["codes.csv", "missing.dbf", "out.dbf", "LANDUSE", "LU_CODE"], 1,
         MESSAGES["source"].encode(), b"strenum-apply: cannot open missing.dbf: no such file\n"),
        (["codes.csv", "north.dbf", "north", "LANDUSE", "LU_CODE"], 1, MESSAGES["same"].encode(),
         b"strenum-apply: the target north would replace a file of the source north.dbf\n"),
        (["codes.csv", "north.dbf", "missing/out.dbf", "LANDUSE", "LU_CODE"], 1,
         MESSAGES["target"].encode(),
         b"strenum-apply: cannot create missing/out.dbf: No such file or directory\n"),
    ]
    for arguments, status, message, line in cases:
        before = snapshot(folder)
        done = run("apply", *arguments)
        where = " ".join(arguments)
        expect((done.returncode, done.stdout, done.stderr) == (status, message, line),
               f"{where}: status {done.returncode} {done.stdout!r} {done.stderr!r}, wanted "
               f"{status} {message!r} {line!r}")
        expect(snapshot(folder) == before, f"{where}: files changed")
    # A string field that is missing or no text gives the same line in the three programs,
    # after each one's name.
    for field, wanted in [
            ("LANDUS", b"no field named LANDUS in north.dbf, whose text fields are: LANDUSE\n"),
            ("AREA", b"the field AREA of north.dbf is of type N, not text\n")]:
        lines = {program: run(program, *arguments).stderr for program, arguments in [
            ("strenum", ["north.dbf", "out.dbf", field, "LU_CODE"]),
            ("apply", ["codes.csv", "north.dbf", "out.dbf", field, "LU_CODE"]),
            ("legend", ["north.dbf", field, "ID"])]}
        expected = {program: f"{name}: ".encode() + wanted for program, name in [
            ("strenum", "strenum"), ("apply", "strenum-apply"), ("legend", "strenum-legend")]}
        expect(lines == expected, f"{field}: the programs say {lines}, wanted {expected}")
    # The version strenum has, under this program's name.
    wanted = run("strenum", "--version").stdout.replace(b"strenum ", b"strenum-apply ", 1)
    done = run("apply", "--version")
    expect((done.returncode, done.stdout, done.stderr) == (0, wanted, b""),
           f"--version: status {done.returncode} {done.stdout!r} {done.stderr!r}, wanted {wanted!r}")


# The same mistake about the source table gives the same line in the three programs, after
# each one's name: each row lays out one mistake in a fresh folder and names the line.
# Its arguments are the table's name and the string field; the mode 0o000 of a file is set
# after the table is written.
SAME_LINE_FIELDS = [("NAME", "C", 8, 0), ("AREA", "N", 6, 2), ("CODE", "N", 10, 0)]
SAME_LINE_RECORDS = [("Forest", "1.50", "1"), ("Water", "2.00", "2"), ("Forest", "3.25", "1")]
SAME_LINE_ROWS = [
    ("missing table", None, [], "gone.dbf", "NAME", "cannot open gone.dbf: no such file"),
    ("unreadable table", None, ["src.dbf"], "src.dbf", "NAME",
     "cannot open src.dbf: Permission denied"),
    ("truncated records", lambda data: data[:-12], [], "src.dbf", "NAME",
     "cannot open src.dbf: not a complete dBASE table"),
    ("broken header", lambda data: data[:20], [], "src.dbf", "NAME",
     "cannot open src.dbf: not a complete dBASE table"),
    ("unreadable code page file", None, ["src.cpg"], "src.dbf", "NAME",
     "cannot open src.cpg: Permission denied"),
    ("field missing", None, [], "src.dbf", "NAMES",
     "no field named NAMES in src.dbf, whose text fields are: NAME"),
    ("field differing in case", None, [], "src.dbf", "Name",
     "no field named Name in src.dbf, whose text fields are: NAME (NAME differs only in case)"),
    ("field not text", None, [], "src.dbf", "AREA", "the field AREA of src.dbf is of type N, not text"),
    ("field missing, table named without extension", None, [], "src", "NAMES",
     "no field named NAMES in src.dbf, whose text fields are: NAME"),
]
SAME_LINE_PROGRAMS = [
    ("strenum", "strenum", lambda table, field: [table, "out.dbf", field, "NEW_CODE"]),
    ("apply", "strenum-apply",
     lambda table, field: ["codes.csv", table, "out.dbf", field, "NEW_CODE"]),
    ("legend", "strenum-legend", lambda table, field: [table, field, "CODE"]),
]


def check_same_lines(run):
    """Every program names every mistake about its source with the same line. A file of mode
    0o000 is read by root: as root, the programs run as nobody, from copies in a folder of
    their own (a checkout may lie where nobody cannot enter)."""
    rows = SAME_LINE_ROWS
    wrapper = []
    if run.emulator:
        print("the unreadable files are left out: Wine serves a prefix only to its owner")
        rows = [row for row in rows if not row[2]]
    elif os.getuid() == 0:
        if shutil.which("setpriv") is None:
            skip("root reads every file, and setpriv is missing to run as nobody")
        wrapper = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
    with tempfile.TemporaryDirectory(prefix="strenum-same-lines-") as place:
        place = pathlib.Path(place)
        place.chmod(0o755)
        programs = {}
        for key, _, _ in SAME_LINE_PROGRAMS:
            programs[key] = place / pathlib.Path(run.programs[key]).name
            shutil.copy2(run.programs[key], programs[key])
        differing = []
        for mistake, cut, unreadable, table, field, wanted in rows:
            folder = place / "case"
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir()
            folder.chmod(0o777)
            data = dbf.table(SAME_LINE_FIELDS, SAME_LINE_RECORDS)
            (folder / "src.dbf").write_bytes(cut(data) if cut else data)
            (folder / "src.cpg").write_bytes(b"1252")
            (folder / "codes.csv").write_bytes(b"code,value,count\n1,Forest,2\n")
            for name in unreadable:
                (folder / name).chmod(0o000)
            lines = {}
            for key, name, arguments in SAME_LINE_PROGRAMS:
                done = checks.run(
                    [*wrapper, *run.emulator, str(programs[key]), *arguments(table, field)],
                    folder)
                line = done.stderr.replace(b"\r\n", b"\n").decode("utf-8", "replace")
                prefix = name + ": "
                lines[name] = (done.returncode,
                               line[len(prefix):-1] if line.startswith(prefix) else line)
            if set(lines.values()) != {(1, wanted)}:
                differing.append(f"{mistake}: wanted status 1 and {wanted!r}; " + "; ".join(
                    f"{name} {status} {line!r}" for name, (status, line) in lines.items()))
    expect(not differing, "the programs name the same mistake differently:\n  " +
           "\n  ".join(differing))


def check_interrupted(run):
    """The target goes into place first, the legend after it: a run that ends in between
    leaves the new target beside the old legend, and the same command run again gives the
    same codes and the legend of the table. Both as a legend that cannot be written (a
    folder this user may not write, as nobody when root) and as a kill at each rename."""
    if run.emulator:
        skip("folder modes and kills the POSIX way")
    wrapper = checks.as_nobody_when_root("root writes every folder")
    with tempfile.TemporaryDirectory(prefix="strenum-apply-") as place:
        place = pathlib.Path(place)
        place.chmod(0o777)
        run.folder = place
        for name, path in run.programs.items():
            run.programs[name] = str(shutil.copy2(path, place / pathlib.Path(path).name))
        lay_out_halves(place)
        (place / "ro").mkdir()
        (place / "ro" / "codes.csv").write_bytes(b"code,value,count\n1,Water,2\n")
        (place / "ro" / "codes.csv").chmod(0o666)
        (place / "ro").chmod(0o555)
        for path in place.glob("*.[dc][bp][fg]"):  # the tables and code page files
            path.chmod(0o666)
        done = run("apply", "ro/codes.csv", "north.dbf", "out.dbf", "LANDUSE", "LU_CODE",
                   wrapper=wrapper)
        wanted = (b"strenum-apply: cannot write ro/codes.csv: Permission denied (out.dbf was "
                  b"written, ro/codes.csv is left as it was)\n")
        expect((done.returncode, done.stdout, done.stderr) == (1, b"", wanted),
               f"status {done.returncode} {done.stdout!r} {done.stderr!r}, wanted {wanted!r}")
        expect(codes_of(place / "out.dbf") == [2, 1, 3, 2, 4], "out.dbf has other codes")
        expect((place / "ro" / "codes.csv").read_bytes() == b"code,value,count\n1,Water,2\n",
               "the legend changed")
        (place / "ro").chmod(0o777)
        done = run("apply", "ro/codes.csv", "north.dbf", "out.dbf", "LANDUSE", "LU_CODE",
                   wrapper=wrapper)
        expect((done.returncode, done.stderr) == (0, b""), f"again: {done.stderr!r}")
        expect(codes_of(place / "out.dbf") == [2, 1, 3, 2, 4], "a second run gives other codes")
        expect((place / "ro" / "codes.csv").read_bytes().decode("utf-8") ==
               "code,value,count\n1,Water,3\n2,Forêt,2\n3,forêt,1\n4,,1\n",
               f"the legend after a second run: {(place / 'ro' / 'codes.csv').read_bytes()!r}")
        check_kills(run, place)
        check_legend_replaced_meanwhile(run, place)
        check_signals(run, place)


def check_kills(run, place):
    if shutil.which("strace") is None:
        print("the kill cases skipped: strace is not installed")
        return
    old_legend = b"code,value,count\n1,Water,2\n"
    final_legend = "code,value,count\n1,Water,3\n2,Forêt,2\n3,forêt,1\n4,,1\n".encode()
    traced = checks.traced_environment()
    seen = set()
    for when in range(1, 10):
        for left in staged_folders(place):  # what a kill leaves behind
            shutil.rmtree(place / left)
        (place / "codes.csv").write_bytes(old_legend)
        (place / "out.dbf").unlink(missing_ok=True)
        done = run("apply", "codes.csv", "north.dbf", "out.dbf", "LANDUSE", "LU_CODE", env=traced,
                   wrapper=["strace", "-f", "-qq", "-o", os.devnull,
                            f"--inject=rename:signal=SIGKILL:when={when}"])
        target = (place / "out.dbf").exists()
        legend = (place / "codes.csv").read_bytes()
        expect(legend in (old_legend, final_legend), f"kill at rename {when}: legend {legend!r}")
        expect(target or legend == old_legend,
               f"kill at rename {when}: the legend is new and the target is not there")
        seen.add((target, legend == final_legend))
        if done.returncode == 0:
            break
        # The same command again completes the run: the same codes, the legend of the table.
        again = run("apply", "codes.csv", "north.dbf", "out.dbf", "LANDUSE", "LU_CODE")
        expect(again.returncode == 0, f"after a kill at rename {when}: {again.stderr!r}")
        expect(codes_of(place / "out.dbf") == [2, 1, 3, 2, 4],
               f"after a kill at rename {when}: other codes")
        expect((place / "codes.csv").read_bytes() == final_legend,
               f"after a kill at rename {when}: legend {(place / 'codes.csv').read_bytes()!r}")
    expect(done.returncode == 0, f"the run never got past its renames: {done.stderr!r}")
    expect((True, False) in seen, f"no kill fell between the target and the legend: {seen}")


def check_signals(run, place):
    """SIGINT at each sync of the run: before the target is in place, both files are left as
    they were; between the target and the legend, the line says that the target was written
    and the legend left as it was; no staged folder stays behind."""
    if shutil.which("strace") is None:
        print("the signal cases skipped: strace is not installed")
        return
    old_legend = b"code,value,count\n1,Water,2\n"
    lines = {b"strenum-apply: stopped by signal 2; out.dbf is left as it was\n": (False, False),
             b"strenum-apply: stopped by signal 2; out.dbf was written, codes.csv is left as it "
             b"was\n": (True, False),
             b"strenum-apply: stopped by signal 2; the new files were already in place\n":
                 (True, True)}
    traced = checks.traced_environment()
    seen = set()
    for when in range(1, 10):
        (place / "codes.csv").write_bytes(old_legend)
        (place / "out.dbf").unlink(missing_ok=True)
        done = run("apply", "codes.csv", "north.dbf", "out.dbf", "LANDUSE", "LU_CODE", env=traced,
                   wrapper=["strace", "-f", "-qq", "-o", os.devnull,
                            f"--inject=fsync:signal=SIGINT:when={when}"])
        expect(not staged_folders(place), f"SIGINT at sync {when}: left {staged_folders(place)}, "
               f"status {done.returncode} {done.stderr!r}")
        if done.returncode == 0:
            break
        expect(done.returncode == 130 and done.stderr in lines,
               f"SIGINT at sync {when}: status {done.returncode} {done.stderr!r}")
        target, legend_new = lines[done.stderr]
        expect((place / "out.dbf").exists() == target, f"SIGINT at sync {when}: out.dbf")
        expect(((place / "codes.csv").read_bytes() != old_legend) == legend_new,
               f"SIGINT at sync {when}: codes.csv {(place / 'codes.csv').read_bytes()!r}")
        seen.add(done.stderr)
    expect(done.returncode == 0, f"the run never got past its syncs: {done.stderr!r}")
    expect(any(lines[line] == (True, False) for line in seen),
           f"no signal fell between the target and the legend: {seen}")


def check_legend_replaced_meanwhile(run, place):
    """Another run that replaces the legend while this one codes its table (here: while this
    one, its legend read, waits for the lock of its target's folder, held by the test) stops
    this one with its line, and the other run's legend stays: both would have given new
    values the same codes."""
    if not pathlib.Path("/proc/locks").exists():
        print("the case of a legend replaced meanwhile skipped: it needs /proc/locks")
        return
    (place / "codes.csv").write_bytes(b"code,value,count\n1,Water,2\n")
    (place / "t").mkdir()
    lock = checks.held_folder_lock(place / "t")
    try:
        held = checks.start(
            [run.programs["apply"], "codes.csv", "north.dbf", "t/held.dbf", "LANDUSE", "LU_CODE"],
            place)
        expect(checks.waits_for_lock(held, place / "t"),
               "the run ended before waiting for the lock")
        other = run("apply", "codes.csv", "south.dbf", "other.dbf", "LANDUSE", "LU_CODE")
        expect(other.returncode == 0, f"the other run: {other.stderr!r}")
    finally:
        os.close(lock)
    stdout, stderr = held.communicate(timeout=120)
    # A wait of more than a second for the lock is told first.
    notice = b"strenum-apply: waiting for the lock of the folder t, which another program holds\n"
    if stderr.startswith(notice):
        stderr = stderr[len(notice):]
    wanted = (b"strenum-apply: codes.csv changed while north.dbf was coded, and t/held.dbf's new "
              b"codes may be another table's: run again (t/held.dbf was written, codes.csv is "
              b"left as it was)\n")
    expect((held.returncode, stdout, stderr) == (1, b"", wanted),
           f"status {held.returncode} {stdout!r} {stderr!r}, wanted 1 {wanted!r}")
    expect(codes_of(place / "t" / "held.dbf") == [2, 1, 3, 2, 4], "held.dbf has other codes")
    other_legend = ("code,value,count\n1,Water,2\n2,Forest,1\n3,forêt,1\n4,,1\n5,Forêt,1\n"
                    "6,Heath,1\n")
    found = (place / "codes.csv").read_bytes().decode("utf-8")
    expect(found == other_legend, f"the other run's legend became {found!r}")
    # Run again, the table gets codes that agree with the other table's.
    again = run("apply", "codes.csv", "north.dbf", "t/held.dbf", "LANDUSE", "LU_CODE")
    expect(again.returncode == 0, f"again: {again.stderr!r}")
    expect(codes_of(place / "t" / "held.dbf") == [5, 1, 3, 5, 4],
           "run again, held.dbf has other codes")


def check_memory(run):
    """Out of memory at every stage (ulimit -v): reading the legend, before anything is
    written, and writing it, after the target is in place. Each run ends with one line and
    status 1 (or succeeds), never aborts, and leaves no staging folder; one that wrote the
    target says so and leaves the legend as it was."""
    if run.emulator:
        skip(checks.NO_WINDOWS_ADDRESS_SPACE_LIMIT)
    folder = run.folder
    lay_out_halves(folder)
    count = 300_000
    legend = HEADER.encode() + b"".join(b"%d,value number %d,%d\n" % (code, code, code)
                                        for code in range(1, count + 1))

    def limited(kibibytes, legend_name="codes.csv"):
        (folder / "codes.csv").write_bytes(legend)
        for name in ("out.dbf", "out.cpg"):
            (folder / name).unlink(missing_ok=True)
        done = checks.run([run.programs["apply"], legend_name, "north.dbf", "out.dbf", "LANDUSE",
                           "LU_CODE"], folder, timeout=600,
                          preexec_fn=checks.address_space_limit(kibibytes))
        where = f"under {kibibytes} KiB"
        expect(done.returncode in (0, 1) and done.stdout == b"",
               f"{where}: status {done.returncode} {done.stdout!r} {done.stderr[-300:]!r}")
        expect(not staged_folders(folder), f"{where}: left {staged_folders(folder)}")
        if done.returncode == 0:
            return done, True
        expect(done.stderr.count(b"\n") == 1 and b"out of memory" in done.stderr,
               f"{where}: {done.stderr[-300:]!r}")
        expect((folder / "codes.csv").read_bytes() == legend, f"{where}: the legend changed")
        written = (folder / "out.dbf").exists()
        if written:
            expect(done.stderr.endswith(b"(out.dbf was written, codes.csv is left as it was)\n"),
                   f"{where}: the target is written, and the line says {done.stderr!r}")
        return done, written

    # The lowest limit at which the target is written (to 1 MiB): the run then runs out of
    # memory, if at all, after the target is in place. Then a few limits above it.
    low, high = 20_000, 2_000_000
    expect(limited(high)[0].returncode == 0, "the run fails under a generous limit")
    while high - low > 1024:
        middle = (low + high) // 2
        if limited(middle)[1]:
            high = middle
        else:
            low = middle
    for kibibytes in range(high, high + 40 * 1024, 4 * 1024):
        limited(kibibytes)
    # A legend without end (a device): out of memory while reading it, nothing written.
    if pathlib.Path("/dev/zero").exists():
        done, written = limited(200_000, "/dev/zero")
        wanted = b"strenum-apply: out of memory while reading /dev/zero\n"
        expect((done.returncode, done.stderr, written) == (1, wanted, False),
               f"/dev/zero: status {done.returncode} {done.stderr!r}, wanted 1 {wanted!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--apply", required=True)
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--legend", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("group", choices=["halves", "counts", "refusals", "errors",
                                          "same_lines", "interrupted", "memory"])
    options = parser.parse_args()
    checks.fresh_folder(options.workdir)
    run = Runner(options)
    {"halves": check_halves, "counts": check_counts, "refusals": check_refusals,
     "errors": check_errors, "same_lines": check_same_lines,
     "interrupted": check_interrupted,
     "memory": check_memory}[options.group](run)
    print("passed")


if __name__ == "__main__":
    main()
