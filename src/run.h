// One run of strenum: the command line in, one message (or none) and an exit status out.
#pragma once

#include <cstdio>

// Runs strenum on `argv` (the program name first) and prints its message, if any, to
// `out`, and after a failure one line to `err` naming the file or field concerned.
// Returns the exit status: 0 on success (and after --help or --version), 2 after the usage
// text, 1 after any other message.
int RunStrenum(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
