"""strenum-legend run as a user runs it, on small tables built here: the legend as CSV, its
refusals (each leaves every file as it was), and with GDAL's tools and QGIS, the raster
side-cars; replacing the outputs as strenum replaces its target (modes kept, read-only files
refused, signals); a large legend under a memory limit. One group of cases per argument:

    python3 tests/legend/cases.py --legend L --strenum S --workdir W
        csv|errors|unreadable|replacing|memory|raster|qgis [--emulator wine64]
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from xml.etree import ElementTree

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "oracle"))
sys.path.insert(0, str(HERE.parent / "support"))
import checks  # noqa: E402
import dbf  # noqa: E402
import expected  # noqa: E402
import oracle  # noqa: E402
import shapes  # noqa: E402
from checks import expect, skip, snapshot, staged_folders  # noqa: E402

FIELDS = [("NAME", "C", 16, 0), ("AREA", "N", 8, 2), ("CODE", "N", 10, 0)]
# Latin-1 bytes (the table declares code page 1252), a comma and quotes, a blank value.
RECORDS = [(b"C\xf4te d'Ivoire", "1.00", "1"), (b'Crops, "winter"', "2.00", "2"),
           (b"  C\xf4te d'Ivoire", "3.00", "1"), (b"", "4.00", "3"), (b"Water", "5.00", "4"),
           (b"Water", "6.00", "4")]
LEGEND = [(1, "Côte d'Ivoire", 2), (2, 'Crops, "winter"', 1), (3, "", 1), (4, "Water", 2)]
# The codes that are classes of a raster: all but the blank value's.
RASTER_CODES = [code for code, value, _ in LEGEND if value]


class Runner:
    def __init__(self, options):
        self.legend = str(pathlib.Path(options.legend).resolve())
        self.emulator = [options.emulator] if options.emulator else []
        self.folder = pathlib.Path(options.workdir)

    def __call__(self, *arguments):
        return checks.run(self.emulator + [self.legend, *arguments], self.folder)


def padded(fields, records):
    """Records with their byte values padded as dBASE pads them (text left, numbers right)."""
    return [tuple(value.ljust(width) if kind == "C" else value.rjust(width)
                  if isinstance(value, bytes) else value
                  for (_, kind, width, _), value in zip(fields, record)) for record in records]


def write_table(folder, name, records=RECORDS, fields=FIELDS, ldid=0x57):
    (folder / f"{name}.dbf").write_bytes(dbf.table(fields, padded(fields, records), ldid=ldid))


def text(output):
    return output.decode("utf-8").replace("\r\n", "\n")


def check_csv(run):
    folder = run.folder
    write_table(folder, "coded")
    shown = run("coded.dbf", "NAME", "CODE")
    expect((shown.returncode, shown.stderr) == (0, b""), f"status {shown.returncode} {shown.stderr!r}")
    found = expected.read_csv(text(shown.stdout))
    expect(found == LEGEND, f"legend {found}")
    expect(found == expected.legend((folder / "coded.dbf").read_bytes(), None, "NAME", "CODE"),
           "the legend differs from the table's raw bytes")
    # Into a file, replacing an older one; names without extension as for strenum.
    (folder / "legend.csv").write_text("old\n")
    written = run("coded", "NAME", "CODE", "legend.csv")
    expect((written.returncode, written.stdout, written.stderr) == (0, b"", b""),
           f"status {written.returncode} {written.stdout!r} {written.stderr!r}")
    expect((folder / "legend.csv").read_bytes().decode("utf-8") == text(shown.stdout),
           "legend.csv differs from standard output")
    left = staged_folders(folder)
    expect(not left, f"left behind: {left}")
    # A table whose codes are not dense and that declares UTF-8 in a .cpg.
    write_table(folder, "sparse", [(b"\xc3\xa9t\xc3\xa9", "1", "7"), (b"hiver", "1", "3")])
    (folder / "sparse.cpg").write_text("UTF-8")
    sparse = run("sparse.dbf", "NAME", "CODE")
    expect(expected.read_csv(text(sparse.stdout)) == [(3, "hiver", 1), (7, "été", 1)],
           f"sparse legend {sparse.stdout!r}")
    # Quoting, pinned byte for byte: a line break, quotes and a comma are quoted; a value
    # that a spreadsheet would take for a formula keeps its bytes, as joins need them; codes
    # written with decimals (12.000) are whole numbers.
    write_table(folder, "quoting", [(b"two\nlines", "1", "1"), (b'say "hi"', "1", "2"),
                                    (b"x,y", "1", "3"), (b"=1+2", "1", "4"),
                                    (b"-5", "1", "5"), (b"cr\rlf", "1", "12.000")])
    quoted = run("quoting.dbf", "NAME", "CODE")
    wanted = (b'code,value,count\n1,"two\nlines",1\n2,"say ""hi""",1\n3,"x,y",1\n4,=1+2,1\n'
              b'5,-5,1\n12,"cr\rlf",1\n')
    expect((quoted.returncode, quoted.stdout, quoted.stderr) == (0, wanted, b""),
           f"status {quoted.returncode} {quoted.stdout!r} {quoted.stderr!r}, wanted {wanted!r}")


