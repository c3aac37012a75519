#include "transform/value_coding.h"

#include <new>

#include "transform/results.h"

int FindOrAddValue(std::string_view value, ValueTable& table) {
    const auto found = table.index.find(value);
    if (found != table.index.end()) return found->second + 1;

    const int position = static_cast<int>(table.entries.size());
    try {
        table.entries.emplace_back(value);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    try {
        table.index.emplace(table.entries.back(), position);
    } catch (const std::bad_alloc&) {
        table.entries.pop_back();  // keep entries and index in step
        return kOutOfMemory;
    }
    return position + 1;
}

int CodeStringField(DBFHandle source, DBFHandle target, int stringField) {
    const int recordCount = DBFGetRecordCount(source);
    const int codeField = DBFGetFieldCount(target) - 1;
    try {
        ValueTable table;
        for (int record = 0; record < recordCount; ++record) {
            // The library trims the value and owns the text only until its next read; the
            // table keeps its own copy of each new value.
            const char* value = DBFReadStringAttribute(source, record, stringField);
            if (value == nullptr) return kValueNotCopied;
            const int code = FindOrAddValue(value, table);
            if (code < 0) return code;
            if (DBFWriteIntegerAttribute(target, record, codeField, code) == 0) {
                return kValueNotCopied;
            }
        }
    } catch (const std::bad_alloc&) {  // the table's first allocations
        return kOutOfMemory;
    }
    return 0;
}
