// One run of strenum-legend: the command line in; the legend (on standard output or into
// files) and an exit status out.
#pragma once

#include <cstdio>

// Runs strenum-legend on `argv` (the program name first). Writes the legend as CSV to `out`
// when no output is named; after a failure, one line on `err` naming the file or field.
// Returns 0 on success (and after --help or --version), 2 after the usage text, 1 after any
// other failure, which leaves every file as it was.
int RunLegend(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
