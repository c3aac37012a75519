// How the tool opens and creates tables: through buffered file access, with the library's
// diagnostics kept off standard error, since the tool's own message is its only report.
#pragma once

#include <cstddef>

#include <shapefil.h>

DBFHandle OpenSourceTable(const char* name);
// Creates the target declaring the same code page as `source`: the same .cpg text, or
// the same language driver byte, or none. It is stamped with today's date as the day of
// its last update.
DBFHandle CreateTargetTable(const char* name, DBFHandle source);
