// How file names and file offsets reach the operating system. The tool keeps names in UTF-8;
// on Windows they go to the wide (UTF-16) calls, and offsets to the 64-bit ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// fopen for a UTF-8 name; null when the file cannot be opened or the name not converted, or
// when it is a folder (errno EISDIR).
std::FILE* OpenNamedFile(const char* name, const char* access);

// Moves to `offset` from the file's start, or finds the offset of its end: false on failure.
// Windows' long is 32 bits, so fseek and ftell there would stop at 2 GiB.
bool SeekFile(std::FILE* file, std::uint64_t offset);
bool FindFileEnd(std::FILE* file, std::uint64_t& end);

// The path for a UTF-8 name, for the std::filesystem calls (which take the ANSI code page on
// Windows when given a narrow string).
std::filesystem::path PathOf(const std::string& name);

// Whether anything has the name `name`: a file, a folder, or a link, even one to nothing.
bool NameExists(const std::string& name);

// The whole of the file `name` into `content`, which it replaces. False when it cannot be
// read, with the line that says so in `problem`: "cannot read NAME: " and the system's reason
// (a folder's is "Is a directory" on every system), or "out of memory while reading NAME".
bool ReadWholeFile(const std::string& name, std::string& content, std::string& problem);

// Whether `name` is a symbolic link (itself, not what it points to).
bool IsSymbolicLink(const std::string& name);

// Whether `name` leads to a folder, following links as opening it would; a link to a folder
// is one too (IsSymbolicLink tells it apart where the link itself is renamed or removed).
bool IsFolder(const std::string& name);

// A file as the system knows it, whatever name, link or spelling leads to it: device and
// inode, or on Windows volume serial number and file index.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t file;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.file == b.file;
}

// The identity of an open file, or of the file a name leads to (following links, as an
// open does); false when there is none.
bool IdentityOfOpenFile(std::FILE* file, FileIdentity& identity);
bool IdentityOfNamedFile(const std::string& name, FileIdentity& identity);

// What CopyNamedFile returns when the file under the name is not the one expected.
constexpr int kOtherFileUnderName = -1;

// Copies the file `from` to `to`, created anew with the permissions any new file gets here
// (not those of `from`). When `expected` is given, only that file is copied: another one
// renamed over the name since it was seen gives kOtherFileUnderName, and nothing is
// created. Returns 0, or the error number of the call that failed.
int CopyNamedFile(const std::string& from, const std::string& to,
                  const FileIdentity* expected = nullptr);

// True when the names `a` and `b` of one folder (given with the same folder part) are one
// name there: equal, or differing only in the case of letters in a folder that ignores case
// (FAT, exFAT, NTFS, ext4's case-folding folders; always on Windows, for ASCII letters: the
// file index tells one file there in other spellings). Letters beyond ASCII count too (é and
// É, which exFAT folds): a run into É.dbf must not take the name of its source é.dbf. Such a
// folder shows
// itself in a spelling (of the two) that leads to a file although the folder lists no entry
// of exactly that spelling; where each spelling has an inode number of its own (FUSE drivers
// of FAT and exFAT), identities cannot tell. False when the folder cannot be listed.
bool SpellingsOfOneName(const std::string& a, const std::string& b);

// Makes a new folder from `pattern`, whose last six characters are XXXXXX and are replaced
// by the name made, that only this user can enter (mode 700 on POSIX systems; on Windows a
// new folder takes its parent's access rights). False, with errno set, on failure.
bool MakePrivateFolder(std::string& pattern);

// Renames `from` to `to`, replacing a file of that name in one step: `to` never goes missing.
// On Windows the move is written through to the disk before it returns. False on failure.
bool ReplaceNamedFile(const std::string& from, const std::string& to);

// Gives the file `existing` the further name `name` (a hard link; a link itself, not what it
// points to, on POSIX systems). False on failure, as on file systems without hard links.
bool LinkNamedFile(const std::string& existing, const std::string& name);

// Removes a file, a read-only one too (Windows refuses to delete those), or an empty folder.
bool RemoveNamedFile(const std::string& name);
bool RemoveFolder(const std::string& name);

// Writes the file's data, or a folder's entries, through to the disk (fsync; on Windows
// FlushFileBuffers, and nothing for a folder, whose entries MoveFileEx writes through).
bool SyncNamedFile(const std::string& name);
bool SyncFolder(const std::string& name);

// What replacing a file must keep of it: its permissions, owner and group.
struct FileAccess {
    std::uint32_t mode;  // permission bits; on Windows only whether it is read-only
    std::uint64_t owner;
    std::uint64_t group;
    bool ownerMayWrite;  // false for a read-only file (mode without u+w, or the attribute)
};

// The access of the file a name leads to; false when there is none.
bool AccessOfNamedFile(const std::string& name, FileAccess& access);

// Gives the file `name` the permissions of `access`, and its owner and group as far as this
// user may set them (a user who is not root may give a file only a group of their own).
// Windows: nothing; a new file there takes the access rights of its folder.
void KeepAccess(const std::string& name, const FileAccess& access);

// False, with errno set, when this user may not write the existing file `name` (another
// user's file without write access for this one); true when it may or there is no file.
// Windows: true; the read-only attribute is the owner's refusal and FileAccess tells it.
bool MayWriteNamedFile(const std::string& name);

// True when another program holds the file open so that it cannot be renamed over (Windows
// without sharing; FailureReason then says so). Always false on POSIX systems.
bool IsNamedFileInUse(const std::string& name);

// Hides a folder from the file manager (Windows' hidden attribute); POSIX: its name's dot.
void HideFolder(const std::string& name);

// What LockFolder returns for a folder on a file system that refuses locks on folders: the
// run goes on without one, as copying and moving by hand would; nothing is held, and
// UnlockFolder takes it.
constexpr std::intptr_t kFolderWithoutLocks = -2;

// Waits until no other program holds the lock of the folder `folder`, then holds it until
// UnlockFolder or the end of the process; when the wait has lasted a second, calls
// `onLongWait` once (and waits on, as long as the other program holds the lock). A lock
// that this process holds already through a descriptor it inherited (`flock . strenum ...`,
// whose flock waits for the run to end) would be waited for in vain: -1 with errno EDEADLK,
// at once. Returns a handle, kFolderWithoutLocks, or -1 with errno set when the folder
// cannot be locked (this user may not read it).
std::intptr_t LockFolder(const std::string& folder, const std::function<void()>& onLongWait);
void UnlockFolder(std::intptr_t lock);

// The reason the last failed call of this file gave, in words: strerror of errno, or on
// Windows the text for the system's error code (such as "in use by another program").
std::string FailureReason();
// The words for an error number.
std::string ReasonOfError(int error);

// The local date and time of `moment`; false when it cannot be had.
bool LocalTime(std::time_t moment, std::tm& local);

#ifdef _WIN32
// The command line that Windows hands to wmain, in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, const wchar_t* const* argv);
#endif
