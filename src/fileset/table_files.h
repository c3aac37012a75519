// Checks on the table files made before the target is created, so that a run that cannot
// succeed leaves every file as it was.
#pragma once

#include <shapefil.h>

#include "dbf/table_header.h"

// True when the source can deliver every record its header counts, each long enough for
// the fields it declares: the last record is read, so a truncated file or a header that
// claims more than the file holds is refused before anything is written.
// `header` holds the facts of the source's header, read once.
bool SourceIsReadable(DBFHandle source, const HeaderFacts& header);
bool SourceIsReadable(DBFHandle source);
