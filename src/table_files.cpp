#include "table_files.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "system_files.h"

namespace {

// The library's naming rule: whatever follows the last dot of the last path component is
// the extension, and it is replaced by the table or code page extension.
std::string BaseName(const std::string& name) {
    for (size_t i = name.size(); i-- > 1;) {
        if (name[i] == '/' || name[i] == '\\') break;
        if (name[i] == '.') return name.substr(0, i);
    }
    return name;
}

// The first of the spellings that exists, as the library tries them when it opens a table.
std::string FirstExisting(const std::string& base, const char* lower, const char* upper) {
    std::error_code error;
    std::string lowerName = base + lower;
    if (std::filesystem::exists(PathOf(lowerName), error)) return lowerName;
    return base + upper;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;  // a file that does not exist is no one's
    return std::filesystem::equivalent(PathOf(a), PathOf(b), error);
}

}  // namespace

bool SourceIsReadable(DBFHandle source) {
    const int recordCount = DBFGetRecordCount(source);
    if (recordCount < 0) return false;
    long fieldBytes = 1;  // the deletion mark
    for (int field = 0; field < DBFGetFieldCount(source); ++field) {
        int width = 0;
        DBFGetFieldInfo(source, field, nullptr, &width, nullptr);
        if (width <= 0) return false;
        fieldBytes += width;
    }
    if (fieldBytes > source->nRecordLength) return false;
    return recordCount == 0 || DBFReadTuple(source, recordCount - 1) != nullptr;
}

bool NameSameTableFiles(const char* sourceName, const char* targetName) {
    const std::string sourceBase = BaseName(sourceName);
    const std::string targetBase = BaseName(targetName);
    const std::vector<std::string> readFrom = {FirstExisting(sourceBase, ".dbf", ".DBF"),
                                               FirstExisting(sourceBase, ".cpg", ".CPG")};
    // Creating a table truncates base.dbf and deletes base.cpg.
    const std::vector<std::string> replaced = {targetBase + ".dbf", targetBase + ".cpg"};
    for (const std::string& read : readFrom) {
        for (const std::string& written : replaced) {
            if (SameFile(read, written)) return true;
        }
    }
    return false;
}
