"""Runs strenum on real tables and checks each target with the oracle and with GDAL.

For every .dbf named (or found below a named folder), codes its first text field (C or V)
into a temporary target and checks: status 0 and no output; the oracle (tests/oracle),
reading raw bytes, finds every field, value, code, code page and memo file right; GDAL
opens the target without a warning the source does not have, and every feature reads the
same in both, the code aside.

    python3 scripts/check-real-tables.py build/release/strenum /usr/lib/R /usr/lib/python3
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"
sys.path[:0] = [str(TESTS / "e2e"), str(TESTS / "oracle")]
import dbf  # noqa: E402
import gdal  # noqa: E402
import oracle  # noqa: E402
import run_tables  # noqa: E402

SIDECARS = (".cpg", ".dbt", ".fpt")


def beside(table, extensions):
    """{file name: bytes} of the files beside `table` with one of `extensions`, either case."""
    return {path.name: path.read_bytes() for path in table.parent.glob(table.stem + ".*")
            if path.suffix.lower() in extensions}


def check(strenum, source, work):
    _, fields, records = dbf.read(source.read_bytes())
    text_fields = [i for i, field in enumerate(fields) if field[1] in "CV"]
    if not text_fields:
        return "skipped: no text field"
    field = text_fields[0]
    copy = work / source.name
    shutil.copy(source, copy)
    for name in beside(source, SIDECARS):
        shutil.copy(source.parent / name, work / name)
    target = work / "coded.dbf"
    # The new field must differ from every source field, case aside.
    taken = {name.upper() for name, _, _, _ in fields}
    code_field = next(name for name in ("CODE", "STRENUM_COD") if name not in taken)
    run = subprocess.run([strenum, str(copy), str(target), fields[field][0], code_field],
                         capture_output=True, timeout=120)
    if run.returncode != 0 or run.stdout or run.stderr:
        return f"FAILED: status {run.returncode}, {run.stdout!r} {run.stderr!r}"
    seen = {}
    wanted = [str(seen.setdefault(values[field].split("\0")[0].strip(" "), len(seen) + 1)).rjust(10)
              for _, values in records]
    found = [values[-1] for _, values in dbf.read(target.read_bytes())[2]]
    if found != wanted:
        return "FAILED: codes differ from the order of first appearance"
    memos = beside(copy, (".dbt", ".fpt"))
    problems = oracle.problems(
        copy.read_bytes(), target.read_bytes(), fields[field][0].encode("latin-1"), b"CODE",
        run_tables.today_stamps(), source_cpg=next(iter(beside(copy, (".cpg",)).values()), None),
        target_cpg=next(iter(beside(target, (".cpg",)).values()), None),
        source_memo=next(iter(memos.items()), None),
        target_memos=beside(target, (".dbt", ".fpt")))
    if problems:
        return "FAILED: oracle: " + "; ".join(problems[:3])
    status, target_features, target_warnings = gdal.read(target)
    _, source_features, source_warnings = gdal.read(copy)
    if status != 0 or target_warnings - source_warnings:
        return f"FAILED: GDAL: {sorted(target_warnings - source_warnings)}"
    if [feature[:-1] for feature in target_features] != source_features:
        return "FAILED: GDAL reads other values"
    memo = f", memo {next(iter(memos))}" if memos else ""
    return (f"ok (oracle, GDAL): {len(records)} records, {len(fields)} fields, "
            f"{len(seen)} codes of {fields[field][0]}{memo}")


def main():
    strenum = str(pathlib.Path(sys.argv[1]).resolve())
    tables = []
    for name in sys.argv[2:]:
        path = pathlib.Path(name)
        tables += sorted(path.rglob("*.[dD][bB][fF]")) if path.is_dir() else [path]
    failures = 0
    for table in tables:
        with tempfile.TemporaryDirectory() as work:
            outcome = check(strenum, table, pathlib.Path(work))
        failures += outcome.startswith("FAILED")
        print(f"{table}: {outcome}")
    print(f"{len(tables) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
