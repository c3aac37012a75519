"""Windows: a target that another program holds open without sharing is refused with the
cause in words, and left as it was.
    held_open.py --strenum EXE --hold HOLD_EXE --emulator WINE --workdir DIR"""
import argparse
import os
import pathlib
import subprocess
import sys

import fixtures

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import expect, fresh_folder, staged_folders  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for option in ("--strenum", "--hold", "--emulator", "--workdir"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    workdir = fresh_folder(options.workdir)
    (workdir / "src.dbf").write_bytes(fixtures.build("abacb"))
    old = fixtures.build("landuse")
    (workdir / "out.dbf").write_bytes(old)
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    holder = subprocess.Popen([options.emulator, options.hold, "out.dbf"], cwd=workdir,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
    try:
        expect(holder.stdout.readline().strip() == b"held", "the file could not be held open")
        run = subprocess.run([options.emulator, options.strenum, "src.dbf", "out.dbf", "V", "CODE"],
                             cwd=workdir, capture_output=True, stdin=subprocess.DEVNULL,
                             env=environment, timeout=120)
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
    wanted = b"strenum: cannot replace out.dbf: in use by another program\r\n"
    expect(run.stderr == wanted, f"standard error {run.stderr!r}, wanted {wanted!r}")
    expect(run.returncode == 1, f"exit status {run.returncode}")
    expect((workdir / "out.dbf").read_bytes() == old, "out.dbf was changed")
    expect(not staged_folders(workdir), "staged folder left")
    print("passed")


if __name__ == "__main__":
    main()