# The language drivers of dBASE, FoxPro and ArcGIS by the code page each stands for, as
# Python names it (from the published tables of language driver IDs), and None for a code
# page Python cannot decode either: such a table is read as the README says, Latin-1 when
# its values are not UTF-8.
LANGUAGE_DRIVERS = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac_roman", 0x08: "cp865",
    0x09: "cp437", 0x0A: "cp850", 0x0B: "cp437", 0x0D: "cp437", 0x0E: "cp850", 0x0F: "cp437",
    0x10: "cp850", 0x11: "cp437", 0x12: "cp850", 0x13: "cp932", 0x14: "cp850", 0x15: "cp437",
    0x16: "cp850", 0x17: "cp865", 0x18: "cp437", 0x19: "cp437", 0x1A: "cp850", 0x1B: "cp437",
    0x1C: "cp863", 0x1D: "cp850", 0x1F: "cp852", 0x22: "cp852", 0x23: "cp852", 0x24: "cp860",
    0x25: "cp850", 0x26: "cp866", 0x37: "cp850", 0x40: "cp852", 0x4D: "cp936", 0x4E: "cp949",
    0x4F: "cp950", 0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252", 0x59: "cp1252",
    0x64: "cp852", 0x65: "cp866", 0x66: "cp865", 0x67: "cp861", 0x68: None,  # Kamenicky
    0x69: None,  # Mazovia
    0x6A: "cp737", 0x6B: "cp857", 0x6C: "cp863", 0x78: "cp950", 0x79: "cp949",
    0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x86: "cp737", 0x87: "cp852", 0x88: "cp857",
    0x96: "mac_cyrillic", 0x97: "mac_latin2", 0xC8: "cp1250", 0xC9: "cp1251",
    0xCA: "cp1254", 0xCB: "cp1253", 0xCC: "cp1257",
}
# Where the Mac code pages' tables differ between vendors (Apple's revisions, Microsoft's
# code pages 10000 and 10007, glibc's MACINTOSH and MAC-CYRILLIC), a byte may be read either
# way: (driver, byte) -> the other reading than Python's.
MAC_VARIANTS = {(0x04, 0xC6): "\u0394", (0x04, 0xF0): "\ue01e", (0x96, 0xA2): "\u00a2",
                (0x96, 0xFF): "\u00a4"}
# Where Windows' own Mac tables read a byte otherwise (OHM SIGN for Greek capital omega,
# PARTIAL DIFFERENTIAL where Python's Mac Cyrillic has the Ukrainian ghe).
WINDOWS_MAC_VARIANTS = {(0x04, 0xBD): "\u2126", (0x96, 0xB6): "\u2202"}
# Double-byte code pages: text of their own script rather than single bytes, most of which
# lead a pair.
DOUBLE_BYTE_TEXT = {"cp932": "日本語のテキスト", "cp936": "中文文本", "cp949": "한국어 텍스트",
                    "cp950": "中文文本"}


def check_code_pages(run):
    """Every language driver byte of the table above: each byte from 0x80 to 0xFF (or text
    of a double-byte code page) in a table declaring it, read back from the CSV and compared
    with Python's codec of that code page. A byte the code page leaves undefined is U+FFFD,
    or on Windows its own code point or a character of the private use area, as Windows
    converts it."""
    folder = run.folder
    fields = [("NAME", "C", 16, 0), ("CODE", "N", 10, 0)]
    problems = []
    for driver, codec in LANGUAGE_DRIVERS.items():
        if codec in DOUBLE_BYTE_TEXT:
            values = [DOUBLE_BYTE_TEXT[codec].encode(codec)]
        else:
            values = [b"x" + bytes([byte]) for byte in range(0x80, 0x100)]
        records = [(value, str(code).encode()) for code, value in enumerate(values, 1)]
        (folder / "pages.dbf").write_bytes(dbf.table(fields, padded(fields, records), ldid=driver))
        done = run("pages.dbf", "NAME", "CODE")
        if done.returncode != 0:
            problems.append(f"driver 0x{driver:02X}: status {done.returncode} {done.stderr!r}")
            continue
        found = expected.read_csv(text(done.stdout))
        for (code, value, _), raw in zip(found, values):
            try:
                wanted = [raw.decode(codec or "latin-1")]
            except UnicodeDecodeError:
                wanted = ["x\ufffd", "x" + chr(raw[1])]
                # Windows reads the bytes its tables leave undefined as characters of the
                # private use area, one for each byte.
                if run.emulator and len(value) == 2 and "\ue000" <= value[1] <= "\uf8ff":
                    wanted.append(value)
            if (driver, raw[-1]) in MAC_VARIANTS:
                wanted.append("x" + MAC_VARIANTS[driver, raw[-1]])
            if run.emulator and (driver, raw[-1]) in WINDOWS_MAC_VARIANTS:
                wanted.append("x" + WINDOWS_MAC_VARIANTS[driver, raw[-1]])
            if value not in wanted:
                problems.append(f"driver 0x{driver:02X} ({codec}): {raw!r} read as {value!r}, "
                                f"wanted {wanted[0]!r}")
        if len(found) != len(values):
            problems.append(f"driver 0x{driver:02X}: {len(found)} values, wanted {len(values)}")
    expect(not problems, "\n  ".join([f"{len(problems)} values differ:", *problems[:40]]))


