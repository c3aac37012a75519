#!/usr/bin/env bash
# Builds the Debian package and inspects it: its name, version, dependency on the Shapelib
# runtime, description, and the files it installs.
#     check_package.sh <build dir> <version>
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
package=$(ls "$work"/strenum_"$version"_*.deb)
info=$(dpkg-deb --info "$package")
contents=$(dpkg-deb --contents "$package")

fail() { echo "FAILED: $1"; echo "$info"; echo "$contents"; exit 1; }
grep -q "^ Package: strenum$" <<<"$info" || fail "package name"
grep -q "^ Version: $version$" <<<"$info" || fail "version"
grep -q "^ Depends: .*libshp2" <<<"$info" || fail "no dependency on the Shapelib runtime"
grep -q "^ Description: " <<<"$info" || fail "no description"
for file in ./usr/bin/strenum ./usr/share/man/man1/strenum.1.gz \
    ./usr/share/doc/strenum/copyright ./usr/share/doc/strenum/changelog.gz; do
    grep -q " $file$" <<<"$contents" || fail "$file is not in the package"
done
echo passed
