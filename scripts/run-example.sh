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
dbfdump out/landuse_coded.dbf