def check_palette(run):
    """The colour of code k is the palette's colour k in every raster output, over 205 codes
    (past the 100 after which colours repeat), read from the files' bytes with Python's own
    XML and dBASE readers."""
    folder = run.folder
    count = 205
    fields = [("NAME", "C", 8, 0), ("CODE", "N", 10, 0)]
    records = [(f"v{code}".encode(), str(code).encode()) for code in range(1, count + 1)]
    (folder / "many.dbf").write_bytes(dbf.table(fields, padded(fields, records), ldid=0x57))
    (folder / "codes.tif").write_bytes(b"a raster")
    done = run("many.dbf", "NAME", "CODE", "codes.tif")
    expect((done.returncode, done.stderr) == (0, b""), f"status {done.returncode} {done.stderr!r}")
    wanted = [expected.colour(code) for code in range(count + 1)]
    band = ElementTree.fromstring((folder / "codes.tif.aux.xml").read_bytes()).find(
        "PAMRasterBand")
    entries = [tuple(int(entry.get(c)) for c in ("c1", "c2", "c3", "c4"))
               for entry in band.find("ColorTable").findall("Entry")]
    expect(entries == wanted, "colour table differs from the palette at codes "
           f"{[code for code, (a, b) in enumerate(zip(entries, wanted)) if a != b][:10]}")
    rows = [[int(f.text) for i, f in enumerate(row.findall("F")) if i != 2]
            for row in band.find("GDALRasterAttributeTable").findall("Row")]
    expect(rows == [[code, 1, *wanted[code]] for code in range(1, count + 1)],
           f"attribute table rows {rows[:3]}...")
    style = ElementTree.fromstring((folder / "codes.qml").read_bytes())
    palette = [(int(entry.get("value")), entry.get("color"))
               for entry in style.iter("paletteEntry")]
    expect(palette == [(code, "#%02x%02x%02x" % wanted[code][:3]) for code in range(1, count + 1)],
           f"QGIS palette {palette[:3]}...")
    table = oracle.Table((folder / "codes.tif.vat.dbf").read_bytes())
    channels = [tuple(int(table.value(record, field)) for field in table.fields[3:6])
                for record in range(table.record_count)]
    expect(channels == [colour[:3] for colour in wanted[1:]],
           f"value table colours {channels[:3]}...")


