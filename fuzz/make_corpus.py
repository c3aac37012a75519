"""Writes the seed corpus: the small end-to-end fixtures, valid and broken tables."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import fixtures  # noqa: E402

directory = pathlib.Path(sys.argv[1])
directory.mkdir(parents=True, exist_ok=True)
for name in fixtures.FIXTURES:
    data = fixtures.build(name)
    if len(data) <= 65536:  # small inputs keep the fuzzer fast
        (directory / f"{name}.dbf").write_bytes(data)
