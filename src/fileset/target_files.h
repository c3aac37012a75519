// The target's set of files: the table, its code page and, for a source that is part of a
// shapefile, its shapes, index, projection and spatial indexes. They are written under
// staged names in a private folder beside the target and renamed into place only when the
// run succeeds, so that a failed run leaves every file as it was.
#pragma once

#include <string>

#include "fileset/replacement.h"

// The library's naming rule: whatever follows the last dot of the last path component is
// the extension, and it is replaced by the table's (or code page's) own.
std::string TableBaseName(const std::string& name);

// The table file the library reads for `name`: base.dbf, or base.DBF when only that exists.
std::string SourceTableFile(const std::string& name);

// The target of one run: where its files are staged and where they go on success.
struct StagedTarget {
    Replacement replacement;  // the private folder (mode 700) in the target's folder
    std::string finalBase;    // the target's base name, as the library maps it
};

// The path a staged file with extension `extension` (".dbf", ".shp", ...) has. The staged
// base name holds no dot, so the library takes no part of it for an extension.
std::string StagedPath(const StagedTarget& staged, const char* extension);

// The file the target's table finally becomes: its base name with ".dbf".
std::string FinalTablePath(const StagedTarget& staged);

// Waits until no other run writes into the target's folder, then makes the private folder
// beside `targetName`. Returns false, with the reason in `problem`, when it cannot be made
// (a missing folder, no permission) or the target's table is read-only.
bool StageTarget(const std::string& targetName, StagedTarget& staged, std::string& problem);

// True when a file that the target's set would replace, under the final names, is one of
// the shapefile or memo files beside the source `sourceName`, through any spelling or link.
bool TargetReplacesSourceCompanion(const std::string& sourceName, const std::string& targetName);

// When the source is part of a shapefile (a .shp beside it), copies its .shp, .shx, .prj,
// .qix, .sbn and .sbx, those that exist, into the staged set. Returns false, with the file
// and the reason in `problem`, when one cannot be read or written.
bool CopyShapefileCompanions(const std::string& sourceName, const StagedTarget& staged,
                             std::string& problem);

// Renames every staged file over the target's name with its extension, the table last, so
// that each name holds the whole old file or the whole new one at every moment. Old files
// the new set does not write but that would pair with the new table are removed (beside a
// staged shapefile, another shapefile's companions; always, a code page or memo file the new
// table lacks; upper-case spellings of all these). Returns false, with the file and the
// reason in `problem`, when a final name to write is a folder or read-only or a rename
// fails; every file is then back where it was. Files of the source `sourceName` are never
// moved, whatever their spelling.
bool CommitTarget(StagedTarget& staged, const std::string& sourceName, std::string& problem);

// Removes the staged files and their folder, and ends the wait of other runs.
void DiscardTarget(StagedTarget& staged);
