#include "fileset/names.h"

#include <filesystem>
#include <system_error>

#include "platform/ascii_case.h"
#include "platform/system_files.h"

namespace {

namespace fs = std::filesystem;

// A regular file, or a link to one: a folder or a dangling link holds no table's data.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

enum class Wanted { kFirst, kAll };

// True when `leaf`, a spelling of base + extension listed in `folder` whose base differs from
// `base` in case, goes with a table of its own base there (Out.Dbt beside Out.dbf, SRC.shp
// beside SRC.DBF): that table's file, not base's, where names differ in case. In a folder that
// ignores case, that table is base's own, and the file goes with it.
bool IsOtherTablesFile(const std::string& base, const fs::path& folder, const std::string& leaf,
                       const std::string& extension) {
    if (extension == ".dbf") return false;  // a table is no other table's file
    const std::string leafBase = leaf.substr(0, leaf.size() - extension.size());
    const std::string table = base + ".dbf";
    for (const char* tableExtension : {".dbf", ".DBF"}) {
        const fs::path other = folder / PathOf(leafBase + tableExtension);
        if (IsFile(other) && !SpellingsOfOneName(table, other.u8string())) return true;
    }
    return false;
}

// ExistingSpellings, or only the first of them: then the folder (which may hold many
// thousands of files) is listed only when neither the lower- nor the upper-case spelling is
// a file.
std::vector<std::string> Spellings(const std::string& base, const std::string& extension,
                                   Wanted wanted) {
    const std::string lower = base + extension;
    const std::string upper = base + AsciiUpperCase(extension);
    std::vector<std::string> found;
    if (IsFile(PathOf(lower))) found.push_back(lower);
    if (upper != lower && IsFile(PathOf(upper))) found.push_back(upper);
    if (wanted == Wanted::kFirst && !found.empty()) return found;
    const fs::path lowerPath = PathOf(lower);
    const std::string lowerLeaf = lowerPath.filename().u8string();
    const std::string upperLeaf = PathOf(upper).filename().u8string();
    const std::string foldedLeaf = AsciiUpperCase(lowerLeaf);
    fs::path folder = lowerPath.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string leaf = entry->path().filename().u8string();
        if (leaf == lowerLeaf || leaf == upperLeaf || AsciiUpperCase(leaf) != foldedLeaf) continue;
        if (IsFile(entry->path()) &&
            !IsOtherTablesFile(base, lowerPath.parent_path(), leaf, extension)) {
            found.push_back((lowerPath.parent_path() / PathOf(leaf)).u8string());
            if (wanted == Wanted::kFirst) break;
        }
    }
    return found;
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
    const std::string existing = ExistingTableFile(base, ".dbf");
    return existing.empty() ? base + ".dbf" : existing;
}

std::vector<std::string> ExistingSpellings(const std::string& base, const std::string& extension) {
    return Spellings(base, extension, Wanted::kAll);
}

std::string ExistingTableFile(const std::string& base, const std::string& extension) {
    const std::vector<std::string> found = Spellings(base, extension, Wanted::kFirst);
    return found.empty() ? std::string() : found.front();
}
