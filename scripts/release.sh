#!/usr/bin/env bash
# Makes a release of the committed state of this tree and checks it, then writes into dist/:
#   strenum-VERSION.tar.gz              the sources (git archive of the last commit)
#   strenum_VERSION-1~deb12_amd64.deb   for Debian 12, and ~deb13 for Debian 13: each built
#                                       from the tarball in a minimal system of its release,
#                                       after the README's two commands passed there
#   strenum-VERSION-win64.zip           the Windows programs, README.txt, license, changes and
#                                       the man pages as text
#   SHA256SUMS
# Each package is checked with lintian and installed with `apt-get install ./FILE` into a
# second minimal system of its release, where the programs run the example; the zip is
# unpacked into a folder whose name holds a blank and a non-ASCII letter, and its programs
# run the example under Wine. Nothing is written to dist/ unless everything passed.
# Timestamps come from the last commit (SOURCE_DATE_EPOCH), archive members are sorted, so
# that running it again gives the same files. Needs root (or sudo) and the Debian archive.
#     bash scripts/release.sh
# STRENUM_RELEASE_FAST_TESTS names releases (e.g. "bookworm") whose minimal system runs the
# README's test command without the slow cases (`-LE slow`); CI sets it for the release of
# the machine it runs on, where every case has already run. A release made by hand runs all.
# A version is released once, with its changes dated: the script refuses a version of
# CMakeLists.txt that has a release tag (v1.2.3 or 1.2.3) already, and one whose section is
# not the top one of CHANGELOG.md, headed "## 1.2.3 (YYYY-MM-DD)" ("## Unreleased" is not).
#     bash scripts/release.sh --check       only whether the tree is ready for a release
#     bash scripts/release.sh --rehearsal   all of a release but that check, for the tree as
#                                           it is (CI, on every change); dist/ is no release
#     bash scripts/release.sh --help        this text
set -euo pipefail
script=${BASH_SOURCE[0]}
cd "$(dirname "$script")/.."

mode=release
[ $# -le 1 ] || { echo "release.sh: one argument at the most (see bash scripts/release.sh --help)" >&2; exit 2; }
case ${1:-} in
    "") ;;
    --check) mode=check ;;
    --rehearsal) mode=rehearsal ;;
    --help | -h)
        sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' scripts/release.sh
        exit 0 ;;
    *) echo "release.sh: unknown argument $1 (see bash scripts/release.sh --help)" >&2; exit 2 ;;
esac

# The programs of a release; each has a man page of its name in section 1. Every one must be
# in the Debian packages (installed by CMake) and in the Windows build.
programs=(strenum strenum-legend strenum-apply)
# The Debian releases packaged, with the suffix of the package version for each.
debian_releases=(bookworm:deb12 trixie:deb13)

if [ -n "$(git -c safe.directory="$PWD" status --porcelain)" ]; then
    echo "The tree has uncommitted changes; a release is made from commits only:" >&2
    git -c safe.directory="$PWD" status --short >&2
    exit 1
fi
git() { command git -c safe.directory="$PWD" "$@"; }

version=$(sed -n 's/^project(strenum VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "No version in CMakeLists.txt's project()" >&2; exit 1; }

# Refuses, in one line, a version that is released already or whose changes are not dated.
check_version_is_new() {
    local tag heading day
    for tag in "v$version" "$version"; do
        if git rev-parse -q --verify "refs/tags/$tag" >/dev/null; then
            echo "release.sh: version $version is released already (tag $tag); raise the version in CMakeLists.txt" >&2
            return 1
        fi
    done
    heading=$(grep -m 1 '^## ' CHANGELOG.md || true)
    heading=${heading%$'\r'}  # a line end of Windows
    day=$(sed -n "s/^## ${version//./\\.} (\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\))\$/\1/p" <<<"$heading")
    if [ -z "$day" ] || [ "$(date -u -d "$day" +%F 2>/dev/null)" != "$day" ]; then
        echo "release.sh: CHANGELOG.md's top section is \"${heading#\#\# }\", not \"$version (YYYY-MM-DD)\": date the changes of version $version there" >&2
        return 1
    fi
}
case $mode in
    release) check_version_is_new || exit 1 ;;
    check)
        check_version_is_new || exit 1
        echo "release.sh: version $version is ready for a release"
        exit 0 ;;
    rehearsal) echo "== rehearsal of version $version: its tag and changelog date are not checked" ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "release.sh must run as root" >&2; exit 1; }
    exec sudo bash scripts/release.sh "$@"
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC
bash scripts/setup.sh debootstrap

