// How file names and file offsets reach the operating system. The tool keeps names in UTF-8;
// on Windows they go to the wide (UTF-16) calls, and offsets to the 64-bit ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// fopen for a UTF-8 name; null when the file cannot be opened or the name not converted.
std::FILE* OpenNamedFile(const char* name, const char* access);

// Moves to `offset` from the file's start, or finds the offset of its end: false on failure.
// Windows' long is 32 bits, so fseek and ftell there would stop at 2 GiB.
bool SeekFile(std::FILE* file, std::uint64_t offset);
bool FindFileEnd(std::FILE* file, std::uint64_t& end);

// The path for a UTF-8 name, for the std::filesystem calls (which take the ANSI code page on
// Windows when given a narrow string).
std::filesystem::path PathOf(const std::string& name);

// Copies the file `from` to `to`, created anew with the permissions any new file gets here
// (not those of `from`). Returns 0, or the error number of the call that failed.
int CopyNamedFile(const std::string& from, const std::string& to);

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

// Makes a new folder from `pattern`, whose last six characters are XXXXXX and are replaced
// by the name made, that only this user can enter (mode 700 on POSIX systems; on Windows a
// new folder takes its parent's access rights). False, with errno set, on failure.
bool MakePrivateFolder(std::string& pattern);

// Renames `from` to `to`, replacing a file of that name. False, with errno set, on failure.
bool ReplaceNamedFile(const std::string& from, const std::string& to);

// The local date and time of `moment`; false when it cannot be had.
bool LocalTime(std::time_t moment, std::tm& local);

#ifdef _WIN32
// The command line that Windows hands to wmain, in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, const wchar_t* const* argv);
#endif
