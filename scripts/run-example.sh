#!/usr/bin/env bash
# Builds strenum and codes the land-use field of the example table, then shows the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSTRENUM_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null

mkdir -p out
build/release/strenum examples/landuse.dbf out/landuse_coded.dbf LANDUSE LU_CODE
echo "out/landuse_coded.dbf holds:"
# Our own listing of the table's bytes: every field under its name on every Debian release
# (the dbfdump of Shapelib 1.5 leaves date fields out, which shifts the columns).
python3 scripts/show-table.py out/landuse_coded.dbf
