#!/usr/bin/env bash
# Tries the README's two commands as a new user would: makes a minimal Debian system of the
# given release with debootstrap, from the Debian archive this machine installs from, puts a
# clean clone of this project (its committed state) into that system's /root, runs the two
# commands there as written, as root, and reports each one's status and time. The system is
# unmounted and removed afterwards, whatever happens. Needs root (or sudo) and the archive.
#
#     bash scripts/fresh-system.sh trixie
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:?"usage: fresh-system.sh RELEASE (bookworm, trixie, ...)"}
commands=("bash scripts/run-example.sh" "bash scripts/test.sh")

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "fresh-system.sh must run as root" >&2; exit 1; }
    exec sudo bash scripts/fresh-system.sh "$@"
fi
bash scripts/setup.sh debootstrap git

. scripts/minimal-system.sh
minimal_system_work "fresh-$release"
root=$minimal_system_folder/root

started=$SECONDS
minimal_system_make "$release" "$root"
made_in=$((SECONDS - started))
minimal_system_mount "$root"

git clone --quiet --no-hardlinks . "$root/root/strenum"
echo "== $(git -C "$root/root/strenum" log -1 --format='%h %s') in /root/strenum"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "(changes not committed in $PWD are not in the clone)"

report=()
failed=0
for command in "${commands[@]}"; do
    echo "== $release: $command"
    started=$SECONDS
    status=0
    minimal_system_run "$root" "cd /root/strenum && $command" || status=$?
    report+=("$(printf '%-28s status %d  %s' "$command" "$status" "$(minimal_system_elapsed $((SECONDS - started)))")")
    [ "$status" -eq 0 ] || failed=1
done

shapelib=$(chroot "$root" dpkg-query -W -f='${Package} ${Version}' libshp-dev 2>/dev/null || echo "no libshp-dev")
echo "== $release ($shapelib), system made in $(minimal_system_elapsed "$made_in")"
printf '%s\n' "${report[@]}"
exit "$failed"
