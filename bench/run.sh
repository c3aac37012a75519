#!/usr/bin/env bash
# Times strenum against cp, against a format-aware floor (bench/floor.cpp: the same
# target made with raw reads, a memcpy per record, an open-addressing index and no
# library) and against the library's floor (bench/library_floor.cpp: each record read and
# written through Shapelib, as strenum's are, with no coding and no sync) on generated
# tables of 20 mixed fields, coded by a text field with 50 distinct values (few) and by one
# with a distinct value in nearly every record (many). Each table is timed in interleaved
# rounds (bench/measure.py), medians, in memory (/dev/shm) and on disk; on disk the time
# strenum spends in its syncs (strace, one run) is shown apart, since the library's floor
# does not sync. Also the bytes read and written per byte of the source and of the target
# (strace), peak memory, and the instructions per record of strenum and both floors
# (callgrind, on a smaller table of the same layout). Rows go to bench/results/speed.tsv
# with the machine and its load.
#
#     bash bench/run.sh                      # 1,000,000 and 10,000,000 records (~7 GB in
#                                            # /dev/shm and ~7 GB free on disk)
#     bash bench/run.sh --smoke              # one small table, few runs (CI)
#     RECORDS="200000" RUNS=3 PLACES=memory bash bench/run.sh
#     KINDS="sixteen colliding" bash bench/run.sh   # 16-byte values, and values all of one
#                                                   # std::hash (libstdc++): the index's defence
#     DISK=/var/tmp bash bench/run.sh        # the folder on disk (default: $TMPDIR or /tmp)
#     BEFORE=/path/to/older/strenum bash bench/run.sh   # and an older build, in the same rounds
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
records=${RECORDS:-"1000000 10000000"}
places=${PLACES:-"memory disk"}
kinds=${KINDS:-"few many"}
callgrind_records=${CALLGRIND_RECORDS:-100000}
sync_option=
smoke=false
if [ "${1:-}" = --smoke ]; then
    smoke=true
    runs=2
    records=20000
    places=${PLACES:-memory}
    callgrind_records=2000
    sync_option=--no-sync  # the figures of a smoke run tell nothing; it only has to work
fi
if $smoke; then bash scripts/setup.sh strace; else bash scripts/setup.sh strace valgrind; fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSTRENUM_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target strenum make_table floor library_floor >/dev/null
build=$PWD/build/release

folder_of() {
    if [ "$1" = memory ]; then echo /dev/shm; else echo "${DISK:-${TMPDIR:-/tmp}}"; fi
}
work_folders=()
trap 'rm -rf "${work_folders[@]}"' EXIT
results=bench/results
if $smoke; then  # a smoke run leaves the committed figures alone
    results=$(mktemp -d)
    work_folders+=("$results")
fi
mkdir -p "$results"

make_table() {  # table, records, kind
    case $3 in
        few) "$build/make_table" "$1" "$2" 50 1 ;;
        many) "$build/make_table" "$1" "$2" 1000000000000 2 ;;
        *) "$build/make_table" "$1" "$2" 1 2 "$3" ;;
    esac
}

# The seconds a command spends in the calls that wait for the disk, from one run under
# strace (seccomp-filtered, so that the other calls run at full speed).
sync_seconds() {
    local trace
    trace=$(mktemp)
    strace -f -qq --seccomp-bpf -T -e trace=fsync,fdatasync,syncfs,sync_file_range -o "$trace" \
        "$@" >/dev/null
    sed -n 's/.*<\([0-9.]*\)>$/\1/p' "$trace" | awk '{s += $1} END {printf "%.3f", s}'
    rm -f "$trace"
}

# Instructions per record of a command on a table of `records` records (callgrind).
instructions_per_record() {  # records, command...
    local count=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' | awk -v n="$count" '{printf "%.0f", $1 / n}'
}

machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(free -g | awk '/Mem:/ {print $2}') GiB"
echo "machine: $machine"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), load before: $(cut -d' ' -f1-3 /proc/loadavg)"

