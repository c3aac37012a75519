// The start of each program: the command line as the file calls take it (UTF-8), and the
// signals a run reports or cleans up after, before the run itself.
#pragma once

#include <cstdio>

// One run from the command line to an exit status, its messages to `out` and `err`.
using ProgramRun = int (*)(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// Prepares the process and calls `run` with standard output and error. `program` begins the
// line an interruption prints.
int StartProgram(const char* program, int argc, const char* const* argv, ProgramRun run);

#ifdef _WIN32
// Windows passes the command line in UTF-16; narrow arguments would lose every character
// outside the ANSI code page, so the names go on in UTF-8.
int StartProgram(const char* program, int argc, const wchar_t* const* argv, ProgramRun run);
#endif
