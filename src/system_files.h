// How file names and file offsets reach the operating system. The tool keeps names in UTF-8;
// on Windows they go to the wide (UTF-16) calls, and offsets to the 64-bit ones.
#pragma once

#include <cstdint>
#include <cstdio>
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

#ifdef _WIN32
// The command line that Windows hands to wmain, in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, const wchar_t* const* argv);
#endif