if command -v valgrind >/dev/null; then
    echo "instructions per record (callgrind, $callgrind_records records, in memory):"
    printf '  %-9s %9s %9s %9s %7s\n' kind strenum "lib floor" floor "x lib"
    work=$(mktemp -d /dev/shm/strenum-bench.XXXXXX)
    work_folders+=("$work")
    for kind in $kinds; do
        make_table "$work/source.dbf" "$callgrind_records" "$kind"
        ours=$(instructions_per_record "$callgrind_records" \
            "$build/strenum" "$work/source.dbf" "$work/out.dbf" CATEGORY CODE)
        rm -f "$work/out.dbf"
        library=$(instructions_per_record "$callgrind_records" \
            "$build/library_floor" "$work/source.dbf" "$work/out.dbf")
        rm -f "$work/out.dbf"
        floor=$(instructions_per_record "$callgrind_records" \
            "$build/floor" "$work/source.dbf" "$work/out.dbf" CATEGORY CODE)
        rm -f "$work"/*.dbf
        printf '  %-9s %9s %9s %9s %7.2f\n' "$kind" "$ours" "$library" "$floor" \
            "$(awk -v a="$ours" -v b="$library" 'BEGIN {print a / b}')"
    done
else
    echo "instructions per record: no valgrind here, left out"
fi

columns='%-6s %-9s %-9s %5s %6s %7s %6s %9s %6s %6s %7s %7s %7s %7s %8s %7s %5s\n'
# shellcheck disable=SC2059
printf "$columns" place records distinct MB "cp s" "floor s" "lib s" "strenum s" "sync s" \
    "x lib" "x lib-s" "x lib+s" "cpu/lib" "x floor" "read/src" "peak MiB" "B/val"
{
    echo "# $machine; $(date -u '+%Y-%m-%d %H:%M UTC'); medians of $runs interleaved rounds"
    printf 'place\trecords\tdistinct\tbytes\tcp_s\tfloor_s\tlibrary_s\tstrenum_s\tstrenum_sync_s\tstrenum_cpu_s\tlibrary_cpu_s\tread_per_source\twritten_per_target\tpeak_kib\tload\tlibrary_synced_s\n'
} > "$results/speed.tsv"

for place in $places; do
    work=$(mktemp -d "$(folder_of "$place")/strenum-bench.XXXXXX")
    work_folders+=("$work")
    for count in $records; do
        for kind in $kinds; do
            table=$work/source.dbf
            make_table "$table" "$count" "$kind"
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
            # Every command writes the same file, removed before each run, so that a large
            # table needs room for two copies only (the source and the target).
            measured=$work/measured.json
            before=()
            [ -n "${BEFORE:-}" ] && before=(--command before "$BEFORE $table $work/out.dbf CATEGORY CODE")
            # On disk the library's floor leaves its writes to the system, which writes them
            # back after the run; strenum waits for its own. The floor with its table synced
            # after it does the same work: what strenum's whole run is held against.
            synced_floor=()
            if [ "$place" != memory ] && ! $smoke; then
                synced_floor=(--command library_synced
                    "sh -c '$build/library_floor $table $work/out.dbf && sync $work/out.dbf'")
            fi
            python3 bench/measure.py --runs "$runs" $sync_option --remove "$work/out.dbf" \
                --command cp "cp $table $work/out.dbf" \
                --command floor "$build/floor $table $work/out.dbf CATEGORY CODE" \
                --command library "$build/library_floor $table $work/out.dbf" \
                --command strenum "$build/strenum $table $work/out.dbf CATEGORY CODE" \
                "${before[@]}" "${synced_floor[@]}" > "$measured"
            synced=0
            if [ "$place" != memory ] && ! $smoke; then
                rm -f "$work/out.dbf"
                sync
                synced=$(sync_seconds "$build/strenum" "$table" "$work/out.dbf" CATEGORY CODE)
            fi
            "$build/strenum" "$table" "$work/out.dbf" CATEGORY CODE
            load=$(cut -d' ' -f1 /proc/loadavg)
            python3 - "$measured" "$table" "$work/out.dbf" "$count" "$distinct" "$load" \
                "$columns" "$results/speed.tsv" "$place" "$synced" "$kind" <<'PYTHON'
import json, os, sys
measured, table, target, count, distinct, load, columns, tsv, place, synced, kind = sys.argv[1:]
m = json.load(open(measured))
synced = float(synced)
source_bytes, target_bytes = os.path.getsize(table), os.path.getsize(target)
cp, floor, ours = m["cp"]["seconds"], m["floor"]["seconds"], m["strenum"]["seconds"]
library = m["library"]["seconds"]
library_synced = m["library_synced"]["seconds"] if "library_synced" in m else float("nan")
peak = m["strenum"]["peak_kib"]
per_value = peak * 1024 / int(distinct) if int(distinct) > 1000 else float("nan")
row = (place, count, kind if kind not in ("few", "many") else distinct,
       "%.0f" % (source_bytes / 1e6), "%.3f" % cp, "%.3f" % floor, "%.3f" % library,
       "%.3f" % ours, "%.3f" % synced, "%.2f" % (ours / library),
       "%.2f" % ((ours - synced) / library), "%.2f" % (ours / library_synced),
       "%.2f" % (m["strenum"]["cpu_seconds"] / m["library"]["cpu_seconds"]),
       "%.2f" % (ours / floor), "%.3f" % (m["strenum"]["read"] / source_bytes),
       "%.1f" % (peak / 1024), "%.0f" % per_value)
print(columns.replace("\\n", "\n") % row, end="")
if "before" in m:
    b = m["before"]
    print("  before: %.3f s, x lib %.2f, cpu %.3f s, peak %.1f MiB; now/before %.2f"
          % (b["seconds"], b["seconds"] / library, b["cpu_seconds"], b["peak_kib"] / 1024,
             ours / b["seconds"]))
with open(tsv, "a") as out:
    out.write("\t".join(map(str, (place, count, distinct, source_bytes, cp, floor, library,
                                  ours, synced, m["strenum"]["cpu_seconds"],
                                  m["library"]["cpu_seconds"],
                                  m["strenum"]["read"] / source_bytes,
                                  m["strenum"]["write"] / target_bytes, peak, load,
                                  library_synced))) + "\n")
PYTHON
            rm -f "$table" "$work"/*.dbf
        done
    done
    rm -rf "$work"
done
# All distinct against 50 distinct: what the value index costs beyond the copy itself.
python3 - "$results/speed.tsv" <<'PYTHON'
import csv, sys
rows = [row for row in csv.DictReader((line for line in open(sys.argv[1]) if not line.startswith("#")),
                                      delimiter="\t")]
for place in dict.fromkeys(row["place"] for row in rows):
    for records in dict.fromkeys(row["records"] for row in rows if row["place"] == place):
        same = [row for row in rows if row["place"] == place and row["records"] == records]
        if len(same) < 2:
            continue
        few, many = sorted(same, key=lambda row: int(row["distinct"]))[::len(same) - 1]
        print("%-6s %9s records: all distinct / 50 distinct: strenum %.2f, library floor %.2f"
              % (place, records, float(many["strenum_s"]) / float(few["strenum_s"]),
                 float(many["library_s"]) / float(few["library_s"])))
PYTHON
echo "x lib: strenum / the library's floor (wall); x lib-s: the same without strenum's syncs;"
echo "x lib+s: on disk, strenum / the library's floor with its table synced after it;"
echo "cpu/lib: CPU time (user + system) of strenum / the library's floor"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
