// Replacing files safely, for any set of files that must change together: they are written
// under staged names in a private folder beside their final names, synced, given the old
// files' access, and renamed over the old names only when all are complete. At every moment
// each final name holds its whole old file or its whole new one. Runs into one folder wait
// for each other; an interruption removes the staged files and leaves the old ones alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Replacement {
    std::string destination;          // the folder the files go to
    std::string folder;               // the private staging folder inside it
    std::vector<std::string> staged;  // the staged files made so far
    std::intptr_t lock = -1;
    std::string interruptLine;  // what an interruption says of the final files
    // Called once when another program has held the destination's lock for a second, so that
    // a run that waits says what for; may be empty.
    std::function<void()> onLockWait;
    bool committed = false;  // the new files are in place
    // What an interruption says once they are: a program with more files to write after
    // these says which are left as they were.
    std::string committedLine = "the new files were already in place";
};

// The folder a file named `name` lies in, as a name the file calls take: "." for a bare
// name, and "D:." for a drive-relative name such as D:out (the current folder of drive D,
// not its root).
std::string FolderOf(const std::string& name);

// Waits for the lock of `destination`, then makes the private staging folder there (mode
// 700; hidden on Windows). `interruptLine` is what an interruption before the commit says,
// such as "out.dbf is left as it was". False, with the reason in `problem`, when the folder
// cannot be locked (this user may not read it: a drop folder of mode 333 or 733; a file
// system without locks) or the private folder cannot be made.
bool BeginReplacement(const std::string& destination, const std::string& interruptLine,
                      Replacement& replacement, std::string& problem);

// The path of a staged file named `fileName` (no folder), noted so that an interruption or
// EndReplacement removes it.
std::string StageFile(Replacement& replacement, const std::string& fileName);

// False, with the reason in `problem`, when `finalName` cannot take a new file: a folder, or
// a file that its owner may not write (read-only), or one this user may not write, which is
// refused rather than replaced. A symbolic link is replaced itself, whatever it points to.
bool MayReplace(const std::string& finalName, std::string& problem);

struct FileMove {
    std::string staged;     // a path from StageFile
    std::string finalName;  // where it goes
};

// Renames each staged file over its final name, in order (put the main file last). Old
// files that must not stay beside the new ones are moved aside: `staleFirst` before the
// first rename, `staleLast` after the last (those the old main file needs as long as it is
// in place, such as its code page); a folder under a stale name is left alone. Each staged
// file is synced first and takes the access of the file it replaces; the folder is synced
// after. When a step fails, every final name
// gets its old file back (but an old file that could be neither linked nor copied aside,
// which the new one replaced directly) and `problem` names the user's file and the reason.
// The old files are linked or copied aside first; interruptions then wait from the first
// rename until it is done.
bool CommitReplacement(Replacement& replacement, const std::vector<FileMove>& moves,
                       const std::vector<std::string>& staleFirst,
                       const std::vector<std::string>& staleLast, std::string& problem);
inline bool CommitReplacement(Replacement& replacement, const std::vector<FileMove>& moves,
                              const std::vector<std::string>& stale, std::string& problem) {
    return CommitReplacement(replacement, moves, stale, {}, problem);
}

// Removes the staging folder and what is left in it, and releases the lock.
void EndReplacement(Replacement& replacement);
