// What the copy costs when every record goes through Shapelib, as strenum's do: each record
// read with DBFReadTuple, written with DBFWriteTuple and given a fixed code with
// DBFWriteAttributeDirectly, through strenum's I/O hooks; no coding and no checks. No
// strenum can be faster than this while the library reads and writes its tables.
//     library_floor SOURCE TARGET
#include <cstdio>
#include <cstring>
#include <vector>

#include <shapefil.h>

#include "platform/buffered_file.h"

namespace {

// The source's fields, then a numeric field of 10 digits for the code.
bool CopyFields(DBFHandle source, DBFHandle target, size_t& sourceRecordLength) {
    sourceRecordLength = 1;  // the deletion mark
    for (int field = 0; field < DBFGetFieldCount(source); ++field) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        DBFGetFieldInfo(source, field, name, &width, &decimals);
        if (DBFAddNativeFieldType(target, name, DBFGetNativeFieldType(source, field), width,
                                  decimals) < 0) {
            return false;
        }
        sourceRecordLength += static_cast<size_t>(width);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: library_floor SOURCE TARGET\n");
        return 2;
    }
    SAHooks hooks = BufferedHooks();
    DBFHandle source = DBFOpenLL(argv[1], "rb", &hooks);
    if (source == nullptr) return 1;
    DBFHandle target = DBFCreateLL(argv[2], "LDID/87", &hooks);
    size_t sourceRecordLength = 0;
    if (target == nullptr || !CopyFields(source, target, sourceRecordLength)) return 1;
    const int codeField = DBFAddField(target, "CODE", FTInteger, 10, 0);
    if (codeField < 0) return 1;
    std::vector<char> record(sourceRecordLength + 10, ' ');
    char code[] = "         1";
    for (int index = 0; index < DBFGetRecordCount(source); ++index) {
        const char* stored = DBFReadTuple(source, index);
        if (stored == nullptr) return 1;
        std::memcpy(record.data(), stored, sourceRecordLength);
        if (DBFWriteTuple(target, index, record.data()) == 0 ||
            DBFWriteAttributeDirectly(target, index, codeField, code) == 0) {
            return 1;
        }
    }
    DBFClose(target);
    DBFClose(source);
    return BufferedWriteFailed() ? 1 : 0;
}