def check_errors(run):
    folder = run.folder
    write_table(folder, "coded")
    write_table(folder, "two_values", [(b"Forest", "1", "1"), (b"Water", "1", "1")])
    write_table(folder, "no_code", [(b"Forest", "1", "1"), (b"Water", "1", "")])
    write_table(folder, "not_whole", [(b"Forest", "1", "-2")])
    write_table(folder, "fraction", [(b"Forest", "1", "12"), (b"Water", "1", "12.5")])
    # Codes far above their number: per-value side-car lists would take all memory.
    write_table(folder, "huge_code", [(b"Forest", "1", "1"), (b"Water", "1", "300000000")])
    (folder / "codes.tif").write_bytes(b"a raster")
    # A coded table named like a raster's attribute table, and a shapefile's own style.
    write_table(folder, "table.tif.vat")
    (folder / "table.tif").write_bytes(b"a raster")
    (folder / "coded.qml").write_bytes(b"the shapefile's style")
    (folder / "coded.shp").write_bytes(b"the shapefile's shapes")
    (folder / "coded.tif").write_bytes(b"a raster")
    (folder / "codes.tif.vat.dbf").write_bytes(b"old table")
    (folder / "codes.qml").write_bytes(b"old style")
    (folder / "legend.csv").write_bytes(b"old legend")
    (folder / "broken.tif").write_bytes(b"a raster")
    (folder / "broken.tif.aux.xml").write_bytes(b"<PAMDataset><Metadata></PAMDataset>\n")
    (folder / "other.tif").write_bytes(b"a raster")
    # Side-cars GDAL reads nothing of: markup before the root, and a declaration of Latin-1
    # over Latin-1 text, which the legend's UTF-8 values would join.
    (folder / "commented.tif").write_bytes(b"a raster")
    (folder / "commented.tif.aux.xml").write_bytes(b"<!-- by hand -->\n<PAMDataset />\n")
    (folder / "latin.tif").write_bytes(b"a raster")
    (folder / "latin.tif.aux.xml").write_bytes(
        b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<PAMDataset>\n  <Metadata>\n'
        b'    <MDI key="SOURCE">C\xf4te</MDI>\n  </Metadata>\n</PAMDataset>\n')
    (folder / "other.tif.aux.xml").write_bytes(b"<VRTDataset />\n")
    (folder / "zero.tif").write_bytes(b"a raster")
    (folder / "zero.tif.aux.xml").write_bytes(b"<PAMDataset>\n  \0\n</PAMDataset>\n")
    usage = b"use: strenum-legend <coded table> <string field> <code field> [<output>]"
    cases = [
        (["coded.dbf", "NAME"], 2, usage),
        (["coded.dbf", "NAME", "CODE", "out.csv", "more"], 2, usage),
        (["missing.dbf", "NAME", "CODE"], 1, b"strenum-legend: cannot open missing.dbf: no such file"),
        # A string field mistyped gives strenum's line; a code field that is not there most
        # often means a table not coded yet.
        (["coded.dbf", "NAMEX", "CODE", "legend.csv"], 1,
         b"strenum-legend: no field named NAMEX in coded.dbf, whose text fields are: NAME\n"),
        (["coded.dbf", "name", "CODE", "legend.csv"], 1,
         b"strenum-legend: no field named name in coded.dbf, whose text fields are: NAME "
         b"(NAME differs only in case)\n"),
        (["coded.dbf", "NAME", "code", "codes.tif"], 1,
         b"strenum-legend: no field named code in coded.dbf (CODE differs only in case)\n"),
        (["coded.dbf", "NAME", "LU_CODE", "codes.tif"], 1,
         b"strenum-legend: no field named LU_CODE in coded.dbf; was it coded? run strenum "
         b"first\n"),
        (["coded.dbf", "AREA", "CODE", "legend.csv"], 1,
         b"strenum-legend: the field AREA of coded.dbf is of type N, not text"),
        (["coded.dbf", "NAME", "NAME", "codes.tif"], 1,
         b"strenum-legend: the field NAME of coded.dbf is of type C, not numeric"),
        (["two_values.dbf", "NAME", "CODE", "legend.csv"], 1,
         b'strenum-legend: two_values.dbf: code 1 stands for "Forest" and, in record 2, '
         b'for "Water"'),
        (["no_code.dbf", "NAME", "CODE", "codes.tif"], 1,
         b'strenum-legend: no_code.dbf: record 2 holds no code ("")'),
        (["not_whole.dbf", "NAME", "CODE"], 1,
         b'strenum-legend: not_whole.dbf: record 1 holds no code ("-2")'),
        (["fraction.dbf", "NAME", "CODE"], 1,
         b'strenum-legend: fraction.dbf: record 2 holds no code ("12.5")\n'),
        (["huge_code.dbf", "NAME", "CODE", "codes.tif"], 1,
         b"strenum-legend: huge_code.dbf: code 300000000 is too high for a raster's category names and "
         b"colour table (at most 65535)"),
        (["coded.dbf", "NAME", "CODE", "coded.dbf"], 1,
         b"strenum-legend: coded.dbf is the coded table coded.dbf, not an output"),
        (["table.tif.vat.dbf", "NAME", "CODE", "table.tif"], 1,
         b"strenum-legend: table.tif.vat.dbf is the coded table table.tif.vat.dbf, not an output"),
        # The table's own shapefile taken for a raster, and a raster whose style would be the
        # shapefile's (QGIS reads coded.qml for coded.shp too): every output is checked.
        (["coded.dbf", "NAME", "CODE", "coded.shp"], 1,
         b"strenum-legend: coded.shp is a file of the coded table coded.dbf, not an output"),
        (["coded", "NAME", "CODE", "coded.tif"], 1,
         b"strenum-legend: coded.tif would replace coded.qml, a file of the coded table "
         b"coded.dbf; give the raster another name"),
        (["table.tif.vat.dbf", "NAME", "CODE", "./table.tif"], 1,
         b"strenum-legend: ./table.tif.vat.dbf is the coded table table.tif.vat.dbf, not an output"),
        (["coded.dbf", "NAME", "CODE", "missing.tif"], 1,
         b"strenum-legend: no raster missing.tif (make it first, for instance with "
         b"gdal_rasterize)"),
        (["coded.dbf", "NAME", "CODE", "broken.tif"], 1,
         b"strenum-legend: cannot read broken.tif.aux.xml: a closing tag that does not match "
         b"at byte 35"),
        (["coded.dbf", "NAME", "CODE", "other.tif"], 1,
         b"strenum-legend: cannot read other.tif.aux.xml: its root element is not PAMDataset"),
        (["coded.dbf", "NAME", "CODE", "commented.tif"], 1,
         b"strenum-legend: cannot read commented.tif.aux.xml: GDAL reads nothing of a side-car "
         b"with markup before its root element (<!-- by hand -->)"),
        (["coded.dbf", "NAME", "CODE", "latin.tif"], 1,
         b"strenum-legend: cannot read latin.tif.aux.xml: it declares the encoding ISO-8859-1, "
         b"and GDAL reads side-cars as UTF-8"),
        (["coded.dbf", "NAME", "CODE", "zero.tif"], 1,
         b"strenum-legend: cannot read zero.tif.aux.xml: GDAL reads nothing past its zero byte "
         b"at byte 16\n"),
        (["coded.dbf", "NAME", "CODE", "codes.qml"], 1,
         b"strenum-legend: the QGIS style of codes.qml would replace it"),
        (["coded.dbf", "NAME", "CODE", "missing/legend.csv"], 1,
         b"strenum-legend: cannot write in missing: "),
    ]
    # The library reads a table whose extension is in lower or in upper case only; a file
    # whose name differs otherwise in case is named as such. Windows ignores case.
    if not run.emulator:
        write_table(folder, "OTHER_CASE")
        cases.append((["other_case", "NAME", "CODE"], 1,
                      b"strenum-legend: cannot open other_case.dbf: no such file "
                      b"(OTHER_CASE.dbf differs only in case)"))
        # A side-car that cannot be read says why, as one that cannot be replaced does.
        (folder / "folder.tif").write_bytes(b"a raster")
        (folder / "folder.tif.aux.xml").mkdir()
        cases.append((["coded.dbf", "NAME", "CODE", "folder.tif"], 1,
                      b"strenum-legend: cannot read folder.tif.aux.xml: Is a directory\n"))
    for arguments, status, message in cases:
        before = snapshot(folder)
        result = run(*arguments)
        stderr = result.stderr.replace(b"\r\n", b"\n")
        where = " ".join(arguments)
        expect(result.returncode == status, f"{where}: status {result.returncode}, wanted {status}")
        expect(stderr.startswith(message) and stderr.endswith(b"\n"),
               f"{where}: standard error {stderr!r}, wanted {message!r}")
        expect(result.stdout == b"", f"{where}: standard output {result.stdout!r}")
        expect(snapshot(folder) == before, f"{where}: files changed")

def check_unreadable(run):
    """A coded table this user may not read is refused with the system's reason, as strenum
    gives it, not as a broken table; so is one whose code page file cannot be read, whose
    values would otherwise be read in another code page. As root, the run is nobody's, on a
    copy of the program in a folder of its own (a checkout may lie where nobody cannot
    enter)."""
    if run.emulator:
        skip("Wine serves a prefix only to its owner, and root reads every file")
    wrapper = checks.as_nobody_when_root("root reads every file")
    with tempfile.TemporaryDirectory(prefix="strenum-legend-") as place:
        place = pathlib.Path(place)
        place.chmod(0o755)
        program = place / "strenum-legend"
        shutil.copy2(run.legend, program)
        for unreadable in ("coded.dbf", "coded.cpg"):
            write_table(place, "coded")
            (place / "coded.cpg").write_text("CP1251")
            (place / unreadable).chmod(0o000)
            done = checks.run([*wrapper, str(program), "coded.dbf", "NAME", "CODE"], place)
            wanted = f"strenum-legend: cannot open {unreadable}: Permission denied\n".encode()
            expect((done.returncode, done.stdout, done.stderr) == (1, b"", wanted),
                   f"status {done.returncode} {done.stdout!r} {done.stderr!r}, "
                   f"wanted 1 {wanted!r}")
            (place / unreadable).chmod(0o644)


