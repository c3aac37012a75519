#include "fileset/table_files.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "dbf/table_io.h"
#include "fileset/target_files.h"
#include "platform/system_files.h"

namespace {

// The record count as the header states it. The library drops its top bit, so a header
// that claims over two billion records would pass for one that claims a few.
bool StatedRecordCount(DBFHandle table, std::uint32_t& count) {
    unsigned char bytes[4] = {};
    if (!ReadHeaderBytes(table, 4, bytes, sizeof bytes)) return false;
    count = bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
            (std::uint32_t{bytes[3]} << 24);
    return true;
}

}  // namespace

bool SourceIsReadable(DBFHandle source) {
    const int recordCount = DBFGetRecordCount(source);
    std::uint32_t statedCount = 0;
    if (recordCount < 0 || !StatedRecordCount(source, statedCount) ||
        statedCount != static_cast<std::uint32_t>(recordCount)) {
        return false;
    }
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
    const std::string targetBase = TableBaseName(targetName);
    // The target's table, by any name or link, is never one of the source's files. Its code
    // page file is renamed into place like the shapefile's files: only its name matters.
    FileIdentity replaced{};
    return IdentityOfNamedFile(targetBase + ".dbf", replaced) &&
           std::find(sourceFiles.begin(), sourceFiles.end(), replaced) != sourceFiles.end();
}
