// The target's set of files: the table, its code page and, for a source that is part of a
// shapefile, its shapes, index, projection and spatial indexes. They are written under
// staged names in a private folder beside the target and renamed into place only when the
// run succeeds, so that a failed run leaves every file as it was.
#pragma once

#include <string>

#include "dbf/target_finish.h"
#include "fileset/replacement.h"
#include "fileset/source_files.h"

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

// When the source is part of a shapefile (a .shp beside it), copies its shapefile's files
// (.shp, .shx, .prj, .qix, .sbn and .sbx), those that exist, into the staged set. Returns
// false, with the file and the reason in `problem`, when one cannot be read or written.
bool CopyShapefileCompanions(const SourceView& source, const StagedTarget& staged,
                             std::string& problem);

// What CopyMemoFile did: the kind of memo file copied, or why the copy failed.
struct MemoCopy {
    MemoCopied copied = MemoCopied::kNone;
    std::string problem;  // the file and the reason when the copy failed; else empty
};

// Copies the memo file that goes with the source's table (none when the table has no memo
// fields and declares none) into the staged set, named after the target with the memo
// file's extension in lower case. The kind copied is none when there is none, and when the
// copy fails, which `problem` then says.
MemoCopy CopyMemoFile(const SourceView& source, const StagedTarget& staged);

// Renames every staged file over the target's name with its extension, the table last, so
// that each name holds the whole old file or the whole new one at every moment. Old files
// the new set does not write but that would pair with the new table are removed (beside a
// staged shapefile, another shapefile's companions; always, a code page or memo file the new
// table lacks; each in every spelling ExistingSpellings finds, and of a file written, its
// upper-case spelling): a shapefile's before the first rename, a code page or memo file
// after the table's, as the old table needs them until then. Returns false, with the file
// and the reason in `problem`, when a final name to write is a folder or read-only or a
// rename fails; every file is then back where it was. Files of the source are never moved,
// whatever their spelling.
bool CommitTarget(StagedTarget& staged, const SourceView& source, std::string& problem);

// Removes the staged files and their folder, and ends the wait of other runs.
void DiscardTarget(StagedTarget& staged);