. scripts/minimal-system.sh
minimal_system_work release
work=$minimal_system_folder
mkdir "$work/dist"
timings=()
timed() {  # timed NAME COMMAND...: runs the command and keeps its time for the closing note
    local name=$1 started=$SECONDS
    shift
    "$@"
    timings+=("$(printf '%-44s %s' "$name" "$(minimal_system_elapsed $((SECONDS - started)))")")
}
fail() { echo "FAILED: $*" >&2; exit 1; }

# The example of the README, run by the installed programs in FOLDER (which holds landuse.dbf)
# through RUNNER (a command that runs a program given by name with its arguments); the
# coded table is shown and its codes checked from its raw bytes.
run_example() {
    local folder=$1 runner=$2 program legend
    for program in "${programs[@]}"; do
        case $program in
            strenum) "$runner" strenum landuse.dbf coded.dbf LANDUSE LU_CODE ;;
            strenum-legend)  # after strenum: the legend of its coded table, as CSV
                legend=$("$runner" strenum-legend coded.dbf LANDUSE LU_CODE | tr -d '\r')
                echo "$legend"
                [ "$(echo $legend)" = "code,value,count 1,Residential,2 2,Forest,2 3,Agriculture,2 4,Water,2 5,residential,1 6,,1" ] ||
                    fail "the legend of the example is not as it should be" ;;
            strenum-apply)  # the example coded again through a new legend: strenum's codes
                "$runner" strenum-apply legend.csv landuse.dbf applied.dbf LANDUSE LU_CODE
                cmp -s "$folder/coded.dbf" "$folder/applied.dbf" ||
                    fail "strenum-apply coded the example otherwise than strenum"
                [ "$(tr -d '\r' <"$folder/legend.csv" | sed -n 2p)" = "1,Residential,2" ] ||
                    fail "strenum-apply's legend of the example is not as it should be" ;;
            *) fail "no example for $program" ;;
        esac
    done
    show_coded_example "$folder/coded.dbf"
}

# Shows the example table as coded and checks its codes.
show_coded_example() {
    local listing codes
    listing=$(python3 scripts/show-table.py "$1")
    echo "$listing"
    codes=$(awk 'NR > 1 { print $NF }' <<<"$listing" | tr '\n' ' ')
    [ "$codes" = "1 2 3 1 4 2 5 6 3 4 " ] || fail "the codes in $1 are '$codes'"
}

source_archive() {
    git archive --format=tar --prefix="strenum-$version/" HEAD | gzip -9 -n \
        >"$work/dist/strenum-$version.tar.gz"
}

# Builds the package in a minimal system of the release from the source archive, after the
# README's two commands passed there, and checks it with that release's lintian.
build_debian_package() {
    local release=$1 suffix=$2 root=$work/$1-build package test_arguments=
    case " ${STRENUM_RELEASE_FAST_TESTS:-} " in *" $release "*) test_arguments="-LE slow" ;; esac
    minimal_system_mount "$root"
    tar -xzf "$work/dist/strenum-$version.tar.gz" -C "$root/root"
    minimal_system_run "$root" "cd /root/strenum-$version && bash scripts/run-example.sh &&
        bash scripts/test.sh $test_arguments"
    minimal_system_run "$root" "cd /root/strenum-$version && export SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH &&
        cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DSTRENUM_TESTS=OFF \
            -DCPACK_DEBIAN_PACKAGE_RELEASE=1~$suffix >/dev/null &&
        cmake --build build/package -j$(nproc) >/dev/null && cd build/package && cpack -G DEB >/dev/null"
    package=strenum_$version-1~${suffix}_amd64.deb
    [ -f "$root/root/strenum-$version/build/package/$package" ] || fail "cpack made no $package"
    cp "$root/root/strenum-$version/build/package/$package" "$work/dist/"
    echo "== lintian $package ($release)"
    minimal_system_run "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends lintian >/dev/null &&
        lintian --info --fail-on error,warning /root/strenum-$version/build/package/$package" ||
        fail "lintian finds fault with $package"
}

# Installs the package with apt-get into a minimal system of its release that holds nothing
# else, checks that every program and man page is there, and runs the example.
check_debian_package() {
    local release=$1 suffix=$2 root=$work/$1-check package program
    package=strenum_$version-1~${suffix}_amd64.deb
    minimal_system_mount "$root"
    mkdir "$root/root/example"
    cp "$work/dist/$package" examples/landuse.dbf "$root/root/example/"
    echo "== apt-get install ./$package in a minimal $release"
    minimal_system_run "$root" "cd /root/example && apt-get update -q >/dev/null &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$package | tail -n 3 &&
        dpkg-query -W -f='\${Package} \${Version} depends on \${Depends}\n' strenum"
    for program in "${programs[@]}"; do
        for file in "/usr/bin/$program" "/usr/share/man/man1/$program.1.gz"; do
            minimal_system_run "$root" "dpkg -S $file >/dev/null" || fail "$package lacks $file"
        done
    done
    in_check_system() { minimal_system_run "$root" "cd /root/example && $(printf '%q ' "$@")"; }
    run_example "$root/root/example" in_check_system
}

