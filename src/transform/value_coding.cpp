#include "transform/value_coding.h"

#include <cstring>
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

namespace {

// Writes `code` in the library's written form of a whole number, right-aligned in the
// field's width. Spelling it here spares a floating-point format per record; a code that
// does not fit is left to the library, which reports it.
bool WriteCode(DBFHandle target, int record, int codeField, int width, int code) {
    char digits[16];
    char* first = digits + sizeof digits;
    for (unsigned value = static_cast<unsigned>(code); first == digits + sizeof digits || value > 0;
         value /= 10) {
        *--first = static_cast<char>('0' + value % 10);
    }
    const auto digitCount = static_cast<int>(digits + sizeof digits - first);
    char text[XBASE_FLD_MAX_WIDTH + 1];
    if (code < 0 || digitCount > width || width > XBASE_FLD_MAX_WIDTH) {
        return DBFWriteIntegerAttribute(target, record, codeField, code) != 0;
    }
    std::memset(text, ' ', static_cast<size_t>(width - digitCount));
    std::memcpy(text + width - digitCount, first, static_cast<size_t>(digitCount));
    text[width] = '\0';
    return DBFWriteAttributeDirectly(target, record, codeField, text) != 0;
}

}  // namespace

int CodeStringField(DBFHandle source, DBFHandle target, int stringField) {
    const int recordCount = DBFGetRecordCount(source);
    const int codeField = DBFGetFieldCount(target) - 1;
    int codeWidth = 0;
    DBFGetFieldInfo(target, codeField, nullptr, &codeWidth, nullptr);
    try {
        ValueTable table;
        for (int record = 0; record < recordCount; ++record) {
            // The library trims the value and owns the text only until its next read; the
            // table keeps its own copy of each new value.
            const char* value = DBFReadStringAttribute(source, record, stringField);
            if (value == nullptr) return kValueNotCopied;
            const int code = FindOrAddValue(value, table);
            if (code < 0) return code;
            if (!WriteCode(target, record, codeField, codeWidth, code)) return kValueNotCopied;
        }
    } catch (const std::bad_alloc&) {  // the table's first allocations
        return kOutOfMemory;
    }
    return 0;
}
