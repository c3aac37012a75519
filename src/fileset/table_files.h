// Checks on the table files made before the target is created, so that a run that cannot
// succeed leaves every file as it was.
#pragma once

#include <vector>

#include <shapefil.h>

#include "platform/buffered_file.h"

// True when the source can deliver every record its header counts, each long enough for
// the fields it declares: the last record is read, so a truncated file or a header that
// claims more than the file holds is refused before anything is written.
bool SourceIsReadable(DBFHandle source);

// True when creating a table named `targetName`, or renaming one to that name, would
// replace or delete one of `sourceFiles`: the files the source's open really read (see
// FilesOpenedForReading), reached through any spelling, link or extension that the
// library maps to the target's table file or code page file.
bool TargetReplacesSourceFiles(const std::vector<FileIdentity>& sourceFiles,
                               const char* targetName);
