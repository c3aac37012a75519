// libFuzzer target: any bytes as the source table, through the same run as the program.
// Each input is written to a file and coded by its first text field (or a fixed name when
// it has none), into a target beside it. A target larger than the source can justify, like
// any crash or sanitizer report, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <shapefil.h>

#include "buffered_file.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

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

// The name of the source's first text field, so that mutated names still reach the coding.
std::string FirstTextField(const std::string& source) {
    std::string name = "NAME";
    SAHooks hooks = BufferedHooks();  // quiet: the library's messages would flood the output
    DBFHandle table = DBFOpenLL(source.c_str(), "rb", &hooks);
    if (table == nullptr) return name;
    for (int field = 0; field < DBFGetFieldCount(table); ++field) {
        char fieldName[XBASE_FLDNAME_LEN_READ + 1] = {};
        if (DBFGetFieldInfo(table, field, fieldName, nullptr, nullptr) == FTString) {
            name = fieldName;
            break;
        }
    }
    DBFClose(table);
    return name;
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

    const std::string field = FirstTextField(paths.source);
    const char* argv[] = {"strenum", paths.source.c_str(), paths.target.c_str(), field.c_str(),
                          "CODE"};
    static std::FILE* messages = std::fopen("/dev/null", "w");
    RunStrenum(5, argv, messages, messages);

    // Header and descriptors (at most 64 KiB), each record again with 10 bytes more: a record
    // is at least 1 byte, so the target can never need more than this.
    const auto written = fs::file_size(paths.target, error);
    if (!error && written > 11 * size + 65536 + 2) std::abort();
    return 0;
}
