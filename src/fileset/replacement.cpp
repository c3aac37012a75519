#include "fileset/replacement.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/interrupts.h"
#include "platform/system_files.h"

namespace {

namespace fs = std::filesystem;

// Old files are kept under these names in the staging folder until the new ones are in
// place, so that a failure can put them back.
constexpr const char* kAsideStem = "/old-";
// The old files that new ones replace are kept under these names (in the staging folder).
constexpr const char* kKeptStem = "kept-";

// One step of a commit, so that it can be undone.
struct Step {
    std::string finalName;
    std::string aside;   // the old file's name in the staging folder, or empty
    std::string staged;  // the new file's staged name, or empty for a stale name
    bool kept = true;    // false: an old file was replaced with no copy to bring back
};

std::string Aside(const Replacement& replacement, size_t index) {
    return replacement.folder + kAsideStem + std::to_string(index);
}

// Puts every final name back as it was, the last step first.
void Undo(const std::vector<Step>& done) {
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
        if (!step->kept) continue;  // the new file stays: better than no file at all
        if (!step->staged.empty() && step->aside.empty()) {
            ReplaceNamedFile(step->finalName, step->staged);  // there was no old file
        } else if (!step->aside.empty()) {
            ReplaceNamedFile(step->aside, step->finalName);
        }
    }
}

bool Fail(std::string& problem, const std::string& what) {
    problem = what + ": " + FailureReason();
    return false;
}

// Moves a stale name aside; it comes back on Undo. A folder of that name is no file of the
// set and stays where it is: moved into the staging folder, it would go with everything in
// it when that folder is removed. A link to a folder is moved as the link it is.
bool MoveAside(const Replacement& replacement, const std::string& name, std::vector<Step>& done,
               std::string& problem) {
    if (IsFolder(name) && !IsSymbolicLink(name)) return true;
    const std::string aside = Aside(replacement, done.size());
    if (!ReplaceNamedFile(name, aside)) {
        // Gone already (a spelling whose file another spelling's move took, which the kernel
        // found a moment longer): there is nothing left to move.
        if (errno == ENOENT && NameExists(replacement.folder)) return true;
        return Fail(problem, "cannot remove " + name);
    }
    done.push_back({name, aside, {}});
    return true;
}

// Copies `name` to `copy` with its mode, owner and group (as far as this user may set them),
// so that the copy can take its place again.
bool CopyWithAccess(const std::string& name, const std::string& copy) {
    if (CopyNamedFile(name, copy) != 0) return false;
    FileAccess access{};
    if (AccessOfNamedFile(name, access)) KeepAccess(copy, access);
    return true;
}

// The old file under a final name, kept aside before the renames begin.
struct OldFile {
    bool exists = false;
    std::string aside;  // its second name in the staging folder, or empty when none was made
};

// Gives each old file a second name in the staging folder (a hard link), or where no link
// can be made (FAT and exFAT drives, some network shares) a copy, so that it can come back
// on failure. Done before interruptions are held: a copy takes as long as the file is large,
// and an interruption until the first rename must leave the old files as they are. Where
// neither can be made (another user's file this user may not read, under protected links)
// the new file replaces it all the same: that old file cannot come back. The second names
// are staged files, removed with the staging folder, by an interruption too.
std::vector<OldFile> KeepOldFiles(Replacement& replacement, const std::vector<FileMove>& moves) {
    std::vector<OldFile> old(moves.size());
    for (size_t index = 0; index < moves.size(); ++index) {
        const std::string& finalName = moves[index].finalName;
        old[index].exists = NameExists(finalName);
        if (!old[index].exists) continue;
        const std::string aside = StageFile(replacement, kKeptStem + std::to_string(index));
        if (LinkNamedFile(finalName, aside) || CopyWithAccess(finalName, aside)) {
            old[index].aside = aside;
        } else {
            RemoveNamedFile(aside);  // what a failed copy left
        }
    }
    return old;
}

// Renames the staged file over its final name, which never goes missing; `old` is what
// KeepOldFiles kept of the file it replaces.
bool MoveIn(const FileMove& move, const OldFile& old, std::vector<Step>& done,
            std::string& problem) {
    const bool kept = !old.exists || !old.aside.empty();
    if (!ReplaceNamedFile(move.staged, move.finalName)) {
        return Fail(problem, "cannot replace " + move.finalName);
    }
    done.push_back({move.finalName, old.aside, move.staged, kept});
    return true;
}

// Syncs each staged file and gives it the access of the file it replaces.
bool PrepareStaged(const std::vector<FileMove>& moves, std::string& problem) {
    for (const FileMove& move : moves) {
        if (!SyncNamedFile(move.staged)) return Fail(problem, "cannot write " + move.finalName);
        // A link has no access of its own to keep, and the file it points to is not replaced.
        FileAccess access{};
        if (!IsSymbolicLink(move.finalName) && AccessOfNamedFile(move.finalName, access)) {
            KeepAccess(move.staged, access);
        }
    }
    return true;
}

void RemoveAsides(const Replacement& replacement, size_t count) {
    for (size_t index = 0; index < count; ++index) RemoveNamedFile(Aside(replacement, index));
}

}  // namespace

std::string FolderOf(const std::string& name) {
    std::string parent = PathOf(name).parent_path().u8string();
    if (parent.empty()) return ".";
    // "D:" alone is the current folder of drive D, which a path built on it would leave.
    if (parent.size() == 2 && parent[1] == ':') return parent + ".";
    return parent;
}

