#include "dbf/table_header.h"

#include <cstdio>

namespace {

bool ReadHeaderBytes(DBFHandle table, size_t offset, unsigned char* bytes, size_t count) {
    // The library seeks before each read of its own, so the position may move here.
    return table->sHooks.FSeek(table->fp, offset, SEEK_SET) == 0 &&
           table->sHooks.FRead(bytes, count, 1, table->fp) == 1;
}

std::uint32_t LittleEndian(const unsigned char* bytes, size_t count) {
    std::uint32_t value = 0;
    for (size_t byte = count; byte-- > 0;) value = (value << 8) | bytes[byte];
    return value;
}

}  // namespace

bool ReadHeaderFacts(DBFHandle table, HeaderFacts& facts) {
    unsigned char header[kFileHeaderSize] = {};
    if (!ReadHeaderBytes(table, 0, header, sizeof header)) return false;
    facts.version = header[kVersionByte];
    facts.statedRecordCount = LittleEndian(header + kRecordCountOffset, 4);
    facts.headerLength = static_cast<std::uint16_t>(LittleEndian(header + kHeaderLengthOffset, 2));
    facts.recordLength = static_cast<std::uint16_t>(LittleEndian(header + kRecordLengthOffset, 2));
    facts.tableFlags = header[kTableFlagsByte];
    facts.memoFields = false;
    // The library's field list: the descriptors within the header, up to its terminator.
    for (int field = 0; field < DBFGetFieldCount(table); ++field) {
        const char type = DBFGetNativeFieldType(table, field);
        if (type == 'M' || type == 'G' || type == 'P') facts.memoFields = true;
    }
    return true;
}

bool SourceIsReadable(DBFHandle table, const HeaderFacts& header) {
    const int recordCount = DBFGetRecordCount(table);
    // The library drops the stated count's top bit, so a header that claims over two billion
    // records would pass for one that claims a few.
    if (recordCount < 0 || header.statedRecordCount != static_cast<std::uint32_t>(recordCount)) {
        return false;
    }
    long fieldBytes = 1;  // the deletion mark
    for (int field = 0; field < DBFGetFieldCount(table); ++field) {
        int width = 0;
        DBFGetFieldInfo(table, field, nullptr, &width, nullptr);
        if (width <= 0) return false;
        fieldBytes += width;
    }
    if (fieldBytes > table->nRecordLength) return false;
    return recordCount == 0 || DBFReadTuple(table, recordCount - 1) != nullptr;
}

bool IsVisualFoxProVersion(unsigned char version) { return version >= 0x30 && version <= 0x32; }

bool DeclaresMemoFile(const HeaderFacts& facts) {
    if (IsVisualFoxProVersion(facts.version)) return (facts.tableFlags & kFlagHasMemoFile) != 0;
    return (facts.version & 0x80) != 0;
}

bool PrefersFoxProMemo(const HeaderFacts& facts) {
    return IsVisualFoxProVersion(facts.version) || facts.version == 0xF5 || facts.version == 0xFB;
}
