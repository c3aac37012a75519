#include "run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include <shapefil.h>

#include "buffered_file.h"
#include "table_files.h"
#include "table_io.h"
#include "transform/table_copy.h"
#include "transform/value_coding.h"

namespace {

// Everything the tool says. Each message starts with a line break.
constexpr const char* kUsage =
    "\nuse: strenum <source file> <target file> <string field> <new num. field>\n"
    "\n  Remark: length of names should have been less than 12 characters\n\n";
constexpr const char* kSourceNotOpened = "\nUnable to open source file.\n\n";
constexpr const char* kTargetNotCreated = "\nUnable to open target file.\n\n";
constexpr const char* kSameFile = "\nSource and target are the same file.\n\n";
constexpr const char* kFieldNotFound = "\nString field not found.\n";
constexpr const char* kFieldNotString =
    "\nNothing to do, the argument field name is not a string.\n";
constexpr const char* kCopyFailed = "\nError during copy process.\n";
constexpr const char* kCodingFailed = "\nError during write/add process.\n";

enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// The code field: numeric, 10 characters, no decimals; it holds any code an int can.
constexpr int kCodeFieldWidth = 10;
constexpr int kCodeFieldDecimals = 0;

struct DbfCloser {
    void operator()(DBFHandle handle) const noexcept { DBFClose(handle); }
};
using DbfPtr = std::unique_ptr<std::remove_pointer_t<DBFHandle>, DbfCloser>;

int Report(std::FILE* out, const char* message, int status) {
    std::fputs(message, out);
    return status;
}

// The position of the first field named exactly `name`, or -1; its class goes to `type`.
int FindField(DBFHandle table, const char* name, DBFFieldType& type) {
    const int fieldCount = DBFGetFieldCount(table);
    for (int field = 0; field < fieldCount; ++field) {
        char fieldName[XBASE_FLDNAME_LEN_READ + 1] = {};
        type = DBFGetFieldInfo(table, field, fieldName, nullptr, nullptr);
        if (std::strcmp(fieldName, name) == 0) return field;
    }
    return -1;
}

// Writes the target and returns the message for its outcome, or null on success.
const char* FillTarget(DBFHandle source, DBFHandle target, const char* codeFieldName,
                       int stringField) {
    const int copied =
        CopyTable(source, target, codeFieldName, FTInteger, kCodeFieldWidth, kCodeFieldDecimals);
    if (copied < 0) return kCopyFailed;
    if (CodeStringField(source, target, stringField) < 0) return kCodingFailed;
    return nullptr;
}

}  // namespace

int RunStrenum(int argc, const char* const* argv, std::FILE* out) {
    if (argc < 5) return Report(out, kUsage, kExitUsage);
    ResetBufferedFiles();
    const char* sourceName = argv[1];
    const char* targetName = argv[2];
    const char* stringFieldName = argv[3];
    const char* codeFieldName = argv[4];

    DbfPtr source(OpenSourceTable(sourceName));
    if (!source || !SourceIsReadable(source.get())) {
        return Report(out, kSourceNotOpened, kExitFailure);
    }
    if (TargetReplacesSourceFiles(FilesOpenedForReading(), targetName)) {
        return Report(out, kSameFile, kExitFailure);
    }
    DbfPtr target(CreateTargetTable(targetName, source.get()));
    // The library creates the code page file without checking it; the hooks saw it fail.
    if (!target || UnopenedFileWritten()) return Report(out, kTargetNotCreated, kExitFailure);

    DBFFieldType type = FTInvalid;
    const int stringField = FindField(source.get(), stringFieldName, type);
    const char* failure = stringField < 0 ? kFieldNotFound
                          : type != FTString
                              ? kFieldNotString
                              : FillTarget(source.get(), target.get(), codeFieldName, stringField);
    // Whatever the outcome, the target is closed as a valid table: source first, then target.
    // Closing writes the last records and the header; the library reports no failure there.
    source.reset();
    target.reset();
    if (failure == nullptr && BufferedWriteFailed()) failure = kCodingFailed;
    return failure == nullptr ? kExitSuccess : Report(out, failure, kExitFailure);
}
