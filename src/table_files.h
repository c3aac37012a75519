// Checks on the table files made before the target is created, so that a run that cannot
// succeed leaves every file as it was.
#pragma once

#include <shapefil.h>

// True when the source can deliver every record its header counts, each long enough for
// the fields it declares: the last record is read, so a truncated file or a header that
// claims more than the file holds is refused before anything is written.
bool SourceIsReadable(DBFHandle source);

// True when creating the target `targetName` would replace or delete a file that the source
// `sourceName` is read from: its table file or its code page file, reached through any
// spelling, link or extension that the library maps to the same file.
bool NameSameTableFiles(const char* sourceName, const char* targetName);