bool BeginReplacement(const std::string& destination, const std::string& interruptLine,
                      Replacement& replacement, std::string& problem) {
    replacement.destination = destination;
    replacement.interruptLine = interruptLine;
    // Without the lock another run could mix its files with these: no run goes on unlocked
    // where the folder has locks; a folder it may not read (and so not lock) stops it.
    replacement.lock = LockFolder(destination, replacement.onLockWait);
    if (replacement.lock == -1) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        if (errno == EDEADLK) {
            problem = "the program that started this run holds the lock of the folder " +
                      destination +
                      " and waits for the run to end; lock a file instead (flock FILE ...)";
        } else {
            problem = missing
                          ? FailureReason()
                          : "its folder " + destination + " cannot be locked: " + FailureReason();
        }
        return false;
    }
    // A folder of a new name that no other user can enter: nobody can place a file or a
    // link under the names the library then opens.
    // An interruption waits until the new folder is noted for removal: one that came between
    // its making and the note would leave it behind.
    std::string pattern = destination + "/.strenum-XXXXXX";
    HoldInterrupts();
    const bool made = MakePrivateFolder(pattern);
    const int error = errno;
    if (made) OnInterruptRemove({}, pattern, interruptLine);
    ResumeInterrupts();
    if (!made) {
        problem = ReasonOfError(error);
        UnlockFolder(replacement.lock);
        replacement.lock = -1;
        return false;
    }
    HideFolder(pattern);
    replacement.folder = pattern;
    return true;
}

std::string StageFile(Replacement& replacement, const std::string& fileName) {
    replacement.staged.push_back(replacement.folder + "/" + fileName);
    OnInterruptRemove(replacement.staged, replacement.folder, replacement.interruptLine);
    return replacement.staged.back();
}

bool MayReplace(const std::string& finalName, std::string& problem) {
    // A link in the target's place is replaced by the new file, and the file (or folder) it
    // points to stays as it is: that file's access does not stand in the way.
    if (IsSymbolicLink(finalName)) return true;
    if (IsFolder(finalName)) {
        problem = "cannot replace " + finalName + ": " + ReasonOfError(EISDIR);
        return false;
    }
    if (IsNamedFileInUse(finalName)) {
        problem = "cannot replace " + finalName + ": " + FailureReason();
        return false;
    }
    FileAccess access{};
    if (AccessOfNamedFile(finalName, access) && !access.ownerMayWrite) {
        problem = "cannot replace " + finalName + ": the file is read-only";
        return false;
    }
    // The folder may let this user rename over a file that the user may not write (another
    // user's 644 file in a shared folder): that file is refused, as opening it would be.
    if (!MayWriteNamedFile(finalName)) {
        problem = "cannot replace " + finalName + ": " + FailureReason();
        return false;
    }
    return true;
}

bool CommitReplacement(Replacement& replacement, const std::vector<FileMove>& moves,
                       const std::vector<std::string>& staleFirst,
                       const std::vector<std::string>& staleLast, std::string& problem) {
    for (const FileMove& move : moves) {
        if (!MayReplace(move.finalName, problem)) return false;
    }
    if (!PrepareStaged(moves, problem)) return false;
    const std::vector<OldFile> old = KeepOldFiles(replacement, moves);
    HoldInterrupts();
    std::vector<Step> done;
    bool moved = true;
    for (const std::string& name : staleFirst) {
        moved = moved && (!NameExists(name) || MoveAside(replacement, name, done, problem));
    }
    for (size_t index = 0; index < moves.size(); ++index) {
        moved = moved && MoveIn(moves[index], old[index], done, problem);
    }
    for (const std::string& name : staleLast) {
        moved = moved && (!NameExists(name) || MoveAside(replacement, name, done, problem));
    }
    if (!moved) Undo(done);
    // The renames themselves reach the disk; a file system that cannot sync a folder
    // (some network ones) has its own order, and the files are in place either way.
    SyncFolder(replacement.destination);
    RemoveAsides(replacement, done.size());
    replacement.committed = moved;
    if (moved) {
        // The old files' second names are of no more use once the new ones are in place; an
        // interruption from here on still removes what is left of the staging folder.
        for (const OldFile& file : old) {
            if (!file.aside.empty()) RemoveNamedFile(file.aside);
        }
        OnInterruptRemove(replacement.staged, replacement.folder, replacement.committedLine);
    }
    ResumeInterrupts();
    return moved;
}

void EndReplacement(Replacement& replacement) {
    if (!replacement.folder.empty()) {
        for (const std::string& file : replacement.staged) RemoveNamedFile(file);
        std::error_code error;
        fs::remove_all(PathOf(replacement.folder), error);
        if (NameExists(replacement.folder)) {  // Windows: a read-only file blocks its folder
            for (const auto& entry : fs::directory_iterator(PathOf(replacement.folder), error)) {
                RemoveNamedFile(entry.path().u8string());
            }
            RemoveFolder(replacement.folder);
        }
        // Until the process ends, an interruption still says where the files stand.
        OnInterruptRemove({}, {}, replacement.committed ? replacement.committedLine : "");
        replacement.folder.clear();
    }
    UnlockFolder(replacement.lock);
    replacement.lock = -1;
}
