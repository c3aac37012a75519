#include "transform/table_copy.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "transform/number_text.h"
#include "transform/results.h"

namespace {

// How the values of one field reach the target. Every record first travels whole, as it
// stands (deletion mark included); fields the library normalises are then rewritten.
enum class Transfer {
    kAsItStands,  // dates, logicals and any type the library has no typed call for
    kText,        // character fields: the library's read trims them, its write pads them
    kNumber,      // numeric fields: written by the library unless that would change them
};

struct Field {
    Transfer transfer;
    DBFFieldType type;
    size_t offset;  // in the record, after the deletion mark
    size_t width;
    int decimals;
};

Transfer TransferOf(DBFFieldType type, char nativeType) {
    if (type == FTInteger || type == FTDouble) return Transfer::kNumber;
    // Other native types the library reports as strings (memo pointers, binary values)
    // would be damaged by trimming or by the stop at a zero byte.
    if (type == FTString && nativeType == 'C') return Transfer::kText;
    return Transfer::kAsItStands;
}

// The library writes at most 10 characters of a name; the descriptor holds 11, and some
// tables use all of them. The descriptors are written with the first record, so a name
// mended here reaches the file.
void KeepWholeFieldName(DBFHandle target, int field, const char* name) {
    const size_t length = std::strlen(name);
    if (length <= XBASE_FLDNAME_LEN_WRITE || length > XBASE_FLDNAME_LEN_READ) return;
    char* descriptorName = target->pszHeader + static_cast<size_t>(field) * XBASE_FLDHDR_SZ;
    // An 11-character name fills its field in the descriptor; it has no terminating zero.
    std::memcpy(descriptorName, name, length);  // NOLINT(bugprone-not-null-terminated-result)
}

// Adds the source's field definitions to the target in order, each with its own type
// letter, width and decimals, and notes how each field's values travel.
bool AddSourceFields(DBFHandle source, DBFHandle target, std::vector<Field>& fields) {
    const int fieldCount = DBFGetFieldCount(source);
    size_t offset = 1;  // the deletion mark comes first
    for (int field = 0; field < fieldCount; ++field) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        const DBFFieldType type = DBFGetFieldInfo(source, field, name, &width, &decimals);
        const char nativeType = DBFGetNativeFieldType(source, field);
        if (DBFAddNativeFieldType(target, name, nativeType, width, decimals) < 0) return false;
        KeepWholeFieldName(target, field, name);
        fields.push_back(
            {TransferOf(type, nativeType), type, offset, static_cast<size_t>(width), decimals});
        offset += static_cast<size_t>(width);
    }
    return true;
}

bool RewriteText(DBFHandle source, DBFHandle target, int record, int field,
                 std::string_view stored) {
    // Text without a leading blank or a zero byte reads and pads back to what it is.
    if (stored.empty() || (stored.front() != ' ' && stored.find('\0') == std::string_view::npos)) {
        return true;
    }
    const char* value = DBFReadStringAttribute(source, record, field);
    return value != nullptr && DBFWriteStringAttribute(target, record, field, value) != 0;
}

bool RewriteNumber(DBFHandle source, DBFHandle target, int record, int field,
                   std::string_view stored, DBFFieldType type, int decimals) {
    switch (ChooseNumberCopy(stored, decimals)) {
        case NumberCopy::kAsItStands:
            return true;
        case NumberCopy::kLibraryWrites:
            // An integer field goes through the library's int, as it reads and writes them.
            if (type == FTInteger) {
                const int value = DBFReadIntegerAttribute(source, record, field);
                return DBFWriteIntegerAttribute(target, record, field, value) != 0;
            }
            return DBFWriteDoubleAttribute(target, record, field,
                                           DBFReadDoubleAttribute(source, record, field)) != 0;
        case NumberCopy::kOwnText: {
            std::string aligned = RightAligned(TrimBlanks(stored), stored.size());
            return DBFWriteAttributeDirectly(target, record, field, aligned.data()) != 0;
        }
    }
    return false;
}

// Copies one record: the whole record as it stands, then the fields the library normalises.
// `buffer` holds the target's record: the source's bytes, then the blank code field.
bool CopyRecord(DBFHandle source, DBFHandle target, int record, const std::vector<Field>& fields,
                std::vector<char>& buffer, size_t sourceBytes) {
    const char* stored = DBFReadTuple(source, record);
    if (stored == nullptr) return false;
    std::memcpy(buffer.data(), stored, sourceBytes);
    if (DBFWriteTuple(target, record, buffer.data()) == 0) return false;

    const int fieldCount = static_cast<int>(fields.size());
    for (int field = 0; field < fieldCount; ++field) {
        const Field& layout = fields[static_cast<size_t>(field)];
        const std::string_view value(buffer.data() + layout.offset, layout.width);
        const bool copied =
            layout.transfer == Transfer::kText ? RewriteText(source, target, record, field, value)
            : layout.transfer == Transfer::kNumber
                ? RewriteNumber(source, target, record, field, value, layout.type, layout.decimals)
                : true;
        if (!copied) return false;
    }
    return true;
}

}  // namespace

int CopyTable(DBFHandle source, DBFHandle target, const char* newFieldName,
              DBFFieldType newFieldType, int newFieldWidth, int newFieldDecimals) {
    std::vector<Field> fields;
    std::vector<char> buffer;
    size_t sourceBytes = 1;
    try {
        if (!AddSourceFields(source, target, fields)) return kFieldNotAdded;
        for (const Field& field : fields) sourceBytes += field.width;
        buffer.assign(sourceBytes + static_cast<size_t>(newFieldWidth), ' ');
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    const int newField =
        DBFAddField(target, newFieldName, newFieldType, newFieldWidth, newFieldDecimals);
    if (newField < 0) return kFieldNotAdded;
    KeepWholeFieldName(target, newField, newFieldName);
    // The library copies a whole target record from the buffer: they must agree.
    if (static_cast<size_t>(target->nRecordLength) != buffer.size()) return kFieldNotAdded;

    // Record by record: the library rewrites a whole record at each change of record, so
    // visiting each record once is the cheapest order. A write to the record after the last
    // one appends it.
    const int recordCount = DBFGetRecordCount(source);
    for (int record = 0; record < recordCount; ++record) {
        if (!CopyRecord(source, target, record, fields, buffer, sourceBytes))
            return kValueNotCopied;
    }
    return newField;
}
