// The names of a table's files: the library's naming rule (a base name and an extension per
// file), and which existing file is the table's file of an extension, in whatever letter
// case it is spelled. The source's view, the target's stale files, strenum-legend and
// strenum-apply all ask here, so that they agree on which file goes with a table.
#pragma once

#include <string>
#include <vector>

// The library's naming rule: whatever follows the last dot of the last path component is
// the extension, and it is replaced by the table's (or code page's) own. A name without an
// extension is the base name itself.
std::string TableBaseName(const std::string& name);

// The table file the library reads for `name`: base.dbf, or base.DBF when only that exists
// (or any other spelling of it, which the library does not read and messages then name).
std::string SourceTableFile(const std::string& name);

// The regular files (or links to them) that are base + extension, in the order they are
// taken: that spelling (extensions are given in lower case), as the library and shapefile
// readers look for it first, then the extension in upper case, then any other spelling that
// differs only in the case of ASCII letters (MEMO.DBT beside memo.dbf, from DOS), in the
// folder's order, unless a table of that other spelling's own base lies beside it (SRC.shp
// beside SRC.dbf, where names differ in case: that table's file). A folder of such a name is
// no table's file and is never among them. In a folder that ignores case, one file may come
// under several of these spellings.
std::vector<std::string> ExistingSpellings(const std::string& base, const std::string& extension);

// The first of ExistingSpellings: the file that goes with the table; empty when none does.
std::string ExistingTableFile(const std::string& base, const std::string& extension);
