"""Runs strenum on random tables (and on the kept ones) and judges each target with the
oracle. The seed is printed, so that any run can be repeated; each failing table is kept as
a fixture folder, to be replayed by every later run once committed.

    python3 tests/oracle/run_tables.py --strenum build/test/strenum --count 2000 [--seed N]
"""
import argparse
import datetime
import json
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

import generate
import oracle

HERE = pathlib.Path(__file__).resolve().parent
KEPT = HERE / "kept"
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
    run = subprocess.run([strenum, "src.dbf", "out.dbf", case["field"], case["code"]], cwd=work,
                         capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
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


def keep(case, label, found):
    folder = KEPT / label
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in case["files"].items():
        (folder / name).write_bytes(data)
    (folder / "case.json").write_text(json.dumps(
        {"field": case["field"], "code": case["code"], "problems": found[:20]}, indent=1) + "\n")
    return folder


def kept_cases():
    for folder in sorted(KEPT.glob("*")) if KEPT.exists() else []:
        facts = json.loads((folder / "case.json").read_text())
        files = {path.name: path.read_bytes() for path in folder.iterdir()
                 if path.name != "case.json"}
        yield folder.name, {"files": files, "field": facts["field"], "code": facts["code"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, help="default: drawn for this run")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(2 ** 32)
    strenum = str(pathlib.Path(options.strenum).resolve())
    print(f"seed {seed}: {options.count} random tables "
          f"(repeat with --seed {seed} --count {options.count})", flush=True)

    cases = list(kept_cases())
    cases += [(f"seed-{seed}-table-{i}", None) for i in range(options.count)]
    failures = 0
    for label, case in cases:
        if case is None:
            case = generate.random_table(f"{seed}/{label.rsplit('-', 1)[1]}")
        with tempfile.TemporaryDirectory() as work:
            found = judge(strenum, case, pathlib.Path(work))
        if found:
            failures += 1
            if not label.startswith("seed-"):
                where = f"kept in {KEPT / label}"
            elif failures <= KEEP_AT_MOST:
                where = f"kept in {keep(case, label, found)}"
            else:
                where = "not kept: enough are"
            print(f"FAILED {label} ({where}):", *found[:10], sep="\n  ")
    print(f"{len(cases) - failures} of {len(cases)} tables right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
