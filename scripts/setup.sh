#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing strenum need, and any
# named as arguments, when one is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

# `file` serves CPack, whose dependency lookup for the Debian package runs it on the binary;
# `strace` lets the tests kill a run at each rename and check the order of syncs;
# `exfat-fuse` and `exfatprogs` give them a file system that ignores case (FUSE, as root).
packages=(build-essential cmake pkg-config libshp-dev shapelib libgtest-dev python3 gdal-bin strace
    groff-base file exfat-fuse exfatprogs "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "Please install these Debian packages as root: ${missing[*]}" >&2
    exit 1
fi
# On a fresh system these pull in about 200 packages: say so, then let apt show its progress
# (on standard error, which leaves standard output to the scripts' results).
echo "Installing ${missing[*]} and what they depend on with apt-get;" \
    "on a fresh system this takes a few minutes." >&2
"${as_root[@]}" apt-get update >&2
# Another apt-get at work (an update, another build) holds the lock: wait for it a while.
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y "${missing[@]}" >&2
