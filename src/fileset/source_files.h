// The source's set of files, worked out once, right after the library opened the source:
// the files it really opened (table, code page), the memo file and the shapefile's files in
// whatever letter case they exist, their identities, and the header's facts. Every check,
// copy, message and the commit ask this view.
#pragma once

#include <string>
#include <vector>

#include <shapefil.h>

#include "dbf/table_header.h"
#include "fileset/file_roles.h"
#include "platform/system_files.h"

struct SourceFile {
    FileRole role;
    std::string extension;  // the set's lower-case extension it stands for, such as ".shp"
    std::string name;       // as it exists
    FileIdentity identity;
    bool opened;  // the library opened it (the table, its code page)
};

struct SourceView {
    std::string table;  // the table file, as the library opened it
    HeaderFacts header;
    std::vector<SourceFile> files;  // the table first
    std::string memo;               // the memo file that goes with the table, or empty
    bool shapefile = false;         // a .shp lies beside the table
};

// Works out the view of the source `sourceName` that the library has just opened as
// `source`. False when the header cannot be read.
bool ViewSourceFiles(DBFHandle source, const std::string& sourceName, SourceView& view);

// The file of a role (the first of the memo files, the shapefile's parts), or null.
const SourceFile* FindSourceFile(const SourceView& view, const std::string& extension);

// Why the library could not open the source `sourceName`: the table file it names and the
// reason, from the failed opens (no permission) or, when the file opened, its contents.
std::string WhySourceNotOpened(const std::string& sourceName);

// Why the code page file beside the source could not be read, as "src.cpg: reason", or
// empty when the library read one or none is there. The library goes on without a code page
// it cannot open; the target would then lack it, and its text be read in another one.
std::string WhyCodePageNotRead(const SourceView& view);

// False, with the reason in `problem`, when a file the library opened of the source (its
// table, its code page) is no longer the one under its name: another run that writes into
// the source's folder may have renamed its new files over them while this one waited for
// the lock, and the table would then go with another table's code page.
bool SourceStillInPlace(const SourceView& view, std::string& problem);

// True when `a` and `b` are one name in one folder (reached by any path), so that renaming
// over `b` would take the name `a` from its file. In a folder that ignores case (always on
// Windows), also when they differ only in case.
bool IsSameName(const std::string& a, const std::string& b);

// True when writing the target `targetName` would replace or delete one of the source's
// files: its table or code page, as the library read them, reached through any spelling,
// link or extension that the library maps to the target's table file; or a name of the
// source's own, which the target's set would rename over (a link elsewhere is replaced, and
// the file it points to stays).
bool TargetTouchesSource(const SourceView& view, const std::string& targetName);
