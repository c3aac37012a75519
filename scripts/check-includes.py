#!/usr/bin/env python3
"""Checks that each source file includes only what its folder may use.

The rules are the table of doc/ARCHITECTURE.md, read from its last column, so that the note
and the check cannot say two different things. Prints one line per include that breaks them
and exits 1; exits 0, silently, when every include is allowed.

    python3 scripts/check-includes.py [source folder] [architecture note]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
TOKEN = re.compile(r"`([^`]+)`")


def read_rules(note):
    """Maps each folder of the table ('' for src/ itself) to the set of tokens it may include."""
    rules = {}
    for line in note.read_text(encoding="utf-8").splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`src/"):
            continue
        folder = TOKEN.match(cells[0]).group(1)[len("src/"):].rstrip("/")
        rules[folder] = {token.rstrip("/") if token.endswith("/") else token
                         for token in TOKEN.findall(cells[2])}
        rules[folder] = {"" if token == "src" else token for token in rules[folder]}
    return rules


def tokens_of(bracket, header):
    """The row tokens that allow an include, any one of them: a folder of ours; a header in
    angle brackets named as it is (`<shapefil.h>`, `<emmintrin.h>`) or, for any but
    Shapelib's, the system's as a whole (`<system>`); none for the C++ standard library."""
    if bracket == '"':
        return {header.rsplit("/", 1)[0] if "/" in header else ""}
    if header == "shapefil.h":
        return {"<shapefil.h>"}
    if header.endswith(".h"):
        return {f"<{header}>", "<system>"}
    return set()  # the C++ standard library


def check(source_root, note):
    rules = read_rules(note)
    problems = []
    for path in sorted(source_root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(source_root)
        folder = relative.parent.as_posix() if relative.parent.as_posix() != "." else ""
        if folder not in rules:
            problems.append(f"{relative}: its folder src/{folder} has no row in {note.name}")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            wanted = tokens_of(match.group(1), match.group(2))
            if not wanted or wanted & rules[folder]:
                continue
            line = text.count("\n", 0, match.start()) + 1
            closing = ">" if match.group(1) == "<" else '"'
            shown = f"{match.group(1)}{match.group(2)}{closing}"
            place = f"src/{folder}/" if folder else "src/"
            problems.append(f"{relative}:{line}: includes {shown}, which {place} may not use")
    return problems


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    source_root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / "src"
    note = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else here / "doc" / "ARCHITECTURE.md"
    rules = read_rules(note)
    if not rules:
        print(f"{note}: no table of folders found", file=sys.stderr)
        return 1
    problems = check(source_root, note)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