def check_replacing(run):
    """The outputs are replaced as strenum replaces its target: each keeps its old mode, a
    read-only one is refused and left as it was, and a signal while the new files are staged
    leaves no staged folder and every old file as it was."""
    folder = run.folder
    write_table(folder, "coded")
    (folder / "codes.tif").write_bytes(b"a raster")
    old = {"legend.csv": b"old legend\n", "codes.tif.aux.xml": b"<PAMDataset/>\n",
           "codes.tif.vat.dbf": b"old table", "codes.qml": b"old style"}
    outputs = [(["legend.csv"], "legend.csv is left as it was"),
               (["codes.tif"], "the legend files of codes.tif are left as they were")]

    def lay_out(mode):
        for name, content in old.items():
            path = folder / name
            if path.exists():
                path.chmod(0o600)
            path.write_bytes(content)
            path.chmod(mode)

    # Modes kept: a private 600 stays private, a group-shared 664 stays shared.
    for mode in (0o600, 0o664):
        lay_out(mode)
        for output, _ in outputs:
            done = run("coded.dbf", "NAME", "CODE", *output)
            expect(done.returncode == 0, f"{output[0]}: status {done.returncode} {done.stderr!r}")
        for name, content in old.items():
            path = folder / name
            expect(path.read_bytes() != content, f"{name} was not replaced")
            expect(path.stat().st_mode & 0o777 == mode,
                   f"{name} is {path.stat().st_mode & 0o777:o}, wanted {mode:o}")
    # A read-only output is refused and left as it was, even for root, who could write it.
    for output, read_only in ((["legend.csv"], "legend.csv"), (["codes.tif"], "codes.qml")):
        lay_out(0o644)
        (folder / read_only).chmod(0o444)
        before = snapshot(folder)
        done = run("coded.dbf", "NAME", "CODE", *output)
        wanted = f"strenum-legend: cannot replace {read_only}: the file is read-only\n".encode()
        expect((done.returncode, done.stderr) == (1, wanted),
               f"{output[0]}: status {done.returncode} {done.stderr!r}, wanted 1 {wanted!r}")
        expect(snapshot(folder) == before, f"{output[0]}: files changed")
        expect(not staged_folders(folder), f"{output[0]}: left {staged_folders(folder)}")
    # A folder named like the code page file of the attribute table, which a table that
    # declares no code page (language driver 0, no .cpg) does not write: it is no old file of
    # the legend, and it stays with all it holds.
    lay_out(0o644)
    write_table(folder, "undeclared", ldid=0)
    held = folder / "codes.tif.vat.cpg"
    held.mkdir()
    (held / "notes.txt").write_bytes(b"the user's own\n")
    done = run("undeclared.dbf", "NAME", "CODE", "codes.tif")
    expect((done.returncode, done.stderr) == (0, b""), f"status {done.returncode} {done.stderr!r}")
    expect((held / "notes.txt").is_file() and (held / "notes.txt").read_bytes() == b"the user's own\n",
           "the folder codes.tif.vat.cpg lost what it held")
    expect(not staged_folders(folder), f"left {staged_folders(folder)}")
    shutil.rmtree(held)
    # Another program holds the folder's lock (a run into the same folder, `flock` in a
    # script): after a second the run says once what it waits for, and goes on when it is
    # freed.
    lay_out(0o644)
    lock = checks.held_folder_lock(folder)
    started = time.monotonic()
    try:
        process = checks.start([run.legend, "coded.dbf", "NAME", "CODE", "legend.csv"], folder)
        checks.notice_while_locked(process, b"strenum-legend: waiting for the lock of the folder "
                                   b"., which another program holds\n", started)
        expect(process.poll() is None, "the run did not wait for the lock")
    finally:
        os.close(lock)
    out, err = process.communicate(timeout=60)
    expect((process.returncode, out, err) == (0, b"", b""),
           f"after the lock: status {process.returncode}, {out!r}, {err!r}")
    expect((folder / "legend.csv").read_bytes() != old["legend.csv"], "legend.csv not replaced")
    # A signal once the new files are staged, as they are synced: delivered by strace at the
    # run's first fsync, which comes only after every output is written in the staging folder.
    if shutil.which("strace") is None:
        print("the signal cases skipped: strace is not installed")
        return
    lay_out(0o644)
    before = snapshot(folder)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        for output, line in outputs:
            inject = f"--inject=fsync:signal={number.name}:when=1"
            done = checks.run(["strace", "-f", "-qq", "-o", os.devnull, inject, run.legend,
                               "coded.dbf", "NAME", "CODE", *output], folder)
            where = f"{output[0]}, {number.name}"
            wanted = f"strenum-legend: stopped by signal {int(number)}; {line}\n".encode()
            expect((done.returncode, done.stderr) == (128 + number, wanted),
                   f"{where}: status {done.returncode} {done.stderr!r}, wanted {wanted!r}")
            expect(not staged_folders(folder), f"{where}: left {staged_folders(folder)}")
            expect(snapshot(folder) == before, f"{where}: files changed")
    # A kill at each rename, where the new attribute table declares no code page: the old
    # table keeps its code page file for as long as it is in place, as strenum's old table
    # does, and the old file goes once the new table has its name.
    write_table(folder, "undeclared", ldid=0)
    old_table, old_code_page = b"old table", b"CP1251"
    traced = checks.traced_environment()
    for when in range(1, 20):
        for left in staged_folders(folder):  # what a kill leaves behind
            shutil.rmtree(folder / left)
        (folder / "codes.tif.vat.dbf").write_bytes(old_table)
        (folder / "codes.tif.vat.cpg").write_bytes(old_code_page)
        done = checks.run(["strace", "-f", "-qq", "-o", os.devnull,
                           f"--inject=rename:signal=SIGKILL:when={when}", run.legend,
                           "undeclared.dbf", "NAME", "CODE", "codes.tif"], folder, env=traced)
        code_page = folder / "codes.tif.vat.cpg"
        if (folder / "codes.tif.vat.dbf").read_bytes() == old_table:
            expect(code_page.exists() and code_page.read_bytes() == old_code_page,
                   f"after a kill at rename {when}, the old attribute table without its code page")
        if done.returncode == 0:
            expect(not code_page.exists(), "the old code page file stays beside the new table")
            break
    expect(done.returncode == 0, f"the run never got past its renames: {done.stderr!r}")
    # An old code page file in another letter case, which the library falls back on when no
    # codes.tif.vat.cpg is there (UTF-8 over the new table's Windows-1251 values): it goes
    # too. Where names differ in case only; elsewhere they are the one name above.
    if not run.emulator:
        write_table(folder, "cyrillic", records=[(b"\xe0\xe1", "1.00", "1")], ldid=0xC9)
        for spelling in ("codes.tif.vat.CPG", "Codes.Tif.Vat.Cpg"):
            (folder / spelling).write_bytes(b"UTF-8")
            done = run("cyrillic.dbf", "NAME", "CODE", "codes.tif")
            expect((done.returncode, done.stderr) == (0, b""),
                   f"beside {spelling}: status {done.returncode} {done.stderr!r}")
            left = sorted(name for name in os.listdir(folder)
                          if name.lower() == "codes.tif.vat.cpg")
            expect(not left, f"beside {spelling}: the old code page file {left} stays")
            table = (folder / "codes.tif.vat.dbf").read_bytes()
            expect(table[29] == 0xC9 and b"\xe0\xe1" in table,
                   f"beside {spelling}: the new table's language driver is 0x{table[29]:02X}")


