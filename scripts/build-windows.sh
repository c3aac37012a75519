#!/usr/bin/env bash
# Cross-builds self-contained strenum.exe, strenum-legend.exe and strenum-apply.exe for 64-bit Windows with mingw-w64, Shapelib
# compiled in from ../shared/shapelib/1.6.1, and checks that it needs only Windows' own DLLs.
# With --test, also runs the unit tests and the end-to-end cases on the .exe under Wine, in a
# throwaway Wine prefix; with --quick, leaves out the case that writes a table over 4 GiB.
#     bash scripts/build-windows.sh [--test [--quick]]    # gives build/windows/strenum.exe,
#                                                        # strenum-legend.exe, strenum-apply.exe
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=0
ctest_options=()
for argument in "$@"; do
    case $argument in
        --test) run_tests=1 ;;
        --quick) ctest_options+=(-LE large) ;;
        *) echo "use: build-windows.sh [--test [--quick]]" >&2; exit 2 ;;
    esac
done

shapelib=$(realpath -m ../shared/shapelib/1.6.1)
[ -f "$shapelib/dbfopen.c" ] || { echo "Shapelib's sources are missing in $shapelib" >&2; exit 1; }
build=build/windows
packages=(g++-mingw-w64-x86-64-posix)
[ $run_tests = 1 ] && packages+=(wine64 googletest)
bash scripts/setup.sh "${packages[@]}"

cmake -S . -B "$build" --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSTRENUM_WERROR=ON -DSTRENUM_SHAPELIB_SOURCE="$shapelib" \
    -DSTRENUM_TESTS=$([ $run_tests = 1 ] && echo ON || echo OFF) \
    -DSTRENUM_GTEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build "$build" -j"$(nproc)"

# Only DLLs that every Windows has: no libstdc++, libgcc or winpthread beside the .exe.
for program in strenum strenum-legend strenum-apply; do
    imports=$(x86_64-w64-mingw32-objdump -p "$build/$program.exe" | awk '/DLL Name:/ { print $3 }')
    for dll in $imports; do
        case ${dll,,} in
            kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ws2_32.dll) ;;
            *) echo "FAILED: $program.exe needs $dll" >&2; exit 1 ;;
        esac
    done
    echo "$build/$program.exe imports only system DLLs: $(echo $imports)"
done
[ $run_tests = 1 ] || exit 0

# A Wine prefix of our own, removed afterwards; its server stays up between the many short
# runs (starting it again for each run costs seconds).
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/strenum-wine.XXXXXX")
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"$wineserver" --persistent
"$wine" wineboot --init >/dev/null 2>&1
# A case that hangs under Wine (a lock never released) fails after 15 minutes rather than
# taking the rest of a CI run's time; the slowest case here takes about a minute.
ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$(nproc)" "${ctest_options[@]}"
