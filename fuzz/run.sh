#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# seeds it and fuzzes it for the given number of inputs (libFuzzer's -runs, default 70000,
# about a minute of the table target on an idle machine), so that a lane does the same work
# however loaded the machine is. The target is FUZZ_TARGET: source (default: any bytes as a source table through strenum's run, seeded
# with the end-to-end fixtures) or xml_tree (any bytes as a side-car through the legend's
# XML reader and writer). Given a folder of Shapelib sources, the library is built from
# them with the same sanitizers and coverage, so that a fault inside it shows where it
# happens; without one, the system's library is linked as it is.
# Findings land in build/fuzz/findings; the grown corpus, shared by all lanes of a target,
# in build/fuzz/corpus (build/fuzz/corpus-xml_tree).
#
#     bash fuzz/run.sh 1000000 ../shared/shapelib/1.6.1
#     FUZZ_TARGET=xml_tree bash fuzz/run.sh 1000000
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-70000}
shapelib_source=${2:-}
target=${FUZZ_TARGET:-source}
case "$target" in
    source) seeds=build/fuzz/seeds corpus=build/fuzz/corpus ;;
    xml_tree) seeds=build/fuzz/seeds-xml_tree corpus=build/fuzz/corpus-xml_tree ;;
    *) echo "FUZZ_TARGET is source or xml_tree, not $target" >&2; exit 1 ;;
esac

build=build/fuzz
options=()
if [ -n "$shapelib_source" ]; then
    [ -f "$shapelib_source/dbfopen.c" ] || { echo "no Shapelib sources in $shapelib_source" >&2; exit 1; }
    shapelib_source=$(cd "$shapelib_source" && pwd)
    build=build/fuzz-shapelib-$(basename "$shapelib_source")
    options=(-DSTRENUM_SHAPELIB_SOURCE="$shapelib_source")
fi

bash scripts/setup.sh clang libclang-rt-dev
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTRENUM_FUZZ=ON -DSTRENUM_SANITIZE=ON -DSTRENUM_TESTS=OFF "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "fuzz_$target" >/dev/null

# A memory-backed folder, where there is one, for the file written per input: a folder of
# this run's own, removed when the run ends, since the fuzzer leaves its last files there.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
work=$(mktemp -d "${TMPDIR:-/tmp}/strenum-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
if [ "$target" = source ]; then
    python3 fuzz/make_corpus.py "$seeds"
else
    python3 fuzz/make_xml_corpus.py "$seeds"
fi
mkdir -p "$corpus" build/fuzz/findings
"$build/fuzz_$target" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    "$corpus" "$seeds"
