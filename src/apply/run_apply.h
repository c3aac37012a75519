// One run of strenum-apply: strenum's coded copy, with each value's code taken from a legend
// that strenum-legend wrote (new values get the next codes), and the legend updated after.
#pragma once

#include <cstdio>

// Runs strenum-apply on `argv` (the program name first): the target is written as strenum
// writes it, with strenum's messages on `out`; the legend is read before and replaced after
// the target. After a failure, one line on `err` names the file or field (a legend that is
// not one: its line). Returns 0 on success (and after --help or --version), 2 after the
// usage text, 1 after any other failure; a failure before the target is in place leaves
// every file as it was.
int RunApply(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
