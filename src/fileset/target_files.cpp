#include "fileset/target_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fileset/file_roles.h"
#include "fileset/names.h"
#include "fileset/replacement.h"
#include "platform/ascii_case.h"
#include "platform/system_files.h"

namespace {

// No dot: the library would take what follows one for the extension.
constexpr const char* kStagedStem = "target";

std::string Reason(int error) { return ReasonOfError(error); }

// Copies a file of the source's set, only if it is still the one found beside the table when
// the source opened: another run may have renamed a new one over its name since (while this
// one waited for the target folder's lock), and the target would pair this table with
// another table's shapes or memo texts. The table under its name must still be the one
// opened as well: such a run renames its table last, so a run that opened the old table amid
// its renames saw that run's new shapes beside it. False with the reason in `why`.
bool CopySourceFile(const SourceView& source, const SourceFile& file, const std::string& to,
                    std::string& why) {
    const int error = CopyNamedFile(file.name, to, &file.identity);
    if (error != 0) {
        why = error == kOtherFileUnderName ? "it was replaced during the run" : Reason(error);
        return false;
    }
    const SourceFile* table = FindSourceFile(source, ".dbf");
    FileIdentity named{};
    if (table != nullptr && table->opened &&
        !(IdentityOfNamedFile(table->name, named) && named == table->identity)) {
        why = table->name + " was replaced during the run";
        return false;
    }
    return true;
}

template <typename List, typename Item>
bool Holds(const List& list, const Item& item) {
    return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

bool IsOneOf(const std::string& name, const std::vector<FileIdentity>& files) {
    FileIdentity identity{};
    return IdentityOfNamedFile(name, identity) && Holds(files, identity);
}

// True when `name` is, in its folder, one of the names in `names` (another spelling of it
// where the folder ignores case).
bool HoldsSpellingOf(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&name](const std::string& held) { return SpellingsOfOneName(held, name); });
}

// A stale spelling that is, in a folder that ignores case, the very name a new file takes:
// moving it aside would take the new file away, or leave that name missing for a moment.
bool IsWrittenName(const std::string& name, const std::string& finalBase,
                   const std::vector<std::string>& written) {
    return std::any_of(written.begin(), written.end(), [&](const std::string& extension) {
        return SpellingsOfOneName(finalBase + extension, name);
    });
}

// The files under the final names that the new set does not write but makes stale, each
// once; never one of the source's. Those read with the table (its code page and memo file)
// go to `afterTable`: the old table needs them until the new one takes its name. The others
// (another shapefile's shapes and indexes) go to `beforeAll`, so that no new shape is ever
// read with an old index or projection.
void FindStaleFiles(const StagedTarget& staged, const SourceView& source,
                    const std::vector<std::string>& written, std::vector<std::string>& beforeAll,
                    std::vector<std::string>& afterTable) {
    bool shapefile = false;  // the new set is a shapefile
    for (const std::string& extension : written) {
        FileRole role = FileRole::kTable;
        shapefile =
            shapefile || (RoleOfExtension(extension.c_str(), role) && role == FileRole::kShapes);
    }
    std::vector<FileIdentity> sourceFiles;
    for (const SourceFile& file : source.files) sourceFiles.push_back(file.identity);
    for (const TableFileKind& kind : kTableFileKinds) {
        const std::string extension = kind.extension;
        // Beside a table on its own, an old shapefile's files stay: the table may be meant to
        // go with them.
        const bool kept = !Holds(written, extension) && !shapefile && IsShapefilePart(kind.role);
        if (kept) continue;
        std::vector<std::string>& old = IsReadWithTable(kind.role) ? afterTable : beforeAll;
        // A file written takes its lower-case name, which readers take before any other
        // spelling: of the others, only the upper-case one goes, which some readers fall back
        // on. Of a file not written, every spelling a reader of the new table would take goes.
        const bool replaced = Holds(written, extension);
        const std::string upperCase = staged.finalBase + AsciiUpperCase(extension);
        for (const std::string& name : ExistingSpellings(staged.finalBase, extension)) {
            if (replaced && name != upperCase) continue;
            // A name that is one of the source's files stays where it is.
            if (!HoldsSpellingOf(beforeAll, name) && !HoldsSpellingOf(afterTable, name) &&
                !IsOneOf(name, sourceFiles) && !IsWrittenName(name, staged.finalBase, written)) {
                old.push_back(name);
            }
        }
    }
}

}  // namespace

std::string StagedPath(const StagedTarget& staged, const char* extension) {
    return staged.replacement.folder + "/" + kStagedStem + extension;
}

std::string FinalTablePath(const StagedTarget& staged) { return staged.finalBase + ".dbf"; }

bool StageTarget(const std::string& targetName, StagedTarget& staged, std::string& problem) {
    staged.finalBase = TableBaseName(targetName);
    const std::string table = FinalTablePath(staged);
    // A read-only table is refused before anything is written, as creating it would be.
    if (!MayReplace(table, problem)) return false;
    if (!BeginReplacement(FolderOf(staged.finalBase), table + " is left as it was",
                          staged.replacement, problem)) {
        problem = "cannot create " + table + ": " + problem;
        return false;
    }
    for (const TableFileKind& kind : kTableFileKinds) {
        StageFile(staged.replacement, kStagedStem + std::string(kind.extension));
    }
    return true;
}

bool CopyShapefileCompanions(const SourceView& source, const StagedTarget& staged,
                             std::string& problem) {
    if (!source.shapefile) return true;  // a table on its own
    for (const SourceFile& file : source.files) {
        if (!IsShapefilePart(file.role)) continue;
        std::string why;
        if (!CopySourceFile(source, file, StagedPath(staged, file.extension.c_str()), why)) {
            problem = "cannot copy " + file.name + " to " + staged.finalBase + file.extension +
                      ": " + why;
            return false;
        }
    }
    return true;
}

MemoCopy CopyMemoFile(const SourceView& source, const StagedTarget& staged) {
    const SourceFile* memo = nullptr;
    for (const SourceFile& file : source.files) {
        if (IsMemoFile(file.role) && file.name == source.memo) memo = &file;
    }
    if (memo == nullptr) return {};
    std::string why;
    if (!CopySourceFile(source, *memo, StagedPath(staged, memo->extension.c_str()), why)) {
        return {MemoCopied::kNone, "cannot copy " + memo->name + ": " + why};
    }
    return {memo->role == FileRole::kFoxProMemo ? MemoCopied::kFoxPro : MemoCopied::kDbase, {}};
}

bool CommitTarget(StagedTarget& staged, const SourceView& source, std::string& problem) {
    std::vector<std::string> written;  // extensions of the new set, the table last
    std::vector<FileMove> moves;
    for (const TableFileKind& kind : kTableFileKinds) {
        const char* extension = kind.extension;
        if (!NameExists(StagedPath(staged, extension))) continue;
        written.emplace_back(extension);
        moves.push_back({StagedPath(staged, extension), staged.finalBase + extension});
    }
    // Old files that would pair with the new table go: another shapefile's companions, a
    // code page or memo file the new table does not have, and the upper-case spellings
    // readers fall back on.
    std::vector<std::string> staleFirst;
    std::vector<std::string> staleLast;
    FindStaleFiles(staged, source, written, staleFirst, staleLast);
    return CommitReplacement(staged.replacement, moves, staleFirst, staleLast, problem);
}

void DiscardTarget(StagedTarget& staged) { EndReplacement(staged.replacement); }
