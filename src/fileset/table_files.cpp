#include "fileset/table_files.h"

#include <cstdint>

bool SourceIsReadable(DBFHandle source, const HeaderFacts& header) {
    const int recordCount = DBFGetRecordCount(source);
    // The library drops the stated count's top bit, so a header that claims over two billion
    // records would pass for one that claims a few.
    if (recordCount < 0 || header.statedRecordCount != static_cast<std::uint32_t>(recordCount)) {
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

bool SourceIsReadable(DBFHandle source) {
    HeaderFacts header;
    return ReadHeaderFacts(source, header) && SourceIsReadable(source, header);
}