def check_memory(run):
    """A legend of 300,000 codes within an address space of 400,000 KiB (ulimit -v 400000):
    the side-car, style and attribute table are written entry by entry, not built in memory;
    an existing side-car holding such a legend is replaced as well. Under a limit too small
    for the legend itself, one line and status 1, and no file changed."""
    if run.emulator:
        skip(checks.NO_WINDOWS_ADDRESS_SPACE_LIMIT)
    folder = run.folder
    count = 300_000
    fields = [("NAME", "C", 12, 0), ("CODE", "N", 10, 0)]
    records = [(f"V{code:07d}".encode().ljust(12), str(code).encode().rjust(10))
               for code in range(1, count + 1)]
    (folder / "big.dbf").write_bytes(dbf.table(fields, records, ldid=0x57))
    (folder / "codes.tif").write_bytes(b"a raster")

    def limited(kibibytes):
        return checks.run([*run.emulator, run.legend, "big.dbf", "NAME", "CODE", "codes.tif"],
                          folder, timeout=600, preexec_fn=checks.address_space_limit(kibibytes))

    sidecar = folder / "codes.tif.aux.xml"
    for attempt in ("a new side-car", "the side-car replaced"):
        done = limited(400_000)
        expect((done.returncode, done.stdout, done.stderr) == (0, b"", b""),
               f"{attempt}: status {done.returncode} {done.stderr[-300:]!r}")
        pam = sidecar.read_bytes()
        expect(pam.count(b"<Category>") == count and pam.count(b"<Category />") == 1 and
               pam.count(b"<Row index=") == count and pam.count(b"<Entry ") == count + 1,
               f"{attempt}: the side-car does not hold {count} codes")
        last = f'<Row index="{count - 1}">\n        <F>{count}</F>'.encode()
        expect(last in pam and f"<F>V{count:07d}</F>".encode() in pam,
               f"{attempt}: the side-car lacks the last code")
        table = (folder / "codes.tif.vat.dbf").read_bytes()
        expect(int.from_bytes(table[4:8], "little") == count,
               f"{attempt}: the attribute table holds {int.from_bytes(table[4:8], 'little')} records")
    before = snapshot(folder)
    done = limited(30_000)
    wanted = b"strenum-legend: big.dbf: out of memory while reading the values\n"
    expect((done.returncode, done.stdout, done.stderr) == (1, b"", wanted),
           f"a small limit: status {done.returncode} {done.stderr[-300:]!r}, wanted 1 {wanted!r}")
    expect(snapshot(folder) == before, "a small limit: files changed")
    expect(not staged_folders(folder), f"left {staged_folders(folder)}")


def gdalinfo(folder, *arguments):
    run = subprocess.run(["gdalinfo", *arguments, "codes.tif"], cwd=folder, capture_output=True,
                         text=True, check=True)
    return run.stdout


