"""The progress line of a long run: on standard error when that is a terminal, never on
standard output, and nothing at all when standard error is not a terminal.

A run only shows progress once it has lasted some seconds; to make one last that long on a
small table, the process is stopped (SIGSTOP) once its target has grown past a few
megabytes (it is then within the records, whatever wrapper such as valgrind runs it), and
let go (SIGCONT) after a pause longer than the quiet start.

    progress.py --strenum BIN --workdir DIR (--terminal | --pipe)
"""
import argparse
import os
import pathlib
import pty
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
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
        sys.exit("the run ended before it could be paused")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--workdir", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--terminal", action="store_true", help="standard error is a terminal")
    where.add_argument("--pipe", action="store_true", help="standard error is a pipe")
    args = parser.parse_args()

    workdir = pathlib.Path(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    source = workdir / "src.dbf"
    source.write_bytes(source_table())
    wrapper = shlex.split(os.environ.get("STRENUM_WRAPPER", ""))
    command = wrapper + [args.strenum, "src.dbf", "out.dbf", "V", "CODE"]

    if args.terminal:
        controller, terminal = pty.openpty()
        process = subprocess.Popen(command, cwd=workdir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
    else:
        controller = None
        process = subprocess.Popen(command, cwd=workdir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    pause_within_records(process, workdir, source.stat().st_size)
    stdout = process.stdout.read()
    stderr = read_all(controller) if controller is not None else process.stderr.read()
    status = process.wait()

    failures = []
    if status != 0:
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
    elif stderr:
        failures.append(f"standard error not empty without a terminal: {stderr!r}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
