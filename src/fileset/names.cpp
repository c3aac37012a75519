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
    const std::string lower = base + extension;
    const std::string upper = base + AsciiUpperCase(extension);
    std::vector<std::string> found;
    if (IsFile(PathOf(lower))) found.push_back(lower);
    if (upper != lower && IsFile(PathOf(upper))) found.push_back(upper);
    const fs::path wanted = PathOf(lower);
    const std::string lowerLeaf = wanted.filename().u8string();
    const std::string upperLeaf = PathOf(upper).filename().u8string();
    const std::string foldedLeaf = AsciiUpperCase(lowerLeaf);
    fs::path folder = wanted.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string leaf = entry->path().filename().u8string();
        if (leaf == lowerLeaf || leaf == upperLeaf || AsciiUpperCase(leaf) != foldedLeaf) continue;
        if (IsFile(entry->path()))
            found.push_back((wanted.parent_path() / PathOf(leaf)).u8string());
    }
    return found;
}

std::string ExistingTableFile(const std::string& base, const std::string& extension) {
    const std::vector<std::string> found = ExistingSpellings(base, extension);
    return found.empty() ? std::string() : found.front();
}
