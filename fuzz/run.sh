#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# seeds it with the end-to-end fixtures and fuzzes for the given number of seconds
# (default 60). Findings land in build/fuzz/findings; the grown corpus in build/fuzz/corpus.
#
#     bash fuzz/run.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/setup.sh clang libclang-rt-dev
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTRENUM_FUZZ=ON -DSTRENUM_SANITIZE=ON -DSTRENUM_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target fuzz_source >/dev/null

# A memory-backed folder, where there is one, for the file written per input.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
python3 fuzz/make_corpus.py build/fuzz/seeds
mkdir -p build/fuzz/corpus build/fuzz/findings
build/fuzz/fuzz_source -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    build/fuzz/corpus build/fuzz/seeds
