"""Codes random tables with strenum, then writes each one's legend with strenum-legend and
compares it with the legend worked out from the coded table's raw bytes; then the same on
spData's `world` (Debian's r-cran-spdata: Latin-1, "Côte d'Ivoire") when it is installed.

    python3 tests/legend/random_tables.py --strenum S --legend L --count 300 [--seed N]
"""
import argparse
import pathlib
import shutil
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "oracle"))
sys.path.insert(0, str(HERE.parent / "support"))
import checks  # noqa: E402
import expected  # noqa: E402
import generate  # noqa: E402

WORLD = pathlib.Path("/usr/lib/R/site-library/spData/shapes/world.shp")


def check(options, work, value_field):
    """The problems of one coded table, work/coded.dbf."""
    coded = checks.run([options.strenum_path, "src.dbf", "coded.dbf", value_field, "CODE_X"], work)
    if coded.returncode != 0:
        return []  # a table strenum refuses has no legend to check
    shown = checks.run([options.legend_path, "coded.dbf", value_field, "CODE_X"], work)
    if shown.returncode != 0 or shown.stderr:
        return [f"status {shown.returncode}: {shown.stderr!r}"]
    cpg = work / "coded.cpg"
    wanted = expected.legend((work / "coded.dbf").read_bytes(),
                             cpg.read_bytes() if cpg.exists() else None, value_field, "CODE_X")
    found = expected.read_csv(shown.stdout.decode("utf-8"))
    if found != wanted:
        differing = [(a, b) for a, b in zip(found, wanted) if a != b][:3]
        return [f"legend {len(found)} lines, wanted {len(wanted)}; first differences "
                f"(written, wanted): {differing}"]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--legend", required=True)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--seed", type=int, help="default: drawn for this run")
    options = parser.parse_args()
    options.strenum_path = str(pathlib.Path(options.strenum).resolve())
    options.legend_path = str(pathlib.Path(options.legend).resolve())
    seed = checks.drawn_seed(options.seed, options.count)
    failures = 0
    for index in range(options.count):
        case = generate.random_table(f"{seed}/{index}")
        with tempfile.TemporaryDirectory() as folder:
            work = pathlib.Path(folder)
            for name, data in case["files"].items():
                (work / name).write_bytes(data)
            found = check(options, work, case["field"])
        if found:
            failures += 1
            print(f"FAILED table {index}:", *found, sep="\n  ")
    print(f"{options.count - failures} of {options.count} legends right")

    if not WORLD.exists():
        print(f"world: skipped, {WORLD} is missing (Debian package r-cran-spdata)")
    else:
        with tempfile.TemporaryDirectory() as folder:
            work = pathlib.Path(folder)
            for path in WORLD.parent.glob("world.*"):
                shutil.copy(path, work / path.name.replace("world", "src"))
            for field in ("name_long", "continent", "subregion", "type"):
                found = check(options, work, field)
                print(f"world, {field}:", "FAILED" if found else "right", *found)
                failures += bool(found)
            checks.run([options.strenum_path, "src.dbf", "coded.dbf", "name_long", "CODE_X"], work)
            shown = checks.run([options.legend_path, "coded.dbf", "name_long", "CODE_X"], work)
            if "Côte d'Ivoire" not in shown.stdout.decode("utf-8"):
                print("FAILED: world's legend lacks Côte d'Ivoire")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
