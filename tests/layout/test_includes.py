#!/usr/bin/env python3
"""The include check on the real tree (clean) and on copies of it with one include planted
where doc/ARCHITECTURE.md does not allow it (each must fail, naming the file and line)."""
import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import checks  # noqa: E402

ROOT = pathlib.Path(sys.argv[1]).resolve()
CHECK = ROOT / "scripts" / "check-includes.py"
NOTE = ROOT / "doc" / "ARCHITECTURE.md"

# (file, line planted after the first line, the line the check must print)
PLANTED = [
    ("fileset/source_files.cpp", '#include "legend/legend.h"',
     'fileset/source_files.cpp:2: includes "legend/legend.h", which src/fileset/ may not use'),
    ("dbf/table_io.cpp", '#include "fileset/file_roles.h"',
     'dbf/table_io.cpp:2: includes "fileset/file_roles.h", which src/dbf/ may not use'),
    ("platform/terminal.cpp", '#include "dbf/table_header.h"',
     'platform/terminal.cpp:2: includes "dbf/table_header.h", which src/platform/ may not use'),
    ("transform/number_text.cpp", "#include <unistd.h>",
     "transform/number_text.cpp:2: includes <unistd.h>, which src/transform/ may not use"),
    ("legend/palette.cpp", '#include "run.h"',
     'legend/palette.cpp:2: includes "run.h", which src/legend/ may not use'),
    ("transform/value_coding.cpp", '#  include "fileset/replacement.h"',
     'transform/value_coding.cpp:2: includes "fileset/replacement.h", which src/transform/ may not use'),
]


def run(source):
    result = checks.run([sys.executable, str(CHECK), str(source), str(NOTE)], source, text=True)
    return result.returncode, result.stderr.strip()


def main():
    failures = []
    status, said = run(ROOT / "src")
    if (status, said) != (0, ""):
        failures.append(f"the tree itself: status {status}: {said}")
    with tempfile.TemporaryDirectory() as work:
        for file, planted, expected in PLANTED:
            copy = pathlib.Path(work) / "src"
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(ROOT / "src", copy)
            lines = (copy / file).read_text(encoding="utf-8").split("\n")
            (copy / file).write_text("\n".join(lines[:1] + [planted] + lines[1:]), encoding="utf-8")
            status, said = run(copy)
            if (status, said) != (1, expected):
                failures.append(f"{planted} in {file}: status {status}, said {said!r}")
        # A folder the note has no row for is refused as a whole.
        shutil.rmtree(copy)
        shutil.copytree(ROOT / "src", copy)
        (copy / "extra").mkdir()
        (copy / "extra" / "thing.cpp").write_text("#include <string>\n", encoding="utf-8")
        status, said = run(copy)
        if (status, said) != (1, "extra/thing.cpp: its folder src/extra has no row in ARCHITECTURE.md"):
            failures.append(f"an unlisted folder: status {status}, said {said!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
