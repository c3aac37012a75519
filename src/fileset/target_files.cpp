#include "fileset/target_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "fileset/replacement.h"
#include "platform/system_files.h"

namespace {

namespace fs = std::filesystem;

// Every file a target may consist of. The table library writes the table and its code
// page; the shapefile's files are copied from the source; a memo file (.dbt, .fpt) may be
// written beside the staged table too, and travels with the rest.
constexpr const char* kSetExtensions[] = {".cpg", ".shp", ".shx", ".prj", ".qix",
                                          ".sbn", ".sbx", ".dbt", ".fpt", ".dbf"};
// The files of a shapefile besides its table, as copied from a source that has a .shp.
constexpr const char* kShapefileExtensions[] = {".shp", ".shx", ".prj", ".qix", ".sbn", ".sbx"};
// Files beside the source that the target must never replace, besides its table and .cpg.
constexpr const char* kSourceCompanionExtensions[] = {".cpg", ".shp", ".shx", ".prj", ".qix",
                                                      ".sbn", ".sbx", ".dbt", ".fpt"};
// No dot: the library would take what follows one for the extension.
constexpr const char* kStagedStem = "target";

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(PathOf(path), error));
}

// The spelling of base + extension that exists, lower case first, as the library and
// shapefile readers look for them, then any other letter case; empty when none does.
std::string ExistingCompanion(const std::string& base, const char* extension) {
    std::string lower = base + extension;
    std::error_code error;
    if (fs::exists(PathOf(lower), error)) return lower;
    std::string upper = lower;
    for (size_t i = base.size(); i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    return fs::exists(PathOf(upper), error) ? upper : ExistingSpelling(base, extension);
}

std::string Reason(int error) { return ReasonOfError(error); }

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(PathOf(path), error));
}

template <typename List, typename Item>
bool Holds(const List& list, const Item& item) {
    return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The files of the source's set, under either spelling: none of them is ever moved.
std::vector<FileIdentity> SourceFiles(const std::string& sourceName) {
    const std::string base = TableBaseName(sourceName);
    std::vector<FileIdentity> files;
    for (const char* extension : kSetExtensions) {
        for (const std::string& spelling : {std::string(extension), UpperCase(extension)}) {
            FileIdentity identity{};
            if (IdentityOfNamedFile(base + spelling, identity)) files.push_back(identity);
        }
    }
    return files;
}

bool IsOneOf(const std::string& name, const std::vector<FileIdentity>& files) {
    FileIdentity identity{};
    return IdentityOfNamedFile(name, identity) && Holds(files, identity);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return UpperCase(a) == UpperCase(b);
}

// True when `a` and `b` are one name in one folder (reached by any path), so that renaming
// over `b` would take the name `a` from its file. Windows compares names without case.
bool IsSameName(const std::string& a, const std::string& b) {
    const fs::path pathA = PathOf(a);
    const fs::path pathB = PathOf(b);
#ifdef _WIN32
    if (!SameNameIgnoringCase(pathA.filename().u8string(), pathB.filename().u8string()))
        return false;
#else
    if (pathA.filename() != pathB.filename()) return false;
#endif
    FileIdentity folderA{};
    FileIdentity folderB{};
    return IdentityOfNamedFile(FolderOf(a), folderA) && IdentityOfNamedFile(FolderOf(b), folderB) &&
           folderA == folderB;
}

// A stale spelling that is, on a file system that ignores case, the very file a new one
// replaces: moving it aside would leave that name missing for a moment.
bool IsWrittenFileSpelledOtherwise(const std::string& name, const std::string& finalBase,
                                   const std::vector<std::string>& written) {
    FileIdentity identity{};
    if (!IdentityOfNamedFile(name, identity)) return false;
    for (const std::string& extension : written) {
        const std::string writtenName = finalBase + extension;
        FileIdentity writtenIdentity{};
        if (SameNameIgnoringCase(writtenName, name) &&
            IdentityOfNamedFile(writtenName, writtenIdentity) && writtenIdentity == identity) {
            return true;
        }
    }
    return false;
}

// The files under the final names that the new set does not write but makes stale, each
// once; never one of the source's.
std::vector<std::string> StaleFiles(const StagedTarget& staged, const std::string& sourceName,
                                    const std::vector<std::string>& written) {
    const bool shapefile = Holds(written, ".shp");
    const std::vector<FileIdentity> sourceFiles = SourceFiles(sourceName);
    std::vector<std::string> old;
    for (const char* extension : kSetExtensions) {
        // Beside a table on its own, an old shapefile's files stay: the table may be meant to
        // go with them.
        const bool kept =
            !Holds(written, extension) && !shapefile && Holds(kShapefileExtensions, extension);
        if (kept) continue;
        for (const std::string& spelling : {std::string(extension), UpperCase(extension)}) {
            const std::string name = staged.finalBase + spelling;
            if (spelling == extension && Holds(written, spelling)) continue;  // replaced
            // A name that is one of the source's files stays where it is.
            if (Exists(name) && !IsDirectory(name) && !Holds(old, name) &&
                !IsOneOf(name, sourceFiles) &&
                !IsWrittenFileSpelledOtherwise(name, staged.finalBase, written)) {
                old.push_back(name);
            }
        }
    }
    return old;
}

}  // namespace

