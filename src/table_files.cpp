#include "table_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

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

// The identity of the file `name` leads to, following links as an open does; false when
// there is none.
bool IdentityOf(const std::string& name, FileIdentity& identity) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) return false;
    identity = {status.st_dev, status.st_ino};
    return true;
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

bool TargetReplacesSourceFiles(const std::vector<FileIdentity>& sourceFiles,
                               const char* targetName) {
    const std::string targetBase = BaseName(targetName);
    // Creating a table truncates base.dbf and writes or deletes base.cpg; the library
    // creates no other spelling.
    for (const char* extension : {".dbf", ".cpg"}) {
        FileIdentity replaced{};
        if (!IdentityOf(targetBase + extension, replaced)) continue;
        if (std::find(sourceFiles.begin(), sourceFiles.end(), replaced) != sourceFiles.end()) {
            return true;
        }
    }
    return false;
}
