"""How strenum replaces an existing target, tried from outside: a kill at each rename, link
and unlink of a run; two runs into one target at once; SIGINT, SIGTERM and SIGHUP amid a run,
and SIGHUP and SIGINT that the run was started with ignored; the source's table, code page,
shapes or memo file replaced while the run waits for its lock; a lock held by another program
or by flock(1) for the run; a file system that ignores case (exFAT through FUSE); the order
of syncs and renames; the old files' mode and owner; a folder that cannot be locked; an old
file that can be neither linked nor read. Linux only (strace, signals, /proc).
    replacing.py --strenum PATH --workdir DIR
                 {kill,race,signals,ignored,source_replaced,lock_wait,case_insensitive,sync,
                  access,unlockable,unlinkable,no_locks}"""
import argparse
import contextlib
import os
import pathlib
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import dbf
import fixtures
from run_case import reachable_by_nobody

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import checks  # noqa: E402
from checks import (AS_NOBODY, expect, fresh_folder, held_folder_lock,  # noqa: E402
                    notice_while_locked, skip, staged_folders, start, waits_for_lock)


def lay_out(workdir, files):
    fresh_folder(workdir)
    for path, fixture in files.items():
        (workdir / path).write_bytes(fixtures.build(fixture))


def run(strenum, workdir, *arguments, wrapper=()):
    return checks.run(list(wrapper) + [strenum, *arguments], workdir, timeout=300,
                      env=checks.traced_environment() if wrapper else None)


SHAPEFILE = {"src.dbf": "landuse", "src.shp": "landuse_shp", "src.shx": "landuse_shx",
             "src.prj": "wgs84_prj"}
OLD_TARGET = {"out.dbf": "abacb", "out.shp": "old_shp", "out.shx": "old_shx",
              "out.cpg": "utf8_cpg"}
TARGET_NAMES = ("out.dbf", "out.shp", "out.shx", "out.prj", "out.cpg")
# The files that tell how a table is read: the old table keeps them while it is in place.
READ_WITH_TABLE = ("out.cpg",)


def contents(workdir):
    return {name: (workdir / name).read_bytes() if (workdir / name).exists() else None
            for name in TARGET_NAMES}


def kill(options, workdir):
    """A kill at the n-th call of each kind: every target name holds its whole old file or its
    whole new one, and the table is never missing."""
    if shutil.which("strace") is None:
        skip("strace is not installed")
    lay_out(workdir, {**SHAPEFILE, **OLD_TARGET})
    old = contents(workdir)
    expect(run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE").returncode == 0,
           "a run without a kill fails")
    new = contents(workdir)
    tried = 0
    # Also where no hard link can be made (FAT and exFAT drives, some network shares): link
    # then fails with EPERM.
    for no_links, call in ((False, "rename"), (False, "link"), (False, "unlink"),
                           (True, "rename"), (True, "unlink")):
        for when in range(1, 40):
            lay_out(workdir, {**SHAPEFILE, **OLD_TARGET})
            inject = [f"--inject={call}:signal=SIGKILL:when={when}"]
            if no_links:
                inject.append("--inject=link:error=EPERM")
            done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE",
                       wrapper=("strace", "-f", "-qq", "-o", os.devnull, *inject))
            found = contents(workdir)
            where = f"{call} {when}" + (" without hard links" if no_links else "")
            for name in TARGET_NAMES:
                expect(found[name] in (old[name], new[name]),
                       f"after a kill at {where}, {name} is neither the old file nor the new")
                # A name the new set writes is never missing (a stale one may go early).
                expect(None in (old[name], new[name]) or found[name] is not None,
                       f"after a kill at {where}, {name} is missing")
            # A kill leaves the new files wholly in place or the table still old; the old
            # table keeps its code page (the new set has none) until the new one replaces it.
            if found["out.dbf"] == new["out.dbf"]:
                expect(all(found[name] == new[name] for name in TARGET_NAMES
                           if name not in READ_WITH_TABLE),
                       f"after a kill at {where}, the new table beside old files")
            else:
                expect(all(found[name] == old[name] for name in READ_WITH_TABLE),
                       f"after a kill at {where}, the old table without its code page")
            tried += 1
            if done.returncode == 0:
                break  # the run got past its last call of this kind
    # A rename that fails without hard links: every old file comes back, with its mode.
    for when in range(1, 5):
        lay_out(workdir, {**SHAPEFILE, **OLD_TARGET})
        os.chmod(workdir / "out.shp", 0o640)
        done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE",
                   wrapper=("strace", "-f", "-qq", "-o", os.devnull, "--inject=link:error=EPERM",
                            f"--inject=rename:error=EIO:when={when}"))
        expect(done.returncode == 1, f"status {done.returncode} after a failed rename {when}")
        expect(contents(workdir) == old, f"old files not back after a failed rename {when}")
        expect((workdir / "out.shp").stat().st_mode & 0o777 == 0o640,
               f"out.shp lost its mode after a failed rename {when}")
        expect(not staged_folders(workdir), f"staged folder left after a failed rename {when}")
    print(f"passed: {tried} kills")


