#include "target_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "system_files.h"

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
constexpr const char* kSourceCompanionExtensions[] = {".shp", ".shx", ".prj", ".qix",
                                                      ".sbn", ".sbx", ".dbt", ".fpt"};
// No dot: the library would take what follows one for the extension.
constexpr const char* kStagedStem = "/target";

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(PathOf(path), error));
}

// The spelling of base + extension that exists, lower case first, as the library and
// shapefile readers look for them; empty when neither does.
std::string ExistingCompanion(const std::string& base, const char* extension) {
    std::string lower = base + extension;
    std::error_code error;
    if (fs::exists(PathOf(lower), error)) return lower;
    std::string upper = lower;
    for (size_t i = base.size(); i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    return fs::exists(PathOf(upper), error) ? upper : std::string();
}

void RemoveFile(const std::string& path) {
    std::error_code error;  // a file that is not there is removed
    fs::remove(PathOf(path), error);
}

std::string Reason(int error) { return std::strerror(error); }

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(PathOf(path), error));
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
    return staged.folder + kStagedStem + extension;
}

std::string FinalTablePath(const StagedTarget& staged) { return staged.finalBase + ".dbf"; }

bool StageTarget(const std::string& targetName, StagedTarget& staged, std::string& problem) {
    staged.finalBase = TableBaseName(targetName);
    std::string parent = PathOf(staged.finalBase).parent_path().u8string();
    if (parent.empty()) parent = ".";
    // A folder of a new name that no other user can enter: nobody can place a file or a
    // link under the names the library then opens.
    std::string pattern = parent + "/.strenum-XXXXXX";
    if (!MakePrivateFolder(pattern)) {
        problem = "cannot create " + FinalTablePath(staged) + ": " + Reason(errno);
        return false;
    }
    staged.folder = pattern;
    return true;
}

bool TargetReplacesSourceCompanion(const std::string& sourceName, const std::string& targetName) {
    const std::string sourceBase = TableBaseName(sourceName);
    const std::string targetBase = TableBaseName(targetName);
    for (const char* extension : kSourceCompanionExtensions) {
        const std::string read = ExistingCompanion(sourceBase, extension);
        std::error_code error;  // a file that does not exist is no one's
        if (!read.empty() && fs::equivalent(PathOf(read), PathOf(targetBase + extension), error)) {
            return true;
        }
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

bool CommitTarget(const StagedTarget& staged, std::string& problem) {
    const bool shapefile = Exists(StagedPath(staged, ".shp"));
    for (const char* extension : kSetExtensions) {
        const std::string finalName = staged.finalBase + extension;
        if (IsDirectory(finalName)) {
            problem = "cannot replace " + finalName + ": " + Reason(EISDIR);
            return false;
        }
    }
    // Old files that would pair with the new ones: another shapefile's companions, and a
    // code page the new table does not declare.
    for (const char* extension : kShapefileExtensions) {
        if (shapefile && !Exists(StagedPath(staged, extension))) {
            RemoveFile(staged.finalBase + extension);
        }
    }
    if (!Exists(StagedPath(staged, ".cpg"))) RemoveFile(staged.finalBase + ".cpg");
    // The table goes last: it is what readers open first.
    for (const char* extension : kSetExtensions) {
        const std::string from = StagedPath(staged, extension);
        if (!Exists(from)) continue;
        const std::string to = staged.finalBase + extension;
        if (!ReplaceNamedFile(from, to)) {
            const std::string reason = Reason(errno);
            problem = "cannot rename " + from;
            problem.append(" to ").append(to).append(": ").append(reason);
            return false;
        }
    }
    RemoveFile(staged.folder);  // empty now
    return true;
}

void DiscardTarget(const StagedTarget& staged) {
    if (staged.folder.empty()) return;
    std::error_code error;
    fs::remove_all(PathOf(staged.folder), error);
}