def make_raster(folder, run, strenum):
    values = [record[0] for record in RECORDS]
    write_table(folder, "parcels", [(value, "1.00") for value in values], FIELDS[:2])
    shp, shx = shapes.shapefile(len(values))
    (folder / "parcels.shp").write_bytes(shp)
    (folder / "parcels.shx").write_bytes(shx)
    for command in ([strenum, "parcels.shp", "coded.shp", "NAME", "LU_CODE"],
                    ["gdal_rasterize", "-q", "-a", "LU_CODE", "-tr", "1", "1", "-ot", "UInt32",
                     "-a_nodata", "0", "coded.shp", "codes.tif"],
                    ["gdalinfo", "-stats", "codes.tif"]):
        subprocess.run(command, cwd=folder, capture_output=True, check=True)
    result = run("coded.dbf", "NAME", "LU_CODE", "codes.tif")
    expect((result.returncode, result.stdout, result.stderr) == (0, b"", b""),
           f"status {result.returncode} {result.stdout!r} {result.stderr!r}")


def check_raster(run, strenum):
    folder = run.folder
    make_raster(folder, run, strenum)
    # What the side-car held before stays: statistics, and here a dataset's metadata and a
    # second band's description added by hand.
    pam = (folder / "codes.tif.aux.xml").read_text()
    expect("STATISTICS_MEAN" in pam, "gdalinfo -stats wrote no statistics")
    # An XML declaration, with which GDAL would read nothing of the file, and spellings of
    # the user's own: kept as they are.
    pam = pam.replace("<PAMDataset>", "<PAMDataset>\n  <Metadata>\n    <MDI key='SOURCE'>"
                      "parcels &amp; more</MDI>\n  </Metadata>\n  <PAMRasterBand band=\"2\">\n"
                      "    <Description>kept</Description>\n    <Metadata></Metadata>\n"
                      "  </PAMRasterBand>", 1)
    (folder / "codes.tif.aux.xml").write_text('<?xml version="1.0" encoding="UTF-8"?>\n' + pam)
    # Twice: a second run replaces the legend, it does not add one more.
    for _ in range(2):
        result = run("coded.dbf", "NAME", "LU_CODE", "codes.tif")
        expect((result.returncode, result.stdout, result.stderr) == (0, b"", b""),
               f"status {result.returncode} {result.stdout!r} {result.stderr!r}")
    wanted = expected.legend((folder / "coded.dbf").read_bytes(), None, "NAME", "LU_CODE")
    expect(wanted == LEGEND, f"the coded table's legend is {wanted}")
    after = (folder / "codes.tif.aux.xml").read_text()
    expect(after.startswith("<PAMDataset>\n"), f"the side-car begins {after[:60]!r}")
    expect("<PAMRasterBand band=\"2\">\n    <Description>kept</Description>\n"
           "    <Metadata></Metadata>\n  </PAMRasterBand>" in after and
           "<MDI key='SOURCE'>parcels &amp; more</MDI>" in after,
           "the second band's part or the metadata changed")
    expect(after.count("<CategoryNames>") == 1, "category names twice")

    info = json.loads(gdalinfo(folder, "-json"))
    band = info["bands"][0]
    expect(band.get("categories") == ["", *[value for _, value, _ in LEGEND]],
           f"categories {band.get('categories')}")
    expect(band.get("colorInterpretation") == "Palette", f"colour {band.get('colorInterpretation')}")
    # The colour of code k is the palette's colour k; the blank value (code 3) has none, as
    # its shapes are kept out of the raster, nor has cell value 0.
    entries = band["colorTable"]["entries"]
    wanted_colours = [list(expected.colour(code)) if code in RASTER_CODES else [0, 0, 0, 0]
                      for code in range(len(LEGEND) + 1)]
    expect(entries == wanted_colours, f"colour table {entries}, wanted {wanted_colours}")
    metadata = band.get("metadata", {}).get("", {})
    expect("STATISTICS_MEAN" in metadata, f"statistics lost: {metadata}")
    expect(info.get("metadata", {}).get("", {}).get("SOURCE") == "parcels & more",
           f"dataset metadata lost: {info.get('metadata')}")
    text_info = gdalinfo(folder)
    for line in ("ColorInterp=Palette", "Categories:", "Color Table (RGB with 5 entries)",
                 "<GDALRasterAttributeTable"):
        expect(line in text_info, f"gdalinfo does not show {line!r}")
    # GDAL 3.6 shows the attribute table as it reads it, in XML (its JSON leaves it out).
    start = text_info.index("<GDALRasterAttributeTable")
    end = text_info.index("</GDALRasterAttributeTable>") + len("</GDALRasterAttributeTable>")
    rat = ElementTree.fromstring(text_info[start:end])
    fields = [(field.findtext("Name"), field.findtext("Usage")) for field in rat.findall("FieldDefn")]
    # GDAL's usages: 5 class value, 0 generic (records, not the pixel count's 1), 2 class
    # name, 6 to 9 red, green, blue, alpha.
    expect(fields == [("VALUE", "5"), ("RECORDS", "0"), ("NAME", "2"), ("Red", "6"),
                      ("Green", "7"), ("Blue", "8"), ("Alpha", "9")],
           f"attribute table fields {fields}")
    rows = [tuple(f.text or "" for f in row.findall("F")) for row in rat.findall("Row")]
    wanted_rows = [(str(code), str(count), value, *map(str, expected.colour(code)))
                   for code, value, count in LEGEND if code in RASTER_CODES]
    expect(rows == wanted_rows, f"rows {rows}, wanted {wanted_rows}")
    check_value_table(folder)
    # A string field named like one of the tables' own fields gives its name up for CLASS.
    write_table(folder, "value_named", [(b"Forest", "1", "1")],
                [("value", "C", 8, 0), ("AREA", "N", 8, 2), ("CODE", "N", 10, 0)])
    result = run("value_named.dbf", "value", "CODE", "codes.tif")
    expect(result.returncode == 0, f"status {result.returncode} {result.stderr!r}")
    table = oracle.Table((folder / "codes.tif.vat.dbf").read_bytes())
    names = [field.name for field in table.fields]
    expect(names == [b"VALUE", b"RECORDS", b"CLASS", b"RED", b"GREEN", b"BLUE"],
           f"value table fields {names}")
    # An 11-character string field keeps its whole name in the attribute table, as in the
    # side-car and in the coded table itself.
    write_table(folder, "long_named", [(b"Forest", "1", "1")],
                [("LANDUSE_CAT", "C", 8, 0), ("AREA", "N", 8, 2), ("CODE", "N", 10, 0)])
    result = run("long_named.dbf", "LANDUSE_CAT", "CODE", "codes.tif")
    expect(result.returncode == 0, f"status {result.returncode} {result.stderr!r}")
    raw = (folder / "codes.tif.vat.dbf").read_bytes()
    expect(raw[32 + 2 * 32:32 + 2 * 32 + 11] == b"LANDUSE_CAT",
           f"value table's third field {raw[96:107]!r}")
    pam = (folder / "codes.tif.aux.xml").read_text()
    expect("<Name>LANDUSE_CAT</Name>" in pam, "the side-car names another field")
    ogr = subprocess.run(["ogrinfo", "-ro", "-al", "-q", "codes.tif.vat.dbf"], cwd=folder,
                         capture_output=True, text=True)
    expect("LANDUSE_CAT (String) = Forest" in ogr.stdout, f"ogrinfo: {ogr.stdout}{ogr.stderr}")


