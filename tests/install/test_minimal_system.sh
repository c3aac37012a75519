#!/usr/bin/env bash
# The helpers of scripts/minimal-system.sh that release.sh and fresh-system.sh rely on:
# a failure left of a pipe in a minimal system's command is a failure, and the work folder's
# mounts are undone and the folder removed on exit, also when its path holds a blank.
# Mounting and chroot need root: as another user it skips (status 77).
#     test_minimal_system.sh <source dir>
set -euo pipefail
source=$1
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting and chroot need root"; exit 77; }
base=$(mktemp -d)
trap 'rm -rf --one-file-system "$base"' EXIT

# Status 1 from the left of a pipe, in a "minimal system" that is this machine's own root.
status=0
bash -c '. "$1/scripts/minimal-system.sh"; minimal_system_run / "false | cat"' _ "$source" || status=$?
[ "$status" -eq 1 ] || { echo "FAILED: a failure before a pipe ended with status $status"; exit 1; }

# A work folder under a path with a blank, holding nested mounts, when its script fails.
mkdir "$base/with blank"
status=0
TMPDIR="$base/with blank" bash -c 'set -e; . "$1/scripts/minimal-system.sh"
    minimal_system_work probe
    mkdir -p "$minimal_system_folder/root/dev"
    mount -t tmpfs probe "$minimal_system_folder/root/dev"
    mkdir "$minimal_system_folder/root/dev/pts"
    mount -t tmpfs probe "$minimal_system_folder/root/dev/pts"
    exit 3' _ "$source" || status=$?
left=$(awk -v base="$base" 'index($2, base) == 1' /proc/mounts)
if [ -n "$left" ]; then
    awk -v base="$base" 'index($2, base) == 1 { print $2 }' /proc/mounts | tac |
        while read -r target; do umount "$(printf '%b' "$target")"; done
    echo "FAILED: mounts left behind: $left"
    exit 1
fi
[ "$status" -eq 3 ] || { echo "FAILED: the failed script ended with status $status, not 3"; exit 1; }
[ -z "$(ls -A "$base/with blank")" ] || { echo "FAILED: the work folder is left: $(ls -A "$base/with blank")"; exit 1; }
# Ctrl-C again while the mounts are undone (the first unmount is where it comes).
mkdir "$base/interrupted"
TMPDIR="$base/interrupted" bash -c 'set -e; . "$1/scripts/minimal-system.sh"
    minimal_system_work probe
    mkdir -p "$minimal_system_folder/root/dev"
    mount -t tmpfs probe "$minimal_system_folder/root/dev"
    umount() { kill -INT $$; command umount "$@"; }
    exit 3' _ "$source" || true
left=$(awk -v base="$base" 'index($2, base) == 1 { print $2 }' /proc/mounts)
if [ -n "$left" ]; then
    umount $left
    echo "FAILED: a second Ctrl-C left $left mounted"
    exit 1
fi
[ -z "$(ls -A "$base/interrupted")" ] || { echo "FAILED: the work folder is left after a second Ctrl-C"; exit 1; }
echo passed
