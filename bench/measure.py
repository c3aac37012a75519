"""Times commands against each other on one table: rounds in which each command runs once,
in an order that turns each round, after a `sync` that is not timed, so that the machine's
drift and the other users' load fall on all of them alike. Prints, per command, the median
wall time and CPU time (user and system), the peak resident memory and (from one run under strace) the bytes read and
written, as JSON on standard output.

    python3 measure.py --runs 5 --command cp 'cp src.dbf copy.dbf' --command ...
"""
import argparse
import json
import os
import re
import shlex
import statistics
import subprocess
import tempfile
import time

IO_CALL = re.compile(r"^(?:\d+ +)?(read|write|pread64|pwrite64|readv|writev)\(.*\)\s+= (\d+)$")


def run_once(argv):
    """Wall seconds, CPU seconds and peak resident KiB of one run; the command must succeed."""
    started = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("failed: " + shlex.join(argv))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def bytes_moved(argv):
    """Bytes the command's read and write calls returned, summed, from one run under strace."""
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(["strace", "-f", "-qq", "-e", "signal=none", "-e",
                        "trace=read,write,pread64,pwrite64,readv,writev", "-e", "abbrev=all",
                        "-s", "0", "-o", trace.name] + argv,
                       stdout=subprocess.DEVNULL, check=True)
        moved = {"read": 0, "write": 0}
        for line in trace:
            match = IO_CALL.match(line.strip())
            if match:
                kind = "read" if "read" in match.group(1) else "write"
                moved[kind] += int(match.group(2))
    return moved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--remove", help="a file removed before each run (the target), so that "
                        "every run starts alike and no old target stays beside the new one")
    parser.add_argument("--no-sync", action="store_true",
                        help="no sync before each run (quick runs, as in CI)")
    parser.add_argument("--command", nargs=2, action="append", metavar=("NAME", "COMMAND"),
                        required=True)
    args = parser.parse_args()
    commands = [(name, shlex.split(command)) for name, command in args.command]
    times = {name: [] for name, _ in commands}
    cpu = {name: [] for name, _ in commands}
    peaks = {name: [] for name, _ in commands}
    def remove_target():
        if args.remove and os.path.exists(args.remove):
            os.remove(args.remove)

    for name, argv in commands:  # a warm-up round: the page cache holds the table afterwards
        remove_target()
        run_once(argv)
    for round_number in range(args.runs):
        turn = round_number % len(commands)
        for name, argv in commands[turn:] + commands[:turn]:
            remove_target()
            if not args.no_sync:
                subprocess.run(["sync"], check=True)
            elapsed, cpu_seconds, peak = run_once(argv)
            times[name].append(elapsed)
            cpu[name].append(cpu_seconds)
            peaks[name].append(peak)
    result = {}
    for name, argv in commands:
        remove_target()
        result[name] = {"seconds": statistics.median(times[name]),
                        "all_seconds": times[name],
                        "cpu_seconds": statistics.median(cpu[name]),
                        "peak_kib": max(peaks[name]),
                        **bytes_moved(argv)}
    print(json.dumps(result))


if __name__ == "__main__":
    main()
