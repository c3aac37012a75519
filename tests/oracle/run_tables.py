"""Runs strenum on random tables (and on the kept ones) and judges each target with the
oracle. The seed is printed, so that any run can be repeated; each failing table is kept as
a fixture folder outside the sources: in $STRENUM_ORACLE_KEPT when set, else in the folder
given by --kept (CTest gives one in the build tree), else in tests/oracle/kept beside the
program's build folder. Later runs replay the kept tables, and those committed under
tests/oracle/kept in the sources, which are only read.

    python3 tests/oracle/run_tables.py --strenum build/test/strenum --count 2000 [--seed N]
        [--kept DIR]
"""
import argparse
import datetime
import json
import os
import pathlib
import sys
import tempfile

import generate
import oracle

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from checks import drawn_seed  # noqa: E402
from checks import run as run_program  # noqa: E402
COMMITTED = HERE / "kept"  # failing tables a developer committed, replayed by every run
KEEP_AT_MOST = 5  # failing tables kept per run; one broken build fails them all


def today_stamps():
    """The stamps a run that starts now may write, in local time (a run may cross midnight)."""
    now = datetime.datetime.now()
    days = {now.date(), (now + datetime.timedelta(minutes=5)).date()}
    return {(day.year - 1900, day.month, day.day) for day in days}


def judge(strenum, case, work):
    """The problems of one run: the tool's output and status, then the oracle's findings."""
    for name, data in case["files"].items():
        (work / name).write_bytes(data)
    run = run_program([strenum, "src.dbf", "out.dbf", case["field"], case["code"]], work)
    refusal = oracle.expected_refusal(case["files"]["src.dbf"], case["code"].encode())
    if refusal is not None:
        found = []
        if (run.returncode, run.stdout) != refusal or not run.stderr.startswith(b"strenum: "):
            found.append(f"status {run.returncode}, output {run.stdout!r} {run.stderr!r}, "
                         f"wanted the refusal {refusal}")
        left = sorted(path.name for path in work.iterdir() if path.name not in case["files"])
        if left:
            found.append(f"a refused run left {left}")
        return found
    if (run.returncode, run.stdout, run.stderr) != (0, b"", b""):
        return [f"status {run.returncode}, output {run.stdout!r} {run.stderr!r}"]
    memos = {name: data for name, data in case["files"].items()
             if name.lower().endswith((".dbt", ".fpt"))}
    cpg = work / "out.cpg"
    return oracle.problems(
        case["files"]["src.dbf"], (work / "out.dbf").read_bytes(), case["field"].encode(),
        case["code"].encode(), today_stamps(), source_cpg=case["files"].get("src.cpg"),
        target_cpg=cpg.read_bytes() if cpg.exists() else None,
        source_memo=next(iter(memos.items()), None),
        target_memos={path.name: path.read_bytes() for path in work.glob("out.*")
                      if path.suffix.lower() in (".dbt", ".fpt")})


def kept_folder(options):
    """Where failing tables are kept: never in the sources, which a test leaves as they are."""
    chosen = os.environ.get("STRENUM_ORACLE_KEPT") or options.kept
    if chosen:
        return pathlib.Path(chosen).resolve()
    return pathlib.Path(options.strenum).resolve().parent / "tests" / "oracle" / "kept"


def keep(kept, case, label, found):
    folder = kept / label
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in case["files"].items():
        (folder / name).write_bytes(data)
    (folder / "case.json").write_text(json.dumps(
        {"field": case["field"], "code": case["code"], "problems": found[:20]}, indent=1) + "\n")
    return folder


def kept_cases(place):
    for folder in sorted(place.glob("*")) if place.exists() else []:
        facts = json.loads((folder / "case.json").read_text())
        files = {path.name: path.read_bytes() for path in folder.iterdir()
                 if path.name != "case.json"}
        yield folder.name, {"files": files, "field": facts["field"], "code": facts["code"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, help="default: drawn for this run")
    parser.add_argument("--kept", help="the folder failing tables are kept in "
                                       "($STRENUM_ORACLE_KEPT comes first)")
    options = parser.parse_args()
    kept = kept_folder(options)
    seed = drawn_seed(options.seed, options.count)
    strenum = str(pathlib.Path(options.strenum).resolve())

    # The kept tables first, each with the folder it came from; then the new random ones.
    cases = [(label, case, place / label) for place in dict.fromkeys((COMMITTED, kept))
             for label, case in kept_cases(place)]
    cases += [(f"seed-{seed}-table-{i}", None, None) for i in range(options.count)]
    failures = 0
    for label, case, folder in cases:
        if case is None:
            case = generate.random_table(f"{seed}/{label.rsplit('-', 1)[1]}")
        with tempfile.TemporaryDirectory() as work:
            found = judge(strenum, case, pathlib.Path(work))
        if found:
            failures += 1
            if folder is not None:
                where = f"kept in {folder}"
            elif failures <= KEEP_AT_MOST:
                where = f"kept in {keep(kept, case, label, found)}"
            else:
                where = "not kept: enough are"
            print(f"FAILED {label} ({where}):", *found[:10], sep="\n  ")
    print(f"{len(cases) - failures} of {len(cases)} tables right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
