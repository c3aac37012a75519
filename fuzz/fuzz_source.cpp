// libFuzzer target: any bytes as the source table, through the same run as the program.
// Each input is written to a file and coded by its first text field, C or V (or a fixed
// name when it has none), into a target beside it. A crash, a sanitizer report, a target
// larger than the source can justify, or a successful run whose target is not the source's
// coded copy is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include <shapefil.h>

#include "dbf/fields.h"
#include "dbf/table_io.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCodeField = "CODE";
constexpr int kCodeWidth = 10;

struct Paths {
    std::string source;
    std::string target;
};

const Paths& WorkPaths() {
    static const Paths paths = [] {
        std::string pattern = (fs::temp_directory_path() / "strenum-fuzz.XXXXXX").string();
        const char* directory = mkdtemp(pattern.data());
        if (directory == nullptr) std::abort();
        return Paths{std::string(directory) + "/src.dbf", std::string(directory) + "/out.dbf"};
    }();
    return paths;
}

// The library's stdio hooks, quiet: an access path independent of the tool's own hooks,
// and without the library's messages flooding the output.
SAHooks QuietStdioHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.Error = [](const char* /*message*/) {};
    return hooks;
}

struct DbfCloser {
    void operator()(DBFHandle handle) const noexcept {
        if (handle != nullptr) DBFClose(handle);
    }
};
using DbfPtr = std::unique_ptr<std::remove_pointer_t<DBFHandle>, DbfCloser>;

DbfPtr OpenQuietly(const std::string& name) {
    SAHooks hooks = QuietStdioHooks();
    return DbfPtr(DBFOpenLL(name.c_str(), "rb", &hooks));
}

// The position and name of the source's first text field as the tool defines one (C or V;
// the library calls memo, binary and unknown fields strings too, which the tool refuses),
// so that mutated names still reach the coding.
int FirstTextField(DBFHandle table, std::string& name) {
    for (int field = 0; field < DBFGetFieldCount(table); ++field) {
        if (IsTextField(table, field)) {
            char fieldName[XBASE_FLDNAME_LEN_READ + 1] = {};
            DBFGetFieldInfo(table, field, fieldName, nullptr, nullptr);
            name = fieldName;
            return field;
        }
    }
    return -1;
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// The target as the library reads it: the source's fields, in order, then the code field.
void CheckFields(DBFHandle source, DBFHandle target) {
    const int fieldCount = DBFGetFieldCount(source);
    if (DBFGetFieldCount(target) != fieldCount + 1) Finding("target has another field count");
    for (int field = 0; field <= fieldCount; ++field) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        DBFGetFieldInfo(target, field, name, &width, &decimals);
        const char type = DBFGetNativeFieldType(target, field);
        if (field == fieldCount) {
            if (std::strcmp(name, kCodeField) != 0 || type != 'N' || width != kCodeWidth ||
                decimals != 0) {
                Finding("code field is not N 10 0 named CODE");
            }
            continue;
        }
        char sourceName[XBASE_FLDNAME_LEN_READ + 1] = {};
        int sourceWidth = 0;
        int sourceDecimals = 0;
        DBFGetFieldInfo(source, field, sourceName, &sourceWidth, &sourceDecimals);
        if (std::strcmp(name, sourceName) != 0 || type != DBFGetNativeFieldType(source, field) ||
            width != sourceWidth || decimals != sourceDecimals) {
            Finding("target field differs from the source's");
        }
    }
}

// The codes, read from the target's raw bytes: the last 10 bytes of each record hold the
// code of that record's value (as the library reads it from the source), 1, 2, 3, ... in
// order of first appearance, right-aligned. A deleted record stays deleted.
void CheckCodes(DBFHandle source, int textField, const std::string& target) {
    const auto byte = [&target](size_t at) {
        return size_t{static_cast<unsigned char>(target[at])};
    };
    if (target.size() < 32) Finding("target shorter than a header");
    const size_t recordCount = byte(4) | byte(5) << 8U | byte(6) << 16U | byte(7) << 24U;
    const size_t headerLength = byte(8) | byte(9) << 8U;
    const size_t recordLength = byte(10) | byte(11) << 8U;
    if (recordCount != static_cast<size_t>(DBFGetRecordCount(source))) {
        Finding("target holds another record count");
    }
    if (recordLength < kCodeWidth + 1 ||
        headerLength + recordCount * recordLength > target.size()) {
        Finding("target records do not fit in the file");
    }
    std::map<std::string, int> codes;
    for (size_t record = 0; record < recordCount; ++record) {
        const int index = static_cast<int>(record);
        const char* value = DBFReadStringAttribute(source, index, textField);
        if (value == nullptr) Finding("a source record cannot be read after a successful run");
        const int code = codes.emplace(value, static_cast<int>(codes.size()) + 1).first->second;
        char wanted[kCodeWidth + 1];
        std::snprintf(wanted, sizeof wanted, "%*d", kCodeWidth, code);
        const size_t start = headerLength + record * recordLength;
        if (target.compare(start + recordLength - kCodeWidth, kCodeWidth, wanted) != 0) {
            Finding("wrong code");
        }
        // Other mark bytes than blank and '*' may travel as they stand; deleted is what counts.
        if ((target[start] == '*') != (DBFIsRecordDeleted(source, index) != 0)) {
            Finding("deletion mark not kept");
        }
    }
}

void CheckCodedCopy(const Paths& paths) {
    const DbfPtr source = OpenQuietly(paths.source);
    const DbfPtr target = OpenQuietly(paths.target);
    if (!source || !target) Finding("a table of a successful run cannot be opened");
    std::string name;
    const int textField = FirstTextField(source.get(), name);
    if (textField < 0) Finding("success without a text field");
    CheckFields(source.get(), target.get());
    std::ifstream in(paths.target, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    CheckCodes(source.get(), textField, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Paths& paths = WorkPaths();
    {
        std::ofstream source(paths.source, std::ios::binary | std::ios::trunc);
        source.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code error;
    fs::remove(paths.target, error);

    std::string field = "NAME";
    if (const DbfPtr source = OpenQuietly(paths.source)) FirstTextField(source.get(), field);
    const char* argv[] = {"strenum", paths.source.c_str(), paths.target.c_str(), field.c_str(),
                          kCodeField};
    static std::FILE* messages = std::fopen("/dev/null", "w");
    const int status = RunStrenum(5, argv, messages, messages);

    // Header and descriptors (at most 64 KiB), each record again with 10 bytes more: a record
    // is at least 1 byte, so the target can never need more than this.
    const auto written = fs::file_size(paths.target, error);
    if (!error && written > 11 * size + 65536 + 2) Finding("target larger than possible");
    if (status == 0) CheckCodedCopy(paths);
    return 0;
}
