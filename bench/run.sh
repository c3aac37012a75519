#!/usr/bin/env bash
# Times strenum against cp, against a format-aware floor (bench/floor.cpp: the same
# target made with raw reads, a memcpy per record, an open-addressing index and no
# library) and against the library's floor (bench/library_floor.cpp: each record read and
# written through Shapelib, as strenum's are, with no coding) on generated tables of 20
# mixed fields, coded by a text field with 50 distinct values and by one with a distinct
# value in nearly every record. Each table is timed in interleaved rounds
# (bench/measure.py), medians; also the bytes read and written per byte of the source and
# of the target (strace), and peak memory. Rows go to
# bench/results/speed.tsv with the machine and its load.
#
#     bash bench/run.sh                      # 1,000,000 and 10,000,000 records (~12 GB free)
#     TMPDIR=/dev/shm bash bench/run.sh      # tables in memory: no disk in the figures
#     bash bench/run.sh --smoke              # one small table, few runs (CI)
#     RECORDS="200000" RUNS=3 bash bench/run.sh
#     BEFORE=/path/to/older/strenum bash bench/run.sh   # and an older build, in the same rounds
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
records=${RECORDS:-"1000000 10000000"}
sync_option=
if [ "${1:-}" = --smoke ]; then
    runs=2
    records=20000
    sync_option=--no-sync  # the figures of a smoke run tell nothing; it only has to work
fi

bash scripts/setup.sh strace
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSTRENUM_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target strenum make_table floor library_floor >/dev/null
build=$PWD/build/release

work=$(mktemp -d "${TMPDIR:-/tmp}/strenum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results=bench/results
[ "${1:-}" = --smoke ] && results=$work  # a smoke run leaves the committed figures alone
mkdir -p "$results"

machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(free -g | awk '/Mem:/ {print $2}') GiB"
echo "machine: $machine"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
columns='%-9s %-9s %6s %7s %7s %7s %8s %6s %7s %6s %7s %7s %8s %9s\n'
# shellcheck disable=SC2059
printf "$columns" records distinct MB "cp s" "floor s" "lib s" "strenum s" "x cp" "x floor" "x lib" \
    "read/src" "wrt/tgt" "peak MiB" "B/distinct"
{
    echo "# $machine; $(date -u '+%Y-%m-%d %H:%M UTC'); medians of $runs interleaved rounds"
    printf 'records\tdistinct\tbytes\tcp_s\tfloor_s\tlibrary_s\tstrenum_s\tread_per_source\twritten_per_target\tpeak_kib\tload\n'
} > "$results/speed.tsv"

for count in $records; do
    for kind in few many; do
        table=$work/source.dbf
        if [ $kind = few ]; then
            "$build/make_table" "$table" "$count" 50 1
        else
            "$build/make_table" "$table" "$count" 1000000000000 2
        fi
        "$build/strenum" "$table" "$work/out.dbf" CATEGORY CODE
        # The largest code is the number of distinct values (codes follow first appearance).
        distinct=$(python3 - "$work/out.dbf" <<'PYTHON'
import mmap, struct, sys
with open(sys.argv[1], "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
    count, header, length = struct.unpack_from("<IHH", data, 4)
    print(max(int(data[header + (i + 1) * length - 10:header + (i + 1) * length])
              for i in range(count)) if count else 0)
PYTHON
)
        # Every command writes the same file, removed before each run, so that a large table
        # needs room for two copies only (the source and the target).
        measured=$work/measured.json
        before=()
        [ -n "${BEFORE:-}" ] && before=(--command before "$BEFORE $table $work/out.dbf CATEGORY CODE")
        python3 bench/measure.py --runs "$runs" $sync_option --remove "$work/out.dbf" \
            --command cp "cp $table $work/out.dbf" \
            --command floor "$build/floor $table $work/out.dbf CATEGORY CODE" \
            --command library "$build/library_floor $table $work/out.dbf" \
            --command strenum "$build/strenum $table $work/out.dbf CATEGORY CODE" \
            "${before[@]}" > "$measured"
        load=$(cut -d' ' -f1 /proc/loadavg)
        python3 - "$measured" "$table" "$work/out.dbf" "$count" "$distinct" "$load" \
            "$columns" "$results/speed.tsv" <<'PYTHON'
import json, os, sys
measured, table, target, count, distinct, load, columns, tsv = sys.argv[1:]
m = json.load(open(measured))
source_bytes, target_bytes = os.path.getsize(table), os.path.getsize(target)
cp, floor, ours = m["cp"]["seconds"], m["floor"]["seconds"], m["strenum"]["seconds"]
library = m["library"]["seconds"]
peak = m["strenum"]["peak_kib"]
per_value = peak * 1024 / int(distinct) if int(distinct) > 1000 else float("nan")
row = (count, distinct, "%.0f" % (source_bytes / 1e6), "%.3f" % cp, "%.3f" % floor,
       "%.3f" % library, "%.3f" % ours, "%.2f" % (ours / cp), "%.2f" % (ours / floor),
       "%.2f" % (ours / library),
       "%.3f" % (m["strenum"]["read"] / source_bytes),
       "%.3f" % (m["strenum"]["write"] / target_bytes), "%.1f" % (peak / 1024),
       "%.0f" % per_value)
print(columns.replace("\\n", "\n") % row, end="")
if "before" in m:
    b = m["before"]
    print("  before: %.3f s, x cp %.2f, x floor %.2f, read/src %.3f, wrt/tgt %.3f, peak %.1f MiB;"
          " now/before %.2f" % (b["seconds"], b["seconds"] / cp, b["seconds"] / floor,
                                b["read"] / source_bytes, b["write"] / target_bytes,
                                b["peak_kib"] / 1024, ours / b["seconds"]))
with open(tsv, "a") as out:
    out.write("\t".join(map(str, (count, distinct, source_bytes, cp, floor, library, ours,
                                  m["strenum"]["read"] / source_bytes,
                                  m["strenum"]["write"] / target_bytes, peak, load))) + "\n")
PYTHON
        rm -f "$table" "$work"/*.dbf
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