# The man pages as plain text with CR LF, for a Windows reader.
man_page_text() {
    groff -man -Tascii -P-cbou -wall "$1" | sed 's/$/\r/'
}

windows_zip() {
    local folder=$work/strenum-$version-win64 program
    # Built afresh: a build folder kept from earlier work keeps whatever was set in its
    # cache by hand (CMAKE_CXX_FLAGS, ...), which would reach the released programs; linked
    # anew, they take their timestamp from SOURCE_DATE_EPOCH.
    rm -rf build/windows
    bash scripts/build-windows.sh >/dev/null
    mkdir "$folder"
    for program in "${programs[@]}"; do
        [ -f "build/windows/$program.exe" ] || fail "the Windows build made no $program.exe"
        cp "build/windows/$program.exe" "$folder/"
        [ -f "build/windows/$program.1" ] || fail "the Windows build made no man page $program.1"
        man_page_text "build/windows/$program.1" >"$folder/$program.txt"
    done
    sed "s/@VERSION@/$version/; s/\$/\r/" doc/README-windows.txt >"$folder/README.txt"
    sed 's/$/\r/' LICENSE >"$folder/LICENSE.txt"
    sed 's/$/\r/' CHANGELOG.md >"$folder/CHANGELOG.txt"
    python3 scripts/reproducible-zip.py "$work/dist/strenum-$version-win64.zip" "$work" \
        "strenum-$version-win64"
}

# Unpacks the zip into a folder whose name holds a blank and a non-ASCII letter and runs the
# example there under Wine, in a throwaway Wine prefix.
check_windows_zip() {
    local place="$work/Windows check/Tabellen Ölpreis" wine=/usr/lib/wine/wine64
    bash scripts/setup.sh wine64
    mkdir -p "$place"
    python3 -m zipfile -e "$work/dist/strenum-$version-win64.zip" "$place"
    cp examples/landuse.dbf "$place/"
    export WINEPREFIX=$work/wine WINEDEBUG=-all
    "$wine" wineboot --init >/dev/null 2>&1
    in_wine() {
        local program=$1
        shift
        (cd "$place" && "$wine" "$place/strenum-$version-win64/$program.exe" "$@")
    }
    echo "== the zip's programs under Wine in $place"
    run_example "$place" in_wine
    # The README's batch file, as a user saves it beside a table, with the folder on PATH.
    mkdir "$place/Batch"
    cp examples/landuse.dbf "$place/Batch/"
    awk '/^    @echo off/ { on = 1 } on { print substr($0, 5) } on && /^    pause/ { exit }' \
        doc/README-windows.txt | sed 's/$/\r/' >"$place/Batch/code-landuse.bat"
    echo "== the README's code-landuse.bat under Wine"
    (cd "$place/Batch" && WINEPATH=$("$wine" winepath -w "$place/strenum-$version-win64") \
        "$wine" cmd /c code-landuse.bat </dev/null)
    echo
    [ -f "$place/Batch/coded/landuse.dbf" ] || fail "the batch file wrote no coded\\landuse.dbf"
    show_coded_example "$place/Batch/coded/landuse.dbf"
    /usr/lib/wine/wineserver -k 2>/dev/null || true
}

timed "source archive" source_archive
for entry in "${debian_releases[@]}"; do
    release=${entry%%:*}
    timed "$release: minimal system (debootstrap)" minimal_system_make "$release" "$work/$release-build"
    # A second system as debootstrap made it, for installing the package into.
    cp -a "$work/$release-build" "$work/$release-check"
    timed "$release: README commands, package, lintian" build_debian_package "$release" "${entry#*:}"
    timed "$release: apt-get install, example" check_debian_package "$release" "${entry#*:}"
done
timed "Windows zip" windows_zip
timed "Windows zip: example under Wine" check_windows_zip
(cd "$work/dist" && sha256sum -- * >SHA256SUMS && sha256sum -c SHA256SUMS)

rm -rf dist
mkdir dist
cp "$work"/dist/* dist/
[ -z "${SUDO_UID:-}" ] || chown -R "$SUDO_UID:$SUDO_GID" dist
echo "== dist/ (version $version, timestamps of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'))"
(cd dist && for file in *; do printf '%10d  %s  %s\n' "$(stat -c %s "$file")" \
    "$(sha256sum "$file" | cut -d' ' -f1)" "$file"; done)
echo "== times"
printf '%s\n' "${timings[@]}"