std::string TableBaseName(const std::string& name) {
    for (size_t i = name.size(); i-- > 1;) {
        if (name[i] == '/' || name[i] == '\\') break;
        if (name[i] == '.') return name.substr(0, i);
    }
    return name;
}

std::string SourceTableFile(const std::string& name) {
    const std::string base = TableBaseName(name);
    const std::string existing = ExistingCompanion(base, ".dbf");
    return existing.empty() ? base + ".dbf" : existing;
}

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
    for (const char* extension : kSetExtensions) {
        StageFile(staged.replacement, kStagedStem + std::string(extension));
    }
    return true;
}

bool TargetReplacesSourceCompanion(const std::string& sourceName, const std::string& targetName) {
    const std::string sourceBase = TableBaseName(sourceName);
    const std::string targetBase = TableBaseName(targetName);
    for (const char* extension : kSourceCompanionExtensions) {
        const std::string read = ExistingCompanion(sourceBase, extension);
        // Only the source's own name is at stake: a target name that is another link to a
        // source file gets a new file renamed over it, and the source's file stays.
        if (!read.empty() && IsSameName(read, targetBase + extension)) return true;
    }
    return false;
}

bool CopyShapefileCompanions(const std::string& sourceName, const StagedTarget& staged,
                             std::string& problem) {
    const std::string sourceBase = TableBaseName(sourceName);
    if (ExistingCompanion(sourceBase, ".shp").empty()) return true;  // a table on its own
    for (const char* extension : kShapefileExtensions) {
        const std::string from = ExistingCompanion(sourceBase, extension);
        if (from.empty()) continue;
        const int error = CopyNamedFile(from, StagedPath(staged, extension));
        if (error != 0) {
            problem = "cannot copy " + from + " to " + staged.finalBase + extension + ": " +
                      Reason(error);
            return false;
        }
    }
    return true;
}

bool CommitTarget(StagedTarget& staged, const std::string& sourceName, std::string& problem) {
    std::vector<std::string> written;  // extensions of the new set, the table last
    std::vector<FileMove> moves;
    for (const char* extension : kSetExtensions) {
        if (!Exists(StagedPath(staged, extension))) continue;
        written.emplace_back(extension);
        moves.push_back({StagedPath(staged, extension), staged.finalBase + extension});
    }
    // Old files that would pair with the new table go: another shapefile's companions, a
    // code page or memo file the new table does not have, and the upper-case spellings
    // readers fall back on.
    return CommitReplacement(staged.replacement, moves, StaleFiles(staged, sourceName, written),
                             problem);
}

void DiscardTarget(StagedTarget& staged) { EndReplacement(staged.replacement); }
