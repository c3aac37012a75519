"""What the test scripts share: the verdict (a failed check ends the case with its message, a
case that cannot apply here ends as skipped, with its reason), running a program as a case
runs it, a case's folder and what it holds, and the ways a case stands in a run's way: a
lock held on its folder, another user, a trace, a limit.

A script finds this folder beside its own, from wherever it is run:
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
"""
import fcntl
import os
import pathlib
import random
import resource
import select
import shutil
import subprocess
import sys
import time

SKIPPED = 77  # the status CTest counts as a skipped case (SKIP_RETURN_CODE)

# Why a case that sets an address-space limit does not apply to a Windows program.
NO_WINDOWS_ADDRESS_SPACE_LIMIT = ("Windows has no address-space limit a parent process can set "
                                  "(ulimit -v)")


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def skip(reason):
    print("skipped:", reason)
    sys.exit(SKIPPED)


def run(command, folder, timeout=120, **options):
    """Runs `command` in `folder` as a case runs a program: nothing on standard input, both
    outputs captured, stopped after `timeout` seconds."""
    return subprocess.run(command, cwd=folder, capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=timeout, **options)


def start(command, folder, **options):
    """Starts `command` in `folder`, nothing on standard input and both outputs piped, for a
    case that acts while it runs."""
    return subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def fresh_folder(folder):
    """The folder, empty: whatever an earlier run left there goes, also below folders it left
    read-only."""
    folder = pathlib.Path(folder)
    for inner, _, _ in os.walk(folder):
        try:
            os.chmod(inner, 0o755)
        except OSError:
            pass  # a file system without modes (exFAT) has no read-only folder either
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def staged_folders(folder):
    """The staging folders a run left in `folder`."""
    return [path.name for path in pathlib.Path(folder).iterdir()
            if path.name.startswith(".strenum-")]


def snapshot(folder):
    """Every file (its bytes) and folder (None) below `folder`, by relative name."""
    return {path.relative_to(folder).as_posix(): path.read_bytes() if path.is_file() else None
            for path in pathlib.Path(folder).rglob("*")}


# The command prefix that runs a program as the user nobody (root only).
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")


def as_nobody_when_root(why_root_cannot):
    """The prefix that runs a program as nobody when root runs the case, so that permissions
    hold (`why_root_cannot` says what root would get past), or none for another user. Without
    setpriv, root's case is skipped."""
    if os.getuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        skip(f"{why_root_cannot}, and setpriv is missing to run as nobody")
    return list(AS_NOBODY)


def traced_environment():
    """The environment of a run under strace: LeakSanitizer cannot work under ptrace, and
    would fail the traced run."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def address_space_limit(kibibytes):
    """A function for preexec_fn that limits the program's address space (ulimit -v)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kibibytes * 1024,) * 2)
    return limit


def held_folder_lock(folder):
    """The lock a run takes on its target's folder, held here until the descriptor closes."""
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(descriptor, fcntl.LOCK_EX)
    return descriptor


def waits_for_lock(process, folder):
    """True once the run is blocked on the lock of `folder` (a blocked lock shows in
    /proc/locks as `-> FLOCK ... PID MAJOR:MINOR:INODE`), false if it ended first. The folder
    merely being open is no sign of it: a run also lists the folder before it locks it."""
    inode = f":{os.stat(folder).st_ino} "
    while process.poll() is None:
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if "->" in fields and str(process.pid) in fields and inode in line:
                    return True
        time.sleep(0.002)
    return False


def notice_while_locked(process, notice, locked_at):
    """Expects `notice` as the first line the process writes on standard error, a second or
    more after its folder's lock was taken (at `locked_at`, time.monotonic()); returns the
    seconds waited by then."""
    ready, _, _ = select.select([process.stderr], [], [], 30)
    line = process.stderr.readline() if ready else b""
    waited = time.monotonic() - locked_at
    expect(line == notice, f"standard error {line!r} while the lock is held")
    expect(waited >= 1.0, f"the notice came after {waited:.2f} s, before a second")
    return waited


def drawn_seed(seed, count):
    """The seed of a run of random tables: `seed` when given, else drawn now. It is printed,
    so that the run can be repeated."""
    if seed is None:
        seed = random.SystemRandom().randrange(2 ** 32)
    print(f"seed {seed}: {count} random tables (repeat with --seed {seed} --count {count})",
          flush=True)
    return seed
