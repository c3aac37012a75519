"""Runs strenum once on fixture tables and checks everything a user sees: standard output
byte for byte, standard error (empty after a success, one line after a failure), the exit
status, the files written and left alone, and that no staged file is left behind."""
import argparse
import ctypes
import errno
import os
import pathlib
import pwd
import resource
import select
import shutil
import struct
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "oracle"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import NO_WINDOWS_ADDRESS_SPACE_LIMIT, expect, fresh_folder, run, skip  # noqa: E402
import dbf  # noqa: E402
import oracle  # noqa: E402
import run_tables  # noqa: E402
import fixtures  # noqa: E402
import gdal  # noqa: E402

MESSAGES = {
    "none": "",
    "usage": "\nuse: strenum <source file> <target file> <string field> <new num. field>\n"
             "\n  Remark: length of names should have been less than 12 characters\n\n",
    "source": "\nUnable to open source file.\n\n",
    "target": "\nUnable to open target file.\n\n",
    "same": "\nSource and target are the same file.\n\n",
    "not_found": "\nString field not found.\n",
    "not_string": "\nNothing to do, the argument field name is not a string.\n",
    "copy": "\nError during copy process.\n",
    "coding": "\nError during write/add process.\n",
    "version": None,  # "strenum VERSION\n", with the version given by --project-version
}


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--emulator", help="runs the program, such as wine64 for a .exe")
    parser.add_argument("--windows", action="store_true",
                        help="the program is built for Windows: its lines end with CR LF, "
                             "and cases that need what only POSIX has are skipped")
    parser.add_argument("--file", action="append", default=[], help="PATH=FIXTURE")
    parser.add_argument("--link", action="append", default=[], help="PATH=TARGET (symlink)")
    parser.add_argument("--hardlink", action="append", default=[], help="PATH=EXISTING")
    parser.add_argument("--mkdir", action="append", default=[])
    parser.add_argument("--not-on-windows", metavar="REASON",
                        help="the case does not apply to a Windows program, for this reason")
    parser.add_argument("--owned-by-nobody", action="append", default=[],
                        help="PATH of a laid-out file that user nobody owns")
    parser.add_argument("--mode", action="append", default=[],
                        help="PATH=OCTAL, set once everything is laid out")
    parser.add_argument("--may-change", action="append", default=[])
    parser.add_argument("--stdout", required=True, choices=MESSAGES)
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--stderr", help="the exact line on standard error")
    parser.add_argument("--project-version")
    parser.add_argument("--same-bytes", nargs=2, action="append", default=[],
                        metavar=("PATH", "OTHER"), help="PATH holds the bytes OTHER holds")
    parser.add_argument("--last-field", nargs=2, metavar=("TABLE", "NAME"),
                        help="the last field of TABLE is named NAME, whole")
    parser.add_argument("--full-disk", metavar="FOLDER",
                        help="a folder on a file system with no free space (needs root)")
    parser.add_argument("--fills-at-open", metavar="SUFFIX",
                        help="with --full-disk: the file system has room until a file whose "
                             "name ends in SUFFIX is opened there, and none from then on")
    parser.add_argument("--absent", action="append", default=[], help="PATH that must not exist")
    parser.add_argument("--codes", nargs=2, metavar=("TABLE", "CODES"),
                        help="the last field of TABLE holds these codes")
    parser.add_argument("--copy-of", nargs=2, metavar=("TABLE", "SOURCE"),
                        help="TABLE holds SOURCE's fields and values, then one more field")
    parser.add_argument("--dump", nargs=2, metavar=("TABLE", "EXPECTED"))
    parser.add_argument("--ldid", nargs=2, metavar=("TABLE", "BYTE"),
                        help="the table's language driver byte")
    parser.add_argument("--content", nargs=2, action="append", default=[],
                        metavar=("PATH", "TEXT"), help="PATH holds exactly TEXT")
    parser.add_argument("--gdal-same", nargs=2, metavar=("TABLE", "SOURCE"),
                        help="GDAL opens TABLE without a warning and reads SOURCE's values")
    parser.add_argument("--oracle", action="store_true",
                        help="the oracle finds the target right (source, target, field and "
                             "code field are the command's arguments, with .dbf added)")
    parser.add_argument("--mkdir-readonly", action="append", default=[])
    parser.add_argument("--readonly", action="append", default=[],
                        help="PATH of a laid-out file to make read-only")
    parser.add_argument("--as-nobody", action="store_true",
                        help="run as user nobody (when root), so that permissions hold")
    parser.add_argument("--files-of-another-user", action="store_true",
                        help="with --as-nobody: the laid-out files stay root's, so that the one "
                             "who runs is not their owner (needs root)")
    parser.add_argument("--file-size-limit", type=int, metavar="BYTES",
                        help="limit the size of files written (SIGXFSZ left at its default)")
    parser.add_argument("--memory-limit", type=int, metavar="BYTES",
                        help="limit the address space")
    parser.add_argument("args", nargs="*", help="strenum's arguments; <empty> for an empty one")
    options = parser.parse_args()
    options.args = ["" if arg == "<empty>" else arg for arg in options.args]
    return options


