// The source table opened the one way every program opens it: the library's open, the
// header read once, the view of its files, and the checks that it can be read whole, so that
// the same mistake gives the same line in strenum, strenum-apply and strenum-legend.
#pragma once

#include <string>

#include "dbf/table_handle.h"
#include "fileset/source_files.h"

struct OpenedSource {
    DbfPtr table;     // null when the source could not be opened
    SourceView view;  // its files and header facts, worked out once
    // Why it could not be opened, as the line after the program's name: "cannot open
    // src.dbf: Permission denied"; empty when it is open.
    std::string problem;
};

// Opens the source table `name` (with or without its extension) for reading. The record of
// the files the library opens starts afresh here, as the view is made of it. The table is
// refused, closed, when the library cannot open it, its header cannot be read, it cannot
// deliver the records its header counts, or its code page file exists but cannot be read
// (the library would go on without it, and its text be read in another code page).
OpenedSource OpenSource(const std::string& name);
