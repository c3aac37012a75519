#include "transform/table_copy.h"

#include <new>
#include <vector>

#include "transform/results.h"

namespace {

// Adds the source's field definitions to the target in order and collects their classes,
// which decide how each value travels.
bool AddSourceFields(DBFHandle source, DBFHandle target, std::vector<DBFFieldType>& types) {
    const int fieldCount = DBFGetFieldCount(source);
    for (int field = 0; field < fieldCount; ++field) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        const DBFFieldType type = DBFGetFieldInfo(source, field, name, &width, &decimals);
        if (DBFAddField(target, name, type, width, decimals) < 0) return false;
        types.push_back(type);
    }
    return true;
}

// Carries one value through the library's typed calls. Dates, logicals and any other
// class travel as their text: the library's string write would reformat a date as a
// number and drop logicals other than T and F.
bool CopyValue(DBFHandle source, DBFHandle target, int record, int field, DBFFieldType type) {
    switch (type) {
        case FTInteger:
            return DBFWriteIntegerAttribute(target, record, field,
                                            DBFReadIntegerAttribute(source, record, field)) != 0;
        case FTDouble:
            return DBFWriteDoubleAttribute(target, record, field,
                                           DBFReadDoubleAttribute(source, record, field)) != 0;
        case FTString: {
            const char* value = DBFReadStringAttribute(source, record, field);
            return value != nullptr && DBFWriteStringAttribute(target, record, field, value) != 0;
        }
        default: {
            const char* value = DBFReadStringAttribute(source, record, field);
            // The library takes a non-const pointer but only reads through it.
            return value != nullptr &&
                   DBFWriteAttributeDirectly(target, record, field, const_cast<char*>(value)) != 0;
        }
    }
}

// Copies all fields of one record. The typed reads cannot tell a failed read from a zero,
// so the record is loaded first: a record the file cannot deliver fails here, and the reads
// that follow are served from the library's copy of that record.
bool CopyRecord(DBFHandle source, DBFHandle target, int record,
                const std::vector<DBFFieldType>& types) {
    if (DBFReadTuple(source, record) == nullptr) return false;
    const int fieldCount = static_cast<int>(types.size());
    for (int field = 0; field < fieldCount; ++field) {
        if (!CopyValue(source, target, record, field, types[static_cast<size_t>(field)])) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CopyTable(DBFHandle source, DBFHandle target, const char* newFieldName,
              DBFFieldType newFieldType, int newFieldWidth, int newFieldDecimals) {
    std::vector<DBFFieldType> types;
    try {
        if (!AddSourceFields(source, target, types)) return kFieldNotAdded;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    const int newField =
        DBFAddField(target, newFieldName, newFieldType, newFieldWidth, newFieldDecimals);
    if (newField < 0) return kFieldNotAdded;

    // Record by record: the library rewrites a whole record at each change of record, so
    // visiting each record once writes the same file as a field-by-field pass at a fraction
    // of the I/O. A write to the record after the last one appends it.
    const int recordCount = DBFGetRecordCount(source);
    for (int record = 0; record < recordCount; ++record) {
        if (!CopyRecord(source, target, record, types)) return kValueNotCopied;
    }
    return newField;
}
