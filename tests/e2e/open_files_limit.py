"""Runs under every small limit of open files: where the limit lets the target's table be
created but not its code page file (the library creates that file without checking), the
run must fail with its message and leave no target, never succeed without the code page.
    open_files_limit.py --strenum PATH --workdir DIR"""
import argparse
import pathlib
import resource
import sys

import fixtures

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import expect, fresh_folder, run  # noqa: E402

WANTED_FAILURE = (b"strenum: cannot create the code page file of out.dbf\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--workdir", required=True)
    options = parser.parse_args()
    options.strenum = str(pathlib.Path(options.strenum).resolve())
    workdir = pathlib.Path(options.workdir)
    code_page = fixtures.build("utf8_cpg")
    fired = 0
    for limit in range(4, 16):
        fresh_folder(workdir)
        (workdir / "src.dbf").write_bytes(fixtures.build("landuse"))
        (workdir / "src.cpg").write_bytes(code_page)

        def limit_open_files(limit=limit):
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        done = run([options.strenum, "src.dbf", "out.dbf", "NAME", "CODE"], workdir,
                   preexec_fn=limit_open_files)
        if done.returncode == 0:
            expect((workdir / "out.cpg").read_bytes() == b"UTF-8",
                   f"with {limit} open files the run succeeded without the code page file")
            break
        expect(done.returncode == 1, f"status {done.returncode} with {limit} open files")
        expect(not (workdir / "out.dbf").exists(), f"a target was left with {limit} open files")
        fired += done.stderr == WANTED_FAILURE
    expect(done.returncode == 0, "no limit up to 15 open files let the run succeed")
    expect(fired == 1, f"the code page's failure was reported under {fired} limits, not one")
    print("passed")


if __name__ == "__main__":
    main()
