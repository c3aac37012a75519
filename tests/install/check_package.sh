#!/usr/bin/env bash
# Builds the Debian package and inspects it: its name, version, dependency on the Shapelib
# runtime the program was linked with (libshp2 on Debian 12, libshp4 on Debian 13),
# description, and the files it installs.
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

# The Debian package that holds the Shapelib library the program loads.
library=$(ldd "$build/strenum" | awk '$1 ~ /^libshp\.so/ { print $3 }')
[ -n "$library" ] || { echo "FAILED: $build/strenum does not load Shapelib"; exit 1; }
runtime=$(dpkg-query -S "$(readlink -f "$library")" | cut -d: -f1)

fail() { echo "FAILED: $1"; echo "$info"; echo "$contents"; exit 1; }
grep -q "^ Package: strenum$" <<<"$info" || fail "package name"
grep -q "^ Version: $version$" <<<"$info" || fail "version"
grep -Eq "^ Depends: (.*[ ,])?$runtime( |,|$)" <<<"$info" || fail "no dependency on $runtime"
grep -q "^ Description: " <<<"$info" || fail "no description"
for file in ./usr/bin/strenum ./usr/share/man/man1/strenum.1.gz ./usr/bin/strenum-legend \
    ./usr/share/man/man1/strenum-legend.1.gz ./usr/bin/strenum-apply \
    ./usr/share/man/man1/strenum-apply.1.gz \
    ./usr/share/doc/strenum/copyright ./usr/share/doc/strenum/changelog.gz; do
    grep -q " $file$" <<<"$contents" || fail "$file is not in the package"
done
echo passed
