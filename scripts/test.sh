#!/usr/bin/env bash
# Builds strenum and runs every test. With STRENUM_STRICT=1 (as CI runs it), warnings are
# errors and the build runs under AddressSanitizer and UndefinedBehaviorSanitizer.
# Arguments go to ctest: `bash scripts/test.sh -LE slow` leaves out the slow cases (the
# random tables, QGIS, kills at every step), a contributor's loop of about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [ "${STRENUM_STRICT:-0}" = 1 ]; then
    build=build/strict
    options=(-DSTRENUM_WERROR=ON -DSTRENUM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
    build=build/test
    options=()
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
