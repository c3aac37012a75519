"""The progress line of a long run: on standard error when that is a terminal, never on
standard output, and nothing at all when standard error is not a terminal. Ctrl-C while the
line is shown ends it, so that the interruption's own line starts on a line of its own;
Ctrl-C before any line is shown leaves that line alone on standard error.

A run only shows progress once it has lasted some seconds; to make one last that long on a
small table, the process is stopped (SIGSTOP) once its target has grown past a few
megabytes (it is then within the records, whatever wrapper such as valgrind runs it), and
let go (SIGCONT) after a pause longer than the quiet start.

    progress.py --strenum BIN --workdir DIR (--terminal | --pipe | --interrupt | --early-interrupt)
"""
import argparse
import os
import pathlib
import pty
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import fail, fresh_folder  # noqa: E402
from dbf import table  # noqa: E402

RECORDS = 200000
PAUSE = 2.5  # seconds: more than the quiet start of a run


def source_table():
    """About 44 MB: the run is still reading records long after its first megabytes."""
    fields = [("V", "C", 10, 0), ("NOTE", "C", 200, 0)]
    return table(fields, [(f"v{i % 50}", f"note {i}") for i in range(RECORDS)])


def target_bytes(workdir):
    """The size of the target being written (under its staged name, beside the final one)."""
    sizes = []
    for table in workdir.glob(".strenum-*/*.dbf"):
        try:
            sizes.append(table.stat().st_size)
        except OSError:  # moved into place in between
            pass
    return max(sizes, default=0)


def pause_within_records(process, workdir, source_bytes):
    """Stops the process once it has written some of the records, for PAUSE seconds."""
    while process.poll() is None and target_bytes(workdir) < source_bytes // 10:
        time.sleep(0.0005)
    if process.poll() is not None:
        fail("the run ended before it could be paused")
    process.send_signal(signal.SIGSTOP)
    time.sleep(PAUSE)
    process.send_signal(signal.SIGCONT)


def read_all(fd):
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal's other side closed
            return data
        if not chunk:
            return data
        data += chunk


def interrupt_once_shown(process, controller):
    """Sends SIGINT as soon as the terminal shows a progress line; returns what the terminal
    showed until then. None when the run ended before a line was shown."""
    shown = b""
    while b"records/s" not in shown:
        if process.poll() is not None:
            return None
        ready, _, _ = select.select([controller], [], [], 0.05)
        if ready:
            try:
                shown += os.read(controller, 65536)
            except OSError:
                return None
    process.send_signal(signal.SIGINT)
    return shown


def interrupt_within_quiet_start(process, workdir):
    """Sends SIGINT as soon as the run writes its target, seconds before a line could show."""
    while process.poll() is None and target_bytes(workdir) == 0:
        time.sleep(0.0005)
    process.send_signal(signal.SIGINT)


def check_interrupted_early(stderr, status, workdir):
    """The interruption's line is all there is on standard error."""
    failures = []
    if status != 128 + signal.SIGINT:
        failures.append(f"exit status {status}, not {128 + signal.SIGINT}")
    alone = b"strenum: stopped by signal 2; out.dbf is left as it was\n"
    if stderr.replace(b"\r\n", b"\n") != alone:
        failures.append(f"standard error not the signal's line alone: {stderr!r}")
    left = [path.name for path in workdir.iterdir() if path.name != "src.dbf"]
    if left:
        failures.append(f"files left behind: {left}")
    return failures


def check_interrupted(stderr, status, workdir):
    """The interruption's line stands on a line of its own after the progress line."""
    failures = []
    if status != 128 + signal.SIGINT:
        failures.append(f"exit status {status}, not {128 + signal.SIGINT}")
    text = stderr.replace(b"\r\n", b"\n")
    stopped = text.find(b"strenum: stopped by signal 2; ")
    if stopped < 0:
        failures.append(f"no line about the signal: {stderr!r}")
    elif stopped == 0 or text[stopped - 1:stopped] != b"\n":
        failures.append(f"the signal's line continues the progress line: {stderr!r}")
    elif not text[:stopped].lstrip(b"\r").startswith(b"strenum: "):
        failures.append(f"no progress line before the signal's: {stderr!r}")
    if not text.endswith(b"left as it was\n"):
        failures.append(f"the signal's line is not the last one: {stderr!r}")
    left = [path.name for path in workdir.iterdir() if path.name != "src.dbf"]
    if left:
        failures.append(f"files left behind: {left}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--workdir", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--terminal", action="store_true", help="standard error is a terminal")
    where.add_argument("--pipe", action="store_true", help="standard error is a pipe")
    where.add_argument("--interrupt", action="store_true",
                       help="standard error is a terminal, and Ctrl-C comes amid the run")
    where.add_argument("--early-interrupt", action="store_true",
                       help="standard error is a terminal, and Ctrl-C comes before a line shows")
    args = parser.parse_args()

    workdir = fresh_folder(args.workdir)
    source = workdir / "src.dbf"
    source.write_bytes(source_table())
    wrapper = shlex.split(os.environ.get("STRENUM_WRAPPER", ""))
    command = wrapper + [args.strenum, "src.dbf", "out.dbf", "V", "CODE"]

    if args.terminal or args.interrupt or args.early_interrupt:
        controller, terminal = pty.openpty()
        process = subprocess.Popen(command, cwd=workdir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
    else:
        controller = None
        process = subprocess.Popen(command, cwd=workdir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if args.early_interrupt:
        interrupt_within_quiet_start(process, workdir)
    else:
        pause_within_records(process, workdir, source.stat().st_size)
    shown = b""
    if args.interrupt:
        shown = interrupt_once_shown(process, controller)
        if shown is None:
            process.wait()
            fail("the run ended before its progress line was shown")
    stdout = process.stdout.read()
    stderr = shown + (read_all(controller) if controller is not None else process.stderr.read())
    status = process.wait()

    failures = []
    if args.interrupt:
        failures += check_interrupted(stderr, status, workdir)
    elif args.early_interrupt:
        failures += check_interrupted_early(stderr, status, workdir)
    elif status != 0:
        failures.append(f"exit status {status}")
    if stdout:
        failures.append(f"standard output not empty: {stdout!r}")
    if args.terminal:
        lines = stderr.replace(b"\r\n", b"\n").split(b"\r")
        shown = [line for line in lines if line.startswith(b"strenum: ")]
        if not shown:
            failures.append(f"no progress line on the terminal: {stderr!r}")
        elif not shown[-1].startswith(b"strenum: %d of %d records (100%%), " % (RECORDS, RECORDS)):
            failures.append(f"last line not the whole count: {shown[-1]!r}")
        elif not stderr.endswith(b"\n"):
            failures.append("the last line is not ended")
        if any(not line.startswith(b"strenum: ") for line in lines if line.strip()):
            failures.append(f"something else on the terminal: {stderr!r}")
    elif args.pipe and stderr:
        failures.append(f"standard error not empty without a terminal: {stderr!r}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
