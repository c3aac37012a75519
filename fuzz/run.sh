#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# seeds it with the end-to-end fixtures and fuzzes for the given number of inputs (default
# 70000, about a minute on an idle machine): a count, not a time, so that a loaded machine
# does the same work, only slower. Given a folder of Shapelib sources, the library is built from them with
# the same sanitizers and coverage, so that a fault inside it shows where it happens;
# without one, the system's library is linked as it is.
# Findings land in build/fuzz/findings; the grown corpus, shared by all lanes, in
# build/fuzz/corpus.
#
#     bash fuzz/run.sh 5000000 ../shared/shapelib/1.6.1
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=${1:-70000}
shapelib_source=${2:-}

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
cmake --build "$build" -j"$(nproc)" --target fuzz_source >/dev/null

# A memory-backed folder, where there is one, for the file written per input.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
python3 fuzz/make_corpus.py build/fuzz/seeds
mkdir -p build/fuzz/corpus build/fuzz/findings
"$build"/fuzz_source -runs="$inputs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    build/fuzz/corpus build/fuzz/seeds