def reason_to_skip(options):
    """Why the case cannot apply to a Windows program, or None."""
    if options.not_on_windows:
        return options.not_on_windows
    if options.file_size_limit is not None:
        return "Windows has no file-size limit a parent process can set (ulimit -f)"
    if options.memory_limit is not None:
        return NO_WINDOWS_ADDRESS_SPACE_LIMIT
    if any(entry.split("=", 1)[1].startswith("/dev/") for entry in options.link):
        return "Windows has no device that fails every write like /dev/full"
    if options.full_disk:
        return "Wine cannot be run inside the mount namespace that holds a full file system"
    if options.as_nobody or options.owned_by_nobody:
        return ("Wine serves a prefix only to its owner and, run by root, ignores read-only "
                "files and folders")
    return None


def windows_path(workdir, argument):
    """@WORKDIR@ in an argument becomes the case's folder as a Windows path: Wine maps the
    Unix root to drive Z:."""
    return argument.replace("@WORKDIR@", "Z:" + str(workdir.resolve()).replace("/", "\\"))


def lay_out(options, workdir):
    fresh_folder(workdir)
    for path in options.mkdir:
        (workdir / path).mkdir()
    for path in options.mkdir_readonly:
        (workdir / path).mkdir()
    for entry in options.file:
        path, name = entry.split("=", 1)
        (workdir / path).write_bytes(fixtures.build(name))
    for entry in options.link:
        path, target = entry.split("=", 1)
        os.symlink(target, workdir / path)
    for path in options.readonly:
        os.chmod(workdir / path, 0o444)
    for entry in options.hardlink:
        path, existing = entry.split("=", 1)
        os.link(workdir / existing, workdir / path)
    for entry in options.mode:
        path, mode = entry.split("=", 1)
        os.chmod(workdir / path, int(mode, 8))
    for path in options.mkdir_readonly:  # once its files are laid out
        os.chmod(workdir / path, 0o555)
    for path in options.owned_by_nobody:
        nobody = pwd.getpwnam("nobody")
        os.chown(workdir / path, nobody.pw_uid, nobody.pw_gid)
    if options.as_nobody and os.getuid() == 0:
        # The case's folder is nobody's, as a user's own folder is: only the permissions the
        # case sets stand in the way.
        nobody = pwd.getpwnam("nobody")
        os.chown(workdir, nobody.pw_uid, nobody.pw_gid)


def read_kept(path):
    """The bytes of a laid-out file, also of one the case made unreadable to its owner."""
    mode = path.stat().st_mode
    if os.access(path, os.R_OK):
        return path.read_bytes()
    os.chmod(path, mode | 0o400)
    try:
        return path.read_bytes()
    finally:
        os.chmod(path, mode)


def snapshot(workdir, options):
    kept = {}
    for entry in options.file:
        path = entry.split("=", 1)[0]
        if path not in options.may_change:
            kept[path] = read_kept(workdir / path)
    return kept


def check_codes(workdir, table, codes):
    _, fields, records = dbf.read((workdir / table).read_bytes())
    expect(fields[-1][1:] == ("N", 10, 0), f"code field is {fields[-1]}, not N 10 0")
    found = [values[-1] for _, values in records]
    wanted = [code.rjust(10) for code in codes.split()]
    expect(found == wanted, f"codes {found} instead of {wanted}")


