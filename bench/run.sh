#!/usr/bin/env bash
# Times strenum against cp (the floor) and GDAL's ogr2ogr (a plain copy of the same table,
# no coding) on generated tables of growing size, and a field with a million distinct
# values against one with 50. Prints median wall times, peak memory and the ratios, and
# draws bench/results/timing.png.
#
#     bash bench/run.sh                      # 100,000 / 300,000 / 1,000,000 records
#     bash bench/run.sh --smoke              # one small table, few runs (CI)
#     RECORDS="50000 200000" bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=9
records=${RECORDS:-"100000 300000 1000000"}
if [ "${1:-}" = --smoke ]; then
    runs=3
    records=20000
fi

bash scripts/setup.sh hyperfine gnuplot-nox time
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSTRENUM_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
strenum=$PWD/build/release/strenum
make_table=$PWD/build/release/make_table

work=$(mktemp -d "${TMPDIR:-/tmp}/strenum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results=bench/results
[ "${1:-}" = --smoke ] && results=$work  # a smoke run leaves the committed figures alone
mkdir -p "$results"

# Median wall time in seconds of a command, over $2 runs.
median() {
    local command=$1 count=$2
    # sync before each run, so that no run pays for writing back what an earlier one wrote
    hyperfine -N --warmup 1 --runs "$count" --prepare sync --export-json "$work/time.json" \
        "$command" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$work/time.json"
}

# Peak resident memory in MiB of one run of a command.
peak() {
    /usr/bin/time -f %M -o "$work/memory" "$@" >/dev/null 2>&1
    awk '{ printf "%.1f", $1 / 1024 }' "$work/memory"
}

has_ogr2ogr=false
command -v ogr2ogr >/dev/null && has_ogr2ogr=true

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(free -g | awk '/Mem:/ {print $2}') GiB"
printf '%-10s %8s %8s %9s %9s %8s %10s %11s\n' records "MB" "cp s" "strenum s" "ogr2ogr s" "x cp" "ogr2ogr/x" "strenum MiB"
: > "$results/timing.tsv"
for count in $records; do
    table=$work/t$count.dbf
    "$make_table" "$table" "$count" 50 1
    sync  # so that writing the new table back does not fall into the timings
    size=$(awk -v bytes="$(stat -c %s "$table")" 'BEGIN { printf "%.0f", bytes / 1e6 }')
    cp_time=$(median "cp $table $work/copy.dbf" "$runs")
    strenum_time=$(median "$strenum $table $work/out.dbf CATEGORY CODE" "$runs")
    memory=$(peak "$strenum" "$table" "$work/out.dbf" CATEGORY CODE)
    ogr_time=-
    if $has_ogr2ogr; then
        ogr_time=$(median "ogr2ogr -overwrite -f \"ESRI Shapefile\" $work/ogr.dbf $table" 3)
    fi
    ratio=$(awk -v a="$strenum_time" -v b="$cp_time" 'BEGIN { printf "%.1f", a / b }')
    speedup=$(awk -v a="$ogr_time" -v b="$strenum_time" 'BEGIN { if (a == "-") print "-"; else printf "%.0f", a / b }')
    printf '%-10s %8s %8s %9s %9s %8s %10s %11s\n' "$count" "$size" "$cp_time" "$strenum_time" \
        "$ogr_time" "$ratio" "$speedup" "$memory"
    printf '%s\t%s\t%s\t%s\n' "$count" "$cp_time" "$strenum_time" "${ogr_time/-/NaN}" >> "$results/timing.tsv"
done

# The cost of many distinct values: a table of the same size and layout whose CATEGORY
# field holds a distinct value in nearly every record, against the largest table above,
# whose CATEGORY field holds 50. Both timed one after the other.
largest=${records##* }
few=$work/t$largest.dbf
many=$work/many$largest.dbf
"$make_table" "$many" "$largest" 1000000000000 2
sync
few_time=$(median "$strenum $few $work/out.dbf CATEGORY CODE" "$runs")
many_time=$(median "$strenum $many $work/out.dbf CATEGORY CODE" "$runs")
distinct=$("$strenum" "$many" "$work/out.dbf" CATEGORY CODE && python3 - "$work/out.dbf" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], "rb").read()
count, header, length = struct.unpack_from("<IHH", data, 4)
print(len({data[header + i * length + length - 10:header + (i + 1) * length] for i in range(count)}))
PYTHON
)
few_memory=$(peak "$strenum" "$few" "$work/out.dbf" CATEGORY CODE)
many_memory=$(peak "$strenum" "$many" "$work/out.dbf" CATEGORY CODE)
echo
echo "$largest records, coded by a field with 50 distinct values: ${few_time} s, ${few_memory} MiB"
echo "$largest records, coded by a field with $distinct distinct values: ${many_time} s, ${many_memory} MiB"
awk -v a="$many_time" -v b="$few_time" 'BEGIN { printf "many distinct / few distinct: %.2f\n", a / b }'

if [ "$(wc -l < "$results/timing.tsv")" -gt 1 ]; then
    gnuplot <<GNUPLOT
set terminal pngcairo size 800,500
set output "$results/timing.png"
set title "Coding a 20-field table: median wall time ($(nproc) cores, page cache warm)"
set xlabel "records"
set ylabel "seconds"
set logscale xy
set key top left
set grid
plot "$results/timing.tsv" using 1:4 with linespoints title "ogr2ogr (copy only)", \
     "$results/timing.tsv" using 1:3 with linespoints title "strenum", \
     "$results/timing.tsv" using 1:2 with linespoints title "cp"
GNUPLOT
    echo "plot: $results/timing.png"
fi