def race(options, workdir):
    """Pairs of runs from two shapefiles into one target: never both succeed with a mixed set.
    In a memory file system where there is one, since each run's syncs would otherwise make
    the 1,000 runs take a minute."""
    memory = pathlib.Path("/dev/shm")
    if memory.is_dir() and os.access(memory, os.W_OK):
        workdir = memory / f"strenum-race-{os.getpid()}"
    try:
        race_in(options, workdir)
    finally:
        if str(workdir).startswith(str(memory)):
            shutil.rmtree(workdir, ignore_errors=True)


def race_in(options, workdir):
    lay_out(workdir, {"a.dbf": "landuse", "a.shp": "landuse_shp", "a.shx": "landuse_shx",
                      "b.dbf": "abacb", "b.shp": "old_shp", "b.shx": "old_shx"})
    shapes = {name: (workdir / name).read_bytes() for name in ("a.shp", "b.shp", "a.shx", "b.shx")}
    mixed = failed = 0
    for _ in range(options.pairs):
        runs = [subprocess.Popen([options.strenum, source, "out", field, "CODE"], cwd=workdir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
                for source, field in (("a.dbf", "NAME"), ("b.dbf", "V"))]
        statuses = [process.wait() for process in runs]
        if statuses != [0, 0]:
            failed += 1  # the second run waits for the first: both should succeed
            continue
        _, fields, _ = dbf.read((workdir / "out.dbf").read_bytes())
        table = "a" if fields[0][0] == "NAME" else "b"
        if any((workdir / f"out.{ext}").read_bytes() != shapes[f"{table}.{ext}"]
               for ext in ("shp", "shx")):
            mixed += 1
    expect(mixed == 0, f"{mixed} of {options.pairs} pairs both succeeded with a mixed shapefile")
    expect(failed == 0, f"{failed} of {options.pairs} pairs had a run that failed")
    expect(not staged_folders(workdir), "staged folders left")
    print(f"passed: {options.pairs} pairs")


def large_table(path, megabytes):
    """A table of about `megabytes` MB, written fast: one text field and a wide pad."""
    fields = [("V", "C", 10, 0), ("PAD", "C", 240, 0)]
    head = dbf.table(fields, [])
    record_length = 1 + 250
    count = megabytes * 1024 * 1024 // record_length
    block = b"".join(b" " + f"v{i % 7:<9}".encode() + b"p" * 240 for i in range(1000))
    with open(path, "wb") as table:
        table.write(head[:4] + count.to_bytes(4, "little") + head[8:-1])
        for _ in range(count // 1000):
            table.write(block)
        table.write(block[:(count % 1000) * record_length] + b"\x1a")


def started_mid_run(options, workdir, before_start=None):
    """A run from a large table over an old target, once it has written 4 MiB of its staged
    table; the process and the old target's bytes. `before_start` runs in the child before
    the program (a signal ignored there, as nohup does)."""
    lay_out(workdir, {"out.dbf": "landuse"})
    large_table(workdir / "src.dbf", options.megabytes)
    old = (workdir / "out.dbf").read_bytes()
    process = start([options.strenum, "src.dbf", "out.dbf", "V", "CODE"], workdir,
                    preexec_fn=before_start)
    started = time.monotonic()
    while process.poll() is None and time.monotonic() - started < 60:
        written = [workdir / folder / "target.dbf" for folder in staged_folders(workdir)]
        if any(path.exists() and path.stat().st_size > 4 << 20 for path in written):
            break
        time.sleep(0.005)
    expect(process.poll() is None, "the run ended before the signal")
    return process, old


def signals(options, workdir):
    """A signal amid a run on a large table, as the private folder is made, or amid the copy of
    an old file aside: status 128 + signal, one line, no staged folder, the old target as it
    was. At the run's last close: the line says the new files are in place."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        process, old = started_mid_run(options, workdir)
        process.send_signal(number)
        _, err = process.communicate(timeout=60)
        expect(process.returncode == 128 + number,
               f"status {process.returncode} after signal {number}")
        wanted = f"strenum: stopped by signal {int(number)}; out.dbf is left as it was\n"
        expect(err == wanted.encode(), f"standard error {err!r}, wanted {wanted!r}")
        expect(not staged_folders(workdir), f"staged folders left after signal {number}")
        expect((workdir / "out.dbf").read_bytes() == old, f"out.dbf changed by signal {number}")
    # A signal just as the private folder is made (strace delivers it at the mkdir, which
    # then runs): the folder goes as well.
    if shutil.which("strace") is None:
        print("passed; the signal at the private folder's making is not tried: no strace")
        return
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
        done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
                   wrapper=("strace", "-f", "-qq", "-o", os.devnull,
                            f"--inject=mkdir:signal={number.name}:when=1"))
        wanted = f"strenum: stopped by signal {int(number)}; out.dbf is left as it was\n"
        expect((done.returncode, done.stderr) == (128 + number, wanted.encode()),
               f"status {done.returncode} {done.stderr!r} after signal {number} at the mkdir")
        expect(not staged_folders(workdir), f"staged folders left after signal {number} at the mkdir")
        expect((workdir / "out.dbf").read_bytes() == fixtures.build("abacb"),
               f"out.dbf changed by signal {number} at the mkdir")
    # Where no hard link can be made (FAT), the old target is copied aside before the renames:
    # a signal amid that copy (strace delivers it at the copy's open of the old out.dbf, the
    # run's first open of that name) comes before any rename, and leaves the old target.
    lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
    done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
               wrapper=("strace", "-f", "-qq", "-o", os.devnull, "-P", "out.dbf",
                        "--inject=link:error=EPERM", "--inject=openat:signal=SIGTERM:when=1"))
    wanted = b"strenum: stopped by signal 15; out.dbf is left as it was\n"
    err = b"".join(line for line in done.stderr.splitlines(keepends=True)
                   if not line.startswith(b"strace: "))  # its note on the path it resolved
    expect((done.returncode, err) == (143, wanted),
           f"status {done.returncode} {err!r} after a signal amid the copy aside")
    expect((workdir / "out.dbf").read_bytes() == fixtures.build("abacb"),
           "out.dbf changed by a signal amid the copy aside")
    expect(not staged_folders(workdir), "staged folders left after a signal amid the copy aside")
    # A signal after the new files are in place and the private folder is gone, at the run's
    # last close (its lock's): the line says the new files are in place, not that the old
    # target is left as it was.
    lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
    trace = workdir.parent / (workdir.name + ".closes")
    done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
               wrapper=("strace", "-f", "-qq", "-e", "trace=close", "-o", str(trace)))
    expect(done.returncode == 0, f"the traced run failed: {done.stderr!r}")
    new = (workdir / "out.dbf").read_bytes()
    closes = trace.read_text().count("close(")
    lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
    done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
               wrapper=("strace", "-f", "-qq", "-o", os.devnull,
                        f"--inject=close:signal=SIGTERM:when={closes}"))
    wanted = b"strenum: stopped by signal 15; the new files were already in place\n"
    expect((done.returncode, done.stderr) == (143, wanted),
           f"status {done.returncode} {done.stderr!r} after a signal at the last close")
    expect((workdir / "out.dbf").read_bytes() == new, "out.dbf is not the new table")
    expect(not staged_folders(workdir), "staged folders left after a signal at the last close")
    # A signal at the folder's sync just after the renames, the old target kept aside until
    # then: the new files are in place, and the old one's second name goes with the staging
    # folder.
    lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
    done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
               wrapper=("strace", "-f", "-qq", "-e", "trace=fsync", "-o", str(trace)))
    expect(done.returncode == 0, f"the traced run failed: {done.stderr!r}")
    syncs = trace.read_text().count("fsync(")
    lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
    done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
               wrapper=("strace", "-f", "-qq", "-o", os.devnull,
                        f"--inject=fsync:signal=SIGTERM:when={syncs}"))
    expect((done.returncode, done.stderr) == (143, wanted),
           f"status {done.returncode} {done.stderr!r} after a signal at the last sync")
    expect((workdir / "out.dbf").read_bytes() == new, "out.dbf is not the new table")
    expect(not staged_folders(workdir), "staged folders left after a signal at the last sync")
    print("passed")


def ignored(options, workdir):
    """A signal the run was started with ignored (SIGHUP under nohup, SIGINT for a job a
    script starts in the background) stays ignored: the run goes on to write the target."""
    for number in (signal.SIGHUP, signal.SIGINT):
        process, _ = started_mid_run(options, workdir,
                                     lambda: signal.signal(number, signal.SIG_IGN))
        process.send_signal(number)
        out, err = process.communicate(timeout=120)
        expect((process.returncode, out, err) == (0, b"", b""),
               f"status {process.returncode} {out!r} {err!r} after ignored signal {number}")
        # Every record of the source, each one code field (10 characters) longer.
        with open(workdir / "src.dbf", "rb") as source, open(workdir / "out.dbf", "rb") as target:
            source_head, target_head = source.read(12), target.read(12)
        count, _, record_length = struct.unpack_from("<IHH", source_head, 4)
        expect(struct.unpack_from("<IHH", target_head, 4)[::2] == (count, record_length + 10),
               f"out.dbf is not the new table after ignored signal {number}")
        expect((workdir / "out.dbf").stat().st_size ==
               struct.unpack_from("<H", target_head, 8)[0] + count * (record_length + 10) + 1,
               f"out.dbf is not whole after ignored signal {number}")
        expect(not staged_folders(workdir), f"staged folders left after signal {number}")
    print("passed")


# What a run says once it has waited a second for its folder's lock (here the current folder),
# before it waits on.
WAIT_NOTICE = b"strenum: waiting for the lock of the folder ., which another program holds\n"


def source_replaced(options, workdir):
    """Another run renames new files over the source's shapes or memo file while this one
    waits for its target folder's lock: the target must not pair this table with them."""
    cases = ({**SHAPEFILE, "out.dbf": "abacb"}, "src.shp", "old_shp", ("NAME", "out.shp")),\
            ({"src.dbf": "dbase_memo", "src.dbt": "memo_file", "out.dbf": "abacb"}, "src.dbt",
             "landuse_shp", ("NAME", "out.dbt"))
    for files, replaced, fixture, (field, new_name) in cases:
        lay_out(workdir, files)
        old = (workdir / "out.dbf").read_bytes()
        lock = held_folder_lock(workdir)
        try:
            process = start([options.strenum, "src.dbf", "out", field, "CODE"], workdir)
            expect(waits_for_lock(process, workdir), "the run ended before waiting for the lock")
            (workdir / "new").write_bytes(fixtures.build(fixture))
            os.rename(workdir / "new", workdir / replaced)
        finally:
            os.close(lock)
        out, err = process.communicate(timeout=60)
        copy = f"{replaced} to {new_name}" if replaced.endswith(".shp") else replaced
        wanted = WAIT_NOTICE + f"strenum: cannot copy {copy}: it was replaced during the run\n".encode()
        expect((process.returncode, err) == (1, wanted),
               f"{replaced} replaced: status {process.returncode}, {err!r}, wanted {wanted!r}")
        expect((workdir / "out.dbf").read_bytes() == old and not (workdir / new_name).exists(),
               f"{replaced} replaced: the old target changed")
        expect(not staged_folders(workdir), f"{replaced} replaced: staged folders left")
    # The other run is amid its renames as this one opens: its shapes are in place, its table
    # not yet (the table goes last), and comes while this one waits. The shapes seen are
    # then already the other table's.
    lay_out(workdir, {**SHAPEFILE, "out.dbf": "abacb"})
    old = (workdir / "out.dbf").read_bytes()
    (workdir / "new").write_bytes(fixtures.build("old_shp"))
    os.rename(workdir / "new", workdir / "src.shp")
    lock = held_folder_lock(workdir)
    try:
        process = start([options.strenum, "src.dbf", "out", "NAME", "CODE"], workdir)
        expect(waits_for_lock(process, workdir), "the run ended before waiting for the lock")
        (workdir / "new").write_bytes(fixtures.build("abacb"))
        os.rename(workdir / "new", workdir / "src.dbf")
    finally:
        os.close(lock)
    out, err = process.communicate(timeout=60)
    wanted = WAIT_NOTICE + b"strenum: cannot copy src.shp to out.shp: src.dbf was replaced during the run\n"
    expect((process.returncode, err) == (1, wanted),
           f"src.dbf replaced: status {process.returncode}, {err!r}, wanted {wanted!r}")
    expect((workdir / "out.dbf").read_bytes() == old and not (workdir / "out.shp").exists(),
           "src.dbf replaced: the old target changed")
    expect(not staged_folders(workdir), "src.dbf replaced: staged folders left")
    table_with_code_page_replaced(options, workdir)
    print("passed")


def table_with_code_page_replaced(options, workdir):
    """A table on its own, with a code page file: another run into the source's folder renames
    its new code page, then its new table, over the source's. Whether this run opened the old
    table with the new code page (the other run amid its renames) or both old ones, the
    target must not pair the table with a code page it was not written in."""
    iso = b"ISO-8859-1\n"
    cases = ((("src.cpg",), ("src.dbf",), "src.dbf"),  # the new .cpg in place before the open
             ((), ("src.cpg", "src.dbf"), "src.dbf"),
             ((), ("src.cpg",), "src.cpg"))
    for before, during, named in cases:
        lay_out(workdir, {"src.dbf": "landuse", "out.dbf": "abacb"})
        (workdir / "src.cpg").write_bytes(iso)
        old = (workdir / "out.dbf").read_bytes()
        new = {"src.cpg": fixtures.build("utf8_cpg"), "src.dbf": fixtures.build("abacb")}

        def replace(name):
            (workdir / "new").write_bytes(new[name])
            os.rename(workdir / "new", workdir / name)

        for name in before:
            replace(name)
        lock = held_folder_lock(workdir)
        try:
            process = start([options.strenum, "src.dbf", "out", "NAME", "CODE"], workdir)
            expect(waits_for_lock(process, workdir), "the run ended before waiting for the lock")
            for name in during:
                replace(name)
        finally:
            os.close(lock)
        out, err = process.communicate(timeout=60)
        what = f"{'+'.join(before)} before, {'+'.join(during)} during the wait"
        wanted = WAIT_NOTICE + f"strenum: cannot copy {named}: it was replaced during the run\n".encode()
        expect((process.returncode, out, err) == (1, b"\nError during copy process.\n", wanted),
               f"{what}: status {process.returncode}, {out!r}, {err!r}, wanted {wanted!r}")
        expect((workdir / "out.dbf").read_bytes() == old and not (workdir / "out.cpg").exists(),
               f"{what}: the old target changed")
        expect(not staged_folders(workdir), f"{what}: staged folders left")


def lock_wait(options, workdir):
    """Another program holds the target folder's lock: after a second the run says, once, what
    it waits for, and goes on when the lock is freed; a lock freed sooner is not mentioned. A
    lock the run's own starter holds (`flock FOLDER strenum ...`, which passes its descriptor
    on and waits for the run) would be waited for in vain, and taken as the run's own it would
    let several runs under one flock mix their files: the run is refused at once."""
    lay_out(workdir, {"src.dbf": "abacb", "out.dbf": "landuse"})
    codes = [b"1".rjust(10), b"2".rjust(10), b"1".rjust(10), b"3".rjust(10), b"2".rjust(10)]

    def coded():
        _, fields, records = dbf.read((workdir / "out.dbf").read_bytes())
        return fields[-1][0] == "CODE" and [values[-1].encode() for _, values in records] == codes

    for held in (3.0, 0.3):
        lay_out(workdir, {"src.dbf": "abacb", "out.dbf": "landuse"})
        lock = held_folder_lock(workdir)
        started = time.monotonic()
        try:
            process = start([options.strenum, "src.dbf", "out", "V", "CODE"], workdir)
            if held > 1:
                # The notice, while the lock is still held.
                waited = notice_while_locked(process, WAIT_NOTICE, started)
                time.sleep(max(0.0, held - waited))
                expect(process.poll() is None, "the run did not wait for the lock")
            else:
                time.sleep(held)
        finally:
            os.close(lock)
        out, err = process.communicate(timeout=60)
        # Nothing more: the notice, when there was one, was said once.
        expect((process.returncode, out, err) == (0, b"", b""),
               f"lock held {held} s: status {process.returncode}, {out!r}, {err!r}")
        expect(coded(), f"lock held {held} s: out.dbf is not the coded table")
        expect(not staged_folders(workdir), f"lock held {held} s: staged folders left")
    if shutil.which("flock") is None:
        print("passed; the lock taken by flock(1) is not tried: flock is not installed")
        return
    lay_out(workdir, {"src.dbf": "abacb", "out.dbf": "landuse"})
    before = (workdir / "out.dbf").read_bytes()
    try:
        done = checks.run(["flock", str(workdir), options.strenum, "src.dbf", "out", "V", "CODE"],
                          workdir, timeout=30)
    except subprocess.TimeoutExpired:
        expect(False, "under flock FOLDER, the run waits for the lock flock holds for it")
    wanted = (b"strenum: cannot create out.dbf: the program that started this run holds the "
              b"lock of the folder . and waits for the run to end; lock a file instead "
              b"(flock FILE ...)\n")
    expect((done.returncode, done.stdout, done.stderr) ==
           (1, b"\nUnable to open target file.\n\n", wanted),
           f"under flock: status {done.returncode}, {done.stdout!r}, {done.stderr!r}")
    expect((workdir / "out.dbf").read_bytes() == before, "under flock: out.dbf changed")
    expect(not staged_folders(workdir), "under flock: staged folders left")
    print("passed")


@contextlib.contextmanager
def exfat_mounted(folder):
    """An exFAT file system of 16 MiB mounted at `folder` by exfat-fuse (the kernel here may
    have no exFAT of its own), through a loop device; unmounted and removed after."""
    subprocess.run(["umount", str(folder)], capture_output=True)  # left by a killed run
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    image = folder.parent / (folder.name + ".img")
    with open(image, "wb") as blank:
        blank.truncate(16 << 20)
    subprocess.run(["mkfs.exfat", str(image)], check=True, capture_output=True)
    attached = subprocess.run(["losetup", "-f", "--show", str(image)], capture_output=True,
                              text=True)
    if attached.returncode != 0:
        image.unlink()
        skip(f"no loop device for the exFAT image: {attached.stderr.strip()}")
    device = attached.stdout.strip()
    try:
        mounted = subprocess.run(["mount.exfat-fuse", device, str(folder)], capture_output=True,
                                 text=True)
        if mounted.returncode != 0:
            skip(f"exfat-fuse cannot mount here: {mounted.stderr.strip()}")
        try:
            yield folder
        finally:
            if subprocess.run(["umount", str(folder)], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", str(folder)], capture_output=True)
    finally:
        subprocess.run(["losetup", "-d", device], capture_output=True)
        image.unlink()


def case_insensitive(options, workdir):
    """On a file system that ignores case, where each spelling of a name has an inode number of
    its own (exFAT through FUSE, as FAT drives are mounted by fusefat): a second run into one
    target keeps the files it writes and never takes the table's name away, an old file in
    another spelling of a name written is replaced rather than removed after the renames, one
    of a name not written goes once, and a target that is the source in another spelling is
    refused. Needs root to mount, and exfat-fuse (bash scripts/setup.sh installs it)."""
    if os.getuid() != 0:
        skip("mounting a file system needs root (/dev/fuse and loop devices are root's)")
    missing = [tool for tool in ("mkfs.exfat", "mount.exfat-fuse", "losetup")
               if shutil.which(tool) is None]
    if missing:
        skip(f"{', '.join(missing)} not installed (exfat-fuse, exfatprogs: scripts/setup.sh)")
    if not os.path.exists("/dev/fuse"):
        skip("FUSE is not available here: no /dev/fuse")
    with exfat_mounted(workdir) as mounted:
        case_insensitive_in(options, mounted / "work")
    print("passed")


def listed(folder, name):
    """The entries of `folder` whose names are `name` in any letter case."""
    return sorted(entry for entry in os.listdir(folder) if entry.lower() == name.lower())


def case_insensitive_in(options, workdir):
    memo_source = {"src.dbf": "dbase_memo", "src.dbt": "memo_file", "src.cpg": "utf8_cpg"}
    lay_out(workdir, memo_source)
    done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE")
    expect((done.returncode, done.stderr) == (0, b""), f"the first run: {done.stderr!r}")
    new = {name: (workdir / name).read_bytes() for name in ("out.dbf", "out.cpg", "out.dbt")}
    expect(new["out.cpg"] == b"UTF-8", f"out.cpg holds {new['out.cpg']!r}")
    # The second run, over the first one's files: each is replaced, none removed, and no
    # spelling of a name it writes is moved aside.
    traced = shutil.which("strace") is not None
    trace = workdir.parent / "renames"
    wrapper = ("strace", "-f", "-qq", "-e", "trace=rename,renameat,renameat2", "-o",
               str(trace)) if traced else ()
    done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE", wrapper=wrapper)
    expect((done.returncode, done.stderr) == (0, b""), f"the second run: {done.stderr!r}")
    for name, content in new.items():
        expect(listed(workdir, name) == [name], f"after the second run, {name} is "
               f"{listed(workdir, name)}")
        expect((workdir / name).read_bytes() == content, f"{name} is not the new file")
    if traced:
        moved_away = [line for line in trace.read_text().splitlines()
                      if "rename" in line and ".strenum-" not in line.split('"')[1]]
        expect(not moved_away, f"final names moved away: {moved_away}")
    expect(not staged_folders(workdir), "staged folders left after the second run")
    # An old code page under another spelling of the name written (from another system): the
    # new one takes its name. An old memo file in either spelling, which the new set lacks,
    # goes.
    for old_file, source, wanted in (("out.CPG", memo_source, {"out.cpg": b"UTF-8"}),
                                     ("out.DBT", {"src.dbf": "abacb"}, {"out.dbt": None})):
        lay_out(workdir, {**source, "out.dbf": "landuse"})
        (workdir / old_file).write_bytes(b"ISO-8859-1")
        done = run(options.strenum, workdir, "src.dbf", "out", "V" if "abacb" in
                   source.values() else "NAME", "CODE")
        expect((done.returncode, done.stderr) == (0, b""), f"beside {old_file}: {done.stderr!r}")
        for name, content in wanted.items():
            if content is None:
                expect(not listed(workdir, name), f"beside {old_file}: {listed(workdir, name)} left")
            else:
                expect(len(listed(workdir, name)) == 1 and (workdir / name).read_bytes() == content,
                       f"beside {old_file}: {listed(workdir, name)} holds "
                       f"{(workdir / name).read_bytes() if (workdir / name).exists() else None!r}")
        expect((workdir / "out.dbf").read_bytes() != fixtures.build("landuse"),
               f"beside {old_file}: out.dbf is the old table")
    # Runs one right after another: the kernel still finds for a moment the spellings out.CPG
    # and out.DBT under which the first run looked for old files it then removed. They are
    # the names the next run writes (its new out.cpg must stay) or finds gone, not old files.
    lay_out(workdir, {"src.dbf": "abacb", "out.dbf": "landuse", "out.dbt": "memo_file"})
    (workdir / "out.cpg").write_bytes(b"ISO-8859-1")
    for step, code_page, wanted in (("first", None, None), ("second", b"UTF-8", b"UTF-8"),
                                    ("third", None, None)):
        if code_page is None:
            (workdir / "src.cpg").unlink(missing_ok=True)
        else:
            (workdir / "src.cpg").write_bytes(code_page)
        done = run(options.strenum, workdir, "src.dbf", "out", "V", "CODE")
        expect((done.returncode, done.stderr) == (0, b""), f"the {step} run: {done.stderr!r}")
        found = [(name, (workdir / name).read_bytes()) for name in listed(workdir, "out.cpg")]
        expect(found == ([("out.cpg", wanted)] if wanted else []),
               f"after the {step} run, the code page files are {found}")
        expect(not listed(workdir, "out.dbt"),
               f"after the {step} run: {listed(workdir, 'out.dbt')}")
        expect(not staged_folders(workdir), f"after the {step} run: staged folders left")
    # The source in another spelling: the same file, refused, whatever the inode numbers say.
    # exFAT folds letters beyond ASCII too: É.dbf is the name é.dbf.
    for stem, target in (("src", "SRC.dbf"), ("src", "Src"), ("src", "SRC.DBF"),
                         ("\u00e9", "\u00c9.dbf"), ("\u00e9", "\u00c9"), ("\u03c3", "\u03a3.DBF")):
        source = {stem + name[3:]: fixture for name, fixture in memo_source.items()}
        lay_out(workdir, source)
        done = run(options.strenum, workdir, stem + ".dbf", target, "NAME", "CODE")
        wanted = f"strenum: the target {target} would replace a file of the source {stem}.dbf\n"
        expect((done.returncode, done.stdout, done.stderr) ==
               (1, b"\nSource and target are the same file.\n\n", wanted.encode()),
               f"target {target}: status {done.returncode}, {done.stdout!r}, {done.stderr!r}")
        for name, fixture in source.items():
            expect(listed(workdir, name) == [name] and
                   (workdir / name).read_bytes() == fixtures.build(fixture),
                   f"target {target}: {name} changed ({listed(workdir, name)})")
        expect(not staged_folders(workdir), f"target {target}: staged folders left")
    # The source's folder in another spelling, which has an inode number of its own here: the
    # same folder, and the same file in it.
    for target in ("SUB/src", "Sub/SRC.dbf", "sub/../SUB/src", "../work/SUB/src"):
        lay_out(workdir, {})
        (workdir / "sub").mkdir()
        for name, fixture in memo_source.items():
            (workdir / "sub" / name).write_bytes(fixtures.build(fixture))
        done = run(options.strenum, workdir, "sub/src.dbf", target, "NAME", "CODE")
        wanted = f"strenum: the target {target} would replace a file of the source sub/src.dbf\n"
        expect((done.returncode, done.stdout, done.stderr) ==
               (1, b"\nSource and target are the same file.\n\n", wanted.encode()),
               f"target {target}: status {done.returncode}, {done.stdout!r}, {done.stderr!r}")
        for name, fixture in memo_source.items():
            expect(listed(workdir / "sub", name) == [name] and
                   (workdir / "sub" / name).read_bytes() == fixtures.build(fixture),
                   f"target {target}: sub/{name} changed ({listed(workdir / 'sub', name)})")
        expect(not staged_folders(workdir / "sub"), f"target {target}: staged folders left")

    # strenum-legend beside a coded shapefile: a raster named in another letter case would
    # give the shapefile's own style, coded.qml, the legend's style; it is refused, as the
    # raster coded.tif is.
    legend = str(pathlib.Path(options.strenum).with_name("strenum-legend"))
    lay_out(workdir, SHAPEFILE)
    done = run(options.strenum, workdir, "src.dbf", "coded", "NAME", "CODE")
    expect((done.returncode, done.stderr) == (0, b""), f"the coded shapefile: {done.stderr!r}")
    style = b"<qgis>the layer's own style</qgis>\n"
    (workdir / "coded.qml").write_bytes(style)
    (workdir / "coded.tif").write_bytes(b"a raster")
    for raster, style_name in (("coded.tif", "coded.qml"), ("CODED.tif", "CODED.qml")):
        done = run(legend, workdir, "coded.dbf", "NAME", "CODE", raster)
        wanted = (f"strenum-legend: {raster} would replace {style_name}, a file of the coded "
                  f"table coded.dbf; give the raster another name\n")
        expect((done.returncode, done.stderr) == (1, wanted.encode()),
               f"legend of raster {raster}: status {done.returncode}, {done.stderr!r}")
        expect(listed(workdir, "coded.qml") == ["coded.qml"] and
               (workdir / "coded.qml").read_bytes() == style,
               f"legend of raster {raster}: the style is {listed(workdir, 'coded.qml')}")
        expect(not listed(workdir, "coded.tif.aux.xml"),
               f"legend of raster {raster}: {listed(workdir, 'coded.tif.aux.xml')} written")


def sync(options, workdir):
    """Each staged file is synced before it is renamed into place, the folder after."""
    if shutil.which("strace") is None:
        skip("strace is not installed")
    lay_out(workdir, {**SHAPEFILE, **OLD_TARGET})
    trace = workdir.parent / (workdir.name + ".trace")
    done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE",
               wrapper=("strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                        "-o", str(trace)))
    expect(done.returncode == 0, f"the traced run failed: {done.stderr!r}")
    synced, renamed, folder_synced_after = set(), [], False
    for line in trace.read_text().splitlines():
        if "fsync(" in line or "fdatasync(" in line:
            path = line.split("<", 1)[1].split(">", 1)[0]
            if pathlib.Path(path) == workdir.resolve():
                folder_synced_after = bool(renamed)
            synced.add(path)
        elif "rename" in line and "= 0" in line:
            staged, final = line.split('"')[1], line.split('"')[3]
            if ".strenum-" not in staged or ".strenum-" in final:
                continue  # an old name moved aside
            renamed.append(staged)
            expect(str((workdir / staged).resolve()) in synced, f"{staged} renamed before it was synced")
    expect(len(renamed) == 4, f"renames {renamed}")
    expect(folder_synced_after, "the folder is not synced after the renames")
    print("passed")


def access(options, workdir):
    """The replaced files keep their mode, and, where the run may set them, owner and group."""
    lay_out(workdir, {**SHAPEFILE, **OLD_TARGET})
    os.chmod(workdir / "out.dbf", 0o600)
    os.chmod(workdir / "out.shp", 0o664)
    root = os.getuid() == 0
    if root:
        nobody = pwd.getpwnam("nobody")
        os.chown(workdir / "out.shp", nobody.pw_uid, nobody.pw_gid)
    done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE")
    expect(done.returncode == 0, f"the run failed: {done.stderr!r}")
    expect((workdir / "out.dbf").stat().st_mode & 0o777 == 0o600, "out.dbf is no longer 600")
    expect((workdir / "out.shp").stat().st_mode & 0o777 == 0o664, "out.shp is no longer 664")
    if root:
        status = (workdir / "out.shp").stat()
        expect((status.st_uid, status.st_gid) == (nobody.pw_uid, nobody.pw_gid),
               "out.shp changed owner")
        print("passed")
    else:
        print("passed; the owner is not checked: only root may give a file to another user")


def unlockable(options, workdir):
    """A target folder that this user may write but not read (a drop folder, mode 333 or 733)
    cannot be locked: the run stops with one line and changes nothing, never goes on unlocked."""
    if os.getuid() == 0 and shutil.which("setpriv") is None:
        skip("root reads every folder, and setpriv is missing to run as another user")
    lay_out(workdir, {"src.dbf": "landuse"})
    drop = workdir / "drop"
    drop.mkdir()
    (drop / "out.dbf").write_bytes(fixtures.build("abacb"))
    wrapper = ()
    modes = (0o333,)  # the user's own folder: only its owner's bits count
    if os.getuid() == 0:  # root reads any folder: the run is nobody's, in root's folder
        os.chmod(workdir, 0o755)
        os.chmod(workdir / "src.dbf", 0o644)
        os.chmod(drop / "out.dbf", 0o666)
        wrapper = AS_NOBODY
        modes = (0o333, 0o733)
    for mode in modes:
        os.chmod(drop, mode)
        done = run(options.strenum, workdir, "src.dbf", "drop/out.dbf", "NAME", "CODE",
                   wrapper=wrapper)
        os.chmod(drop, 0o755)
        wanted = (b"strenum: cannot create drop/out.dbf: its folder drop cannot be locked: "
                  b"Permission denied\n")
        expect(done.returncode == 1, f"status {done.returncode} in a folder of mode {mode:o}")
        expect(done.stderr == wanted, f"standard error {done.stderr!r}, wanted {wanted!r}")
        expect(done.stdout == b"\nUnable to open target file.\n\n", f"output {done.stdout!r}")
        expect((drop / "out.dbf").read_bytes() == fixtures.build("abacb"), "out.dbf changed")
        expect(not staged_folders(drop), "a staged folder was left")
    print("passed")


def no_locks(options, workdir):
    """A folder on a file system that refuses locks on folders (flock answers EBADF, ENOLCK
    or EOPNOTSUPP): the run goes on without the lock and writes the target, as before."""
    if shutil.which("strace") is None:
        skip("strace is not installed")
    lay_out(workdir, {"src.dbf": "landuse"})
    source = (workdir / "src.dbf").read_bytes()
    for error in ("EBADF", "ENOLCK", "EOPNOTSUPP"):
        target = workdir / "out.dbf"
        target.unlink(missing_ok=True)
        done = run(options.strenum, workdir, "src.dbf", "out.dbf", "NAME", "CODE",
                   wrapper=("strace", "-f", "-qq", "-o", os.devnull, f"--inject=flock:error={error}"))
        expect(done.returncode == 0, f"status {done.returncode} when flock fails with {error}: "
               f"{done.stdout!r} {done.stderr!r}")
        expect(done.stderr == b"", f"standard error {done.stderr!r} with {error}")
        expect(target.exists() and len(target.read_bytes()) > len(source), f"no target with {error}")
        expect(not staged_folders(workdir), "a staged folder was left")
    print("passed")


def unlinkable(options, workdir):
    """An old target file the run can neither read nor hard-link (another user's, mode 622,
    under protected hard links) is replaced by a rename over it: a kill at any rename leaves
    its name with the whole old file or the whole new one, never missing."""
    if os.getuid() != 0:
        skip("needs root, to give the old target to another user than the one who runs")
    if shutil.which("strace") is None or shutil.which("setpriv") is None:
        skip("strace or setpriv is not installed")
    protected = pathlib.Path("/proc/sys/fs/protected_hardlinks")
    if not protected.exists() or protected.read_text().strip() != "1":
        skip("fs.protected_hardlinks is not 1: the old file could be linked")
    lay_out(workdir, {**SHAPEFILE})
    expect(run(options.strenum, workdir, "src.dbf", "new", "NAME", "CODE").returncode == 0,
           "a run without a kill fails")
    new = (workdir / "new.dbf").read_bytes()
    old = fixtures.build("abacb")
    tried = 0
    for when in range(1, 20):
        lay_out(workdir, {**SHAPEFILE, "out.dbf": "abacb"})
        os.chmod(workdir, 0o777)
        for path in workdir.iterdir():
            os.chmod(path, 0o644)
        os.chmod(workdir / "out.dbf", 0o622)  # root's: nobody may write it, not read it
        done = run(options.strenum, workdir, "src.dbf", "out", "NAME", "CODE",
                   wrapper=(*AS_NOBODY, "strace", "-f", "-qq", "-o", os.devnull,
                            f"--inject=rename:signal=SIGKILL:when={when}"))
        path = workdir / "out.dbf"
        expect(path.exists(), f"after a kill at rename {when}, out.dbf is missing")
        found = path.read_bytes()
        expect(found in (old, new), f"after a kill at rename {when}, out.dbf is neither file")
        tried += 1
        if done.returncode == 0:
            expect(found == new, f"the run succeeded, but out.dbf is old ({done.stderr!r})")
            break
    expect(done.returncode == 0, f"the run never got past its renames: {done.stderr!r}")
    print(f"passed: {tried} kills")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--pairs", type=int, default=500)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("check", choices=("kill", "race", "signals", "ignored", "source_replaced",
                                          "lock_wait", "case_insensitive", "sync", "access",
                                          "unlockable", "unlinkable", "no_locks"))
    options = parser.parse_args()
    options.strenum = str(pathlib.Path(options.strenum).resolve())
    check = globals()[options.check]
    if options.check in ("unlockable", "unlinkable") and os.getuid() == 0:  # run as nobody
        with tempfile.TemporaryDirectory(prefix="strenum-nobody-") as place:
            check(options, reachable_by_nobody(options, place))
    else:
        check(options, pathlib.Path(options.workdir))


if __name__ == "__main__":
    main()