def check_value_table(folder):
    """The .vat.dbf through GDAL, and as raw bytes: values in the source's code page, which
    it declares the same way (language driver 0x57)."""
    run = subprocess.run(["ogrinfo", "-ro", "-al", "-q", "codes.tif.vat.dbf"], cwd=folder,
                         capture_output=True, text=True)
    expect(run.returncode == 0 and "VALUE (Integer" in run.stdout and
           "NAME (String) = Côte d'Ivoire" in run.stdout and "RED (Integer" in run.stdout,
           f"ogrinfo: {run.stdout}{run.stderr}")
    table = oracle.Table((folder / "codes.tif.vat.dbf").read_bytes())
    expect(table.ldid == 0x57, f"language driver {table.ldid}")
    names = [field.name for field in table.fields]
    expect(names == [b"VALUE", b"RECORDS", b"NAME", b"RED", b"GREEN", b"BLUE"],
           f"value table fields {names}")
    rows = [tuple(oracle.text_value(table.value(record, field)) for field in table.fields)
            for record in range(table.record_count)]
    wanted = [(str(code).encode(), str(count).encode(), value.encode("cp1252"),
               *(str(channel).encode() for channel in expected.colour(code)[:3]))
              for code, value, count in LEGEND if code in RASTER_CODES]
    expect(rows == wanted, f"value table {rows}")


QGIS_SCRIPT = """
import json, sys
from qgis.core import QgsApplication, QgsRasterLayer
application = QgsApplication([], False)
application.initQgis()
layer = QgsRasterLayer(sys.argv[1], "codes")
renderer = layer.renderer()
classes = [[c.value, c.label, list(c.color.getRgb())] for c in renderer.classes()] \\
    if renderer.type() == "paletted" else []
print(json.dumps({"valid": layer.isValid(), "renderer": renderer.type(), "classes": classes}))
"""


def check_qgis(run, strenum):
    # QGIS's Python module is Debian's, for Debian's own Python.
    python = "/usr/bin/python3"
    probe = subprocess.run([python, "-c", "import qgis.core"], capture_output=True)
    if probe.returncode != 0:
        skip("QGIS's Python API is missing (Debian packages qgis, python3-qgis)")
    folder = run.folder
    make_raster(folder, run, strenum)
    entries = json.loads(gdalinfo(folder, "-json"))["bands"][0]["colorTable"]["entries"]
    runtime = folder / "runtime"
    runtime.mkdir(mode=0o700)
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=str(folder),
                       XDG_RUNTIME_DIR=str(runtime))
    shown = subprocess.run([python, "-c", QGIS_SCRIPT, "codes.tif"], cwd=folder, env=environment,
                           capture_output=True, text=True, timeout=300)
    expect(shown.returncode == 0, f"QGIS: {shown.stdout}{shown.stderr}")
    layer = json.loads(shown.stdout.strip().splitlines()[-1])
    expect(layer["valid"] and layer["renderer"] == "paletted", f"layer {layer}")
    wanted = [[float(code), value, list(expected.colour(code))] for code, value, _ in LEGEND
              if code in RASTER_CODES]
    expect(layer["classes"] == wanted, f"classes {layer['classes']}, wanted {wanted}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--legend", required=True)
    parser.add_argument("--strenum")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--emulator")
    parser.add_argument("group", choices=["csv", "code_pages", "palette", "errors",
                                          "unreadable", "replacing", "memory", "raster", "qgis"])
    options = parser.parse_args()
    checks.fresh_folder(options.workdir)
    run = Runner(options)
    strenum = str(pathlib.Path(options.strenum).resolve()) if options.strenum else None
    {"csv": lambda: check_csv(run), "code_pages": lambda: check_code_pages(run),
     "palette": lambda: check_palette(run), "errors": lambda: check_errors(run),
     "unreadable": lambda: check_unreadable(run),
     "replacing": lambda: check_replacing(run), "memory": lambda: check_memory(run),
     "raster": lambda: check_raster(run, strenum), "qgis": lambda: check_qgis(run, strenum)}[
        options.group]()
    print("passed")


if __name__ == "__main__":
    main()
