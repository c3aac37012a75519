# Minimal Debian systems made with debootstrap, for trying the project as on a fresh machine.
# Sourced by fresh-system.sh and release.sh (as root), it gives them:
#     minimal_system_work RELEASE      # makes a work folder, removed with all it holds on exit
#     minimal_system_make RELEASE ROOT # debootstraps a minimal system of RELEASE into ROOT
#     minimal_system_mount ROOT        # mounts what programs in it need (proc, sys, dev, ...)
#     minimal_system_run ROOT COMMAND  # runs a bash command in it, as root, in a clean environment
# Systems are made from the Debian archive this machine installs from. Every system lives in
# the work folder: its mounts are undone before the folder is removed, whatever happens.

# The archive of this machine's own release, as its apt configuration names it (either
# format of sources); other releases are taken from the same archive.
minimal_system_archive() {
    local own_release archive
    own_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    archive=$(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' \
        'Identifier: Packages' | awk -v release="$own_release" '$1 == release { print $2; exit }')
    [ -n "$archive" ] || { echo "No apt source for $own_release in this machine's configuration" >&2; return 1; }
    echo "$archive"
}

# Unmounts whatever is mounted inside the work folder, innermost first (what debootstrap
# left too), and removes the folder only when nothing is mounted there any more, so that
# removing it can never reach into the machine's /dev or /proc.
# /proc/mounts writes a blank, tab, line break or backslash in a mount point as \040, \011,
# \012 or \134: the mount points inside the work folder, decoded, in the order of mounting.
minimal_system_mounts() {
    awk -v prefix="$minimal_system_folder/" '
        function decoded(path,    result, code) {
            result = ""
            while (match(path, /\\[0-7][0-7][0-7]/)) {
                code = substr(path, RSTART + 1, 3)
                result = result substr(path, 1, RSTART - 1) \
                    sprintf("%c", substr(code, 1, 1) * 64 + substr(code, 2, 1) * 8 + substr(code, 3, 1))
                path = substr(path, RSTART + 4)
            }
            return result path
        }
        index(decoded($2), prefix) == 1 { print decoded($2) }' /proc/mounts
}

minimal_system_clean_up() {
    local target
    [ -n "${minimal_system_folder:-}" ] || return 0
    # A second Ctrl-C or kill amid the clean-up would end it there, leaving this machine's
    # /dev mounted in a folder that a later `rm -rf` empties: the clean-up runs to its end.
    trap '' INT TERM HUP
    while read -r target; do
        umount "$target" 2>/dev/null || umount --lazy "$target" || true
    done < <(minimal_system_mounts | tac)
    if [ -n "$(minimal_system_mounts)" ]; then
        echo "Still mounted inside $minimal_system_folder; it is left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$minimal_system_folder"
}

# Sets minimal_system_folder to a new work folder and arranges its removal on exit and on
# Ctrl-C or a kill.
minimal_system_work() {
    minimal_system_folder=$(mktemp -d "${TMPDIR:-/var/tmp}/strenum-$1.XXXXXX")
    trap 'minimal_system_clean_up || exit 1' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

minimal_system_make() {
    local release=$1 root=$2 archive
    archive=$(minimal_system_archive)
    echo "== debootstrap --variant=minbase $release from $archive"
    debootstrap --variant=minbase --include=git "$release" "$root" "$archive"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# What programs and tests need from the kernel: processes, devices such as /dev/full, shared
# memory; the usual mounts of a chroot, none of them shared back to this machine.
minimal_system_mount() {
    local root=$1
    mount -t proc -o nosuid,noexec,nodev proc "$root/proc"
    mount -t sysfs -o nosuid,noexec,nodev,ro sysfs "$root/sys"
    mount -t devtmpfs -o mode=0755,nosuid udev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

# Runs COMMAND with pipefail, so that a failure before a pipe (apt-get ... | tail) is not
# hidden by the command after it.
minimal_system_run() {
    local root=$1 command=$2
    chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -o pipefail -c "$command" </dev/null
}

minimal_system_elapsed() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