def normalised(value, field_type):
    # Text travels up to its first zero byte, without its outer blanks (blanks only: tabs
    # stay), padded again on the right.
    return value.split("\0")[0].strip(" ").ljust(len(value)) if field_type == "C" else value


def check_copy(workdir, table, source):
    _, target_fields, target_records = dbf.read((workdir / table).read_bytes())
    _, source_fields, source_records = dbf.read((workdir / source).read_bytes())
    expect(target_fields[:-1] == source_fields,
           f"fields {target_fields[:-1]} instead of {source_fields}")
    expect(len(target_records) == len(source_records),
           f"{len(target_records)} records instead of {len(source_records)}")
    for index, ((mark, values), (source_mark, source_values)) in enumerate(
            zip(target_records, source_records)):
        wanted = [normalised(value, field[1]) for value, field in zip(source_values, source_fields)]
        expect((mark, values[:-1]) == (source_mark, wanted),
               f"record {index} is {mark!r} {values[:-1]} instead of {source_mark!r} {wanted}")


def check_gdal(workdir, table, source, code_field):
    status, target_features, target_warnings = gdal.read(table, cwd=workdir)
    expect(status == 0, f"GDAL cannot open {table}: {sorted(target_warnings)}")
    _, source_features, source_warnings = gdal.read(source, cwd=workdir)
    added = target_warnings - source_warnings
    expect(not added, f"GDAL warns {sorted(added)} on the target, not on the source")
    expect(len(target_features) == len(source_features), "GDAL reads another feature count")
    for index, (found, wanted) in enumerate(zip(target_features, source_features)):
        found = [line for line in found if not line.startswith(f"{code_field} (")]
        expect(found == wanted, f"GDAL reads feature {index} as {found}, not {wanted}")


def sidecars(workdir, base, extensions):
    """{file name: bytes} of the files beside table `base` with one of `extensions`."""
    return {path.name: path.read_bytes() for path in workdir.iterdir()
            if path.stem.lower() == base.lower() and path.suffix.lower() in extensions}


def check_oracle(workdir, source, target, field, code):
    source, target = pathlib.Path(source).stem, pathlib.Path(target).stem
    cpgs = [sidecars(workdir, name, (".cpg",)) for name in (source, target)]
    memos = sidecars(workdir, source, (".dbt", ".fpt"))
    found = oracle.problems(
        (workdir / f"{source}.dbf").read_bytes(), (workdir / f"{target}.dbf").read_bytes(),
        field.encode(), code.encode(), run_tables.today_stamps(),
        source_cpg=next(iter(cpgs[0].values()), None), target_cpg=next(iter(cpgs[1].values()), None),
        source_memo=next(iter(memos.items()), None),
        target_memos=sidecars(workdir, target, (".dbt", ".fpt")))
    expect(not found, "the oracle finds:\n  " + "\n  ".join(found[:20]))


def limit(options):
    """Runs in the child before strenum starts."""
    if options.file_size_limit is not None:
        resource.setrlimit(resource.RLIMIT_FSIZE, (options.file_size_limit,) * 2)
    if options.memory_limit is not None:
        resource.setrlimit(resource.RLIMIT_AS, (options.memory_limit,) * 2)
    if options.as_nobody and os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)


