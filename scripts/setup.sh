#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing strenum need, and any
# named as arguments, when one is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(build-essential cmake pkg-config libshp-dev shapelib libgtest-dev python3 gdal-bin groff-base "$@")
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
echo "Installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
