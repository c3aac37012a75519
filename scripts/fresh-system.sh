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

# The archive of this machine's own release, as its apt configuration names it (either
# format of sources); other releases are taken from the same archive.
own_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
archive=$(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' \
    'Identifier: Packages' | awk -v release="$own_release" '$1 == release { print $2; exit }')
[ -n "$archive" ] || { echo "No apt source for $own_release in this machine's configuration" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/strenum-fresh-$release.XXXXXX")
root=$work/root

# Unmounts whatever is mounted inside the work folder, innermost first (what debootstrap
# left too), and removes the folder only when nothing is mounted there any more, so that
# removing it can never reach into the machine's /dev or /proc.
clean_up() {
    local target
    while read -r target; do
        umount "$target" 2>/dev/null || umount --lazy "$target" || true
    done < <(awk -v prefix="$work/" 'index($2, prefix) == 1 { print $2 }' /proc/mounts | tac)
    if awk -v prefix="$work/" 'index($2, prefix) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "Still mounted inside $work; it is left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$work"
}
trap 'clean_up || exit 1' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

elapsed() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

started=$SECONDS
echo "== debootstrap --variant=minbase $release from $archive"
debootstrap --variant=minbase --include=git "$release" "$root" "$archive"
made_in=$((SECONDS - started))

# What the commands and the tests need from the kernel: processes, devices such as /dev/full,
# shared memory; the usual mounts of a chroot, none of them shared back to this machine.
mount -t proc -o nosuid,noexec,nodev proc "$root/proc"
mount -t sysfs -o nosuid,noexec,nodev,ro sysfs "$root/sys"
mount -t devtmpfs -o mode=0755,nosuid udev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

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
    chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/strenum && $command" </dev/null || status=$?
    report+=("$(printf '%-28s status %d  %s' "$command" "$status" "$(elapsed $((SECONDS - started)))")")
    [ "$status" -eq 0 ] || failed=1
done

shapelib=$(chroot "$root" dpkg-query -W -f='${Package} ${Version}' libshp-dev 2>/dev/null || echo "no libshp-dev")
echo "== $release ($shapelib), system made in $(elapsed "$made_in")"
printf '%s\n' "${report[@]}"
exit "$failed"