def mount_small_disk(folder):
    """Mounts a file system of 64 KiB at `folder`, in a mount namespace of this process and
    its children, so that the mount goes away with them."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private = 0x00020000, 0x4000, 0x40000
    if (os.getuid() != 0 or libc.unshare(clone_newns) != 0
            or libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0):
        skip("a full file system needs root")
    folder.mkdir()
    expect(libc.mount(b"tmpfs", str(folder).encode(), b"tmpfs", 0, b"size=64k") == 0,
           f"cannot mount a file system at {folder}")


def fill(filler):
    """Writes to the open descriptor `filler` until the file system has no room left."""
    try:
        while True:
            os.write(filler, bytes(4096))
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise


def mount_full_disk(folder):
    """Mounts a file system with no free space at `folder` (see mount_small_disk)."""
    mount_small_disk(folder)
    filler = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        fill(filler)
    finally:
        os.close(filler)


class FillsAtOpen:
    """A file system at `folder` (see mount_small_disk) that has room until a file whose name
    ends in `suffix` is opened on it, and is full from the moment that open returns: whatever
    a program wrote before found room, whatever it writes after finds none, in whichever
    order it writes its files. fanotify's permission events hold each open on the file
    system until it is allowed here, after the filling (root only, as the mount is)."""

    FAN_CLOEXEC, FAN_NONBLOCK, FAN_CLASS_CONTENT = 0x1, 0x2, 0x4
    FAN_MARK_ADD, FAN_MARK_MOUNT, FAN_OPEN_PERM, FAN_ALLOW = 0x1, 0x10, 0x10000, 0x1
    EVENT = struct.Struct("=IBBHQii")  # struct fanotify_event_metadata

    def __init__(self, folder, suffix):
        mount_small_disk(folder)
        self.suffix = suffix
        self.filled = False
        self.problem = None
        # Opened before the mark: its writes raise no event, and no open of it waits on us.
        self.filler = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT, 0o644)
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64,
                                       ctypes.c_int, ctypes.c_char_p]
        self.events = libc.fanotify_init(
            self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC | self.FAN_NONBLOCK, os.O_RDONLY)
        expect(self.events >= 0, f"fanotify_init: {os.strerror(ctypes.get_errno())}")
        expect(libc.fanotify_mark(self.events, self.FAN_MARK_ADD | self.FAN_MARK_MOUNT,
                                  self.FAN_OPEN_PERM, -100, str(folder).encode()) == 0,
               f"fanotify_mark: {os.strerror(ctypes.get_errno())}")
        self.stop, self.stopping = os.pipe()
        self.thread = threading.Thread(target=self.answer, daemon=True)
        self.thread.start()

    def answer(self):
        try:
            while self.stop not in select.select([self.events, self.stop], [], [])[0]:
                try:
                    data = os.read(self.events, 4096)
                except BlockingIOError:
                    continue
                offset = 0
                while offset < len(data):
                    length, _, _, _, _, fd, _ = self.EVENT.unpack_from(data, offset)
                    offset += length
                    if fd < 0:
                        continue  # no file: the queue overflowed, which holds no open
                    try:
                        if not self.filled and os.readlink(f"/proc/self/fd/{fd}").endswith(
                                self.suffix):
                            fill(self.filler)
                            self.filled = True
                    except OSError as error:
                        self.problem = f"filling the file system: {error}"
                    finally:
                        os.write(self.events, struct.pack("=iI", fd, self.FAN_ALLOW))
                        os.close(fd)
        finally:
            os.close(self.events)  # any open still held is let through

    def close(self):
        os.write(self.stopping, b"x")
        self.thread.join(timeout=60)
        for descriptor in (self.stop, self.stopping, self.filler):
            os.close(descriptor)
        expect(self.problem is None, self.problem)
        expect(self.filled, f"no file ending in {self.suffix} was opened on the file system")


def check_stderr(options, workdir, found):
    if options.stderr is not None:
        wanted = options.stderr + ("\r\n" if options.windows else "\n")
        wanted = windows_path(workdir, wanted) if options.windows else wanted
    elif options.status == 1:
        expect(False, f"a failing case names the line it expects on standard error (--stderr); "
                      f"this run wrote {found!r}")
    else:
        wanted = ""
    expect(found == wanted.encode(), f"standard error {found!r}, wanted {wanted!r}")


def check_nothing_staged(workdir, laid_out=()):
    """No staging folder is left; `laid_out` are the folders the case made itself."""
    made = {pathlib.Path(workdir, path) for path in laid_out}
    for folder, subfolders, _ in os.walk(workdir):
        staged = [name for name in subfolders
                  if name.startswith(".strenum-") and pathlib.Path(folder, name) not in made]
        expect(not staged, f"staged files left in {folder}: {staged}")


def check_last_field(workdir, table, name):
    _, fields, _ = dbf.read((workdir / table).read_bytes())
    expect(fields[-1][0] == name, f"last field named {fields[-1][0]!r}, not {name!r}")


def reachable_by_nobody(options, place):
    """A checkout may lie where only root can enter (root's home folder, mode 700): the case
    then runs in a folder of its own under the system's temporary folder, with a copy of the
    program, so that only the permissions the case sets stand in nobody's way."""
    os.chmod(place, 0o755)
    program = pathlib.Path(place) / "strenum"
    shutil.copy2(options.strenum, program)
    options.strenum = str(program)
    return pathlib.Path(place) / "work"


def main():
    options = parse()
    if options.owned_by_nobody and os.getuid() != 0:
        skip("only root may give a file to another user")
    if options.files_of_another_user and os.getuid() != 0:
        skip("only root may lay out files that another user then runs on")
    if options.windows and reason_to_skip(options):
        skip(reason_to_skip(options))
    if options.as_nobody and os.getuid() == 0:
        with tempfile.TemporaryDirectory(prefix="strenum-nobody-") as place:
            run_case(options, reachable_by_nobody(options, place))
    else:
        run_case(options, pathlib.Path(options.workdir))


def run_case(options, workdir):
    lay_out(options, workdir)
    filling = None
    if options.full_disk and options.fills_at_open:
        filling = FillsAtOpen(workdir / options.full_disk, options.fills_at_open)
    elif options.full_disk:
        mount_full_disk(workdir / options.full_disk)
    before = snapshot(workdir, options)
    wrapper = os.environ.get("STRENUM_WRAPPER", "").split()  # such as valgrind
    emulator = [options.emulator] if options.emulator else []
    arguments = [windows_path(workdir, argument) for argument in options.args]
    environment = dict(os.environ)
    if options.windows:
        # Wine reads the Unix command line and file names in the locale's encoding.
        environment["LC_ALL"] = "C.UTF-8"
    done = run(wrapper + emulator + [options.strenum] + arguments, workdir, timeout=300,
               env=environment, preexec_fn=lambda: limit(options))
    if filling:
        filling.close()
    message = MESSAGES[options.stdout]
    if options.stdout == "version":
        message = f"strenum {options.project_version}\n"
    # A Windows program writes its standard output in text mode: each line ends with CR LF.
    wanted = message.replace("\n", "\r\n" if options.windows else "\n")
    expect(done.stdout == wanted.encode(), f"standard output {done.stdout!r}, wanted {wanted!r}")
    check_stderr(options, workdir, done.stderr)
    expect(done.returncode == options.status, f"exit status {done.returncode}, wanted {options.status}")
    check_nothing_staged(workdir, options.mkdir)
    for path, content in before.items():
        expect(read_kept(workdir / path) == content, f"{path} was changed")
    for path in options.absent:
        expect(not (workdir / path).exists(), f"{path} exists")
    if options.codes:
        check_codes(workdir, *options.codes)
    if options.copy_of:
        check_copy(workdir, *options.copy_of)
    if options.dump:
        table, expected = options.dump
        found = dbf.dump((workdir / table).read_bytes())
        wanted = pathlib.Path(expected).read_text()
        expect(found == wanted, f"{table} dumps as\n{found}\nwanted\n{wanted}")
    if options.ldid:
        table, byte = options.ldid
        facts, _, _ = dbf.read((workdir / table).read_bytes())
        expect(facts["ldid"] == int(byte, 0), f"{table} has language driver {facts['ldid']}")
    for path, text in options.content:
        found = (workdir / path).read_bytes()
        expect(found == text.encode(), f"{path} holds {found!r}, wanted {text!r}")
    if options.gdal_same:
        check_gdal(workdir, *options.gdal_same, options.args[3])
    if options.oracle:
        check_oracle(workdir, *options.args[:4])
    for path, other in options.same_bytes:
        expect((workdir / path).exists(), f"{path} is gone")
        expect((workdir / path).read_bytes() == (workdir / other).read_bytes(),
               f"{path} differs from {other}")
    if options.last_field:
        check_last_field(workdir, *options.last_field)
    print("passed")


if __name__ == "__main__":
    main()
