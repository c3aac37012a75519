// How the tool opens and creates tables: the library's file access, with its diagnostics
// kept off standard error, since the tool's own message is its only report.
#pragma once

#include <shapefil.h>

DBFHandle OpenSourceTable(const char* name);
DBFHandle CreateTargetTable(const char* name);
