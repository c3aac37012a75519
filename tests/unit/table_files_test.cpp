#include "fileset/table_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_folder.h"

#include "dbf/table_io.h"
#include "fileset/replacement.h"
#include "platform/buffered_file.h"

namespace {

namespace fs = std::filesystem;

struct DbfCloser {
    void operator()(DBFHandle handle) const noexcept { DBFClose(handle); }
};
using DbfPtr = std::unique_ptr<std::remove_pointer_t<DBFHandle>, DbfCloser>;

// A dBASE III table of one text field V, 5 wide, written byte by byte: the header (32
// bytes), the field's descriptor at 32 (its width at 48), the terminator at 64, then one
// record of 6 bytes per value.
std::string OneTextFieldTable(const std::vector<std::string>& values) {
    std::string bytes(32, '\0');
    bytes[0] = 0x03;
    const auto count = static_cast<uint32_t>(values.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i) & 0xFF);
    bytes[8] = 65;  // header length
    bytes[10] = 6;  // record length
    std::string descriptor(32, '\0');
    descriptor[0] = 'V';
    descriptor[11] = 'C';
    descriptor[16] = 5;
    bytes += descriptor + "\r";
    for (const std::string& value : values)
        bytes += " " + value + std::string(5 - value.size(), ' ');
    return bytes + "\x1a";
}

std::string Abacb() { return OneTextFieldTable({"A", "B", "A", "C", "B"}); }

std::string Patched(std::string bytes, size_t offset, const std::string& with) {
    return bytes.replace(offset, with.size(), with);
}

class TableFilesTest : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        ResetBufferedFiles();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
};

struct ReadableCase {
    const char* name;
    std::string table;
    bool readable;
};

void PrintTo(const ReadableCase& testCase, std::ostream* out) { *out << testCase.name; }

class SourceReadable : public TableFilesTest, public testing::WithParamInterface<ReadableCase> {};

// Tables the library opens although they cannot deliver what their headers claim (those
// it refuses to open itself are left to the end-to-end cases).
TEST_P(SourceReadable, RefusesWhatTheHeaderCannotDeliver) {
    Write("src.dbf", GetParam().table);
    const DbfPtr source(OpenSourceTable(Path("src.dbf").c_str()));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(SourceIsReadable(source.get()), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    TableFiles, SourceReadable,
    testing::Values(
        ReadableCase{"whole_table", Abacb(), true},
        ReadableCase{"no_records", OneTextFieldTable({}), true},
        ReadableCase{"no_end_of_file_mark", Abacb().substr(0, 95), true},
        ReadableCase{"last_record_cut_short", Abacb().substr(0, 92), false},
        ReadableCase{"claims_more_records", Patched(Abacb(), 4, std::string("\x06", 1)), false},
        ReadableCase{"claims_two_billion_records",
                     Patched(Abacb(), 4, std::string("\x00\x94\x35\x77", 4)), false},
        ReadableCase{"field_of_zero_width", Patched(Abacb(), 48, std::string(1, '\0')), false}),
    [](const testing::TestParamInfo<ReadableCase>& param) {
        return std::string(param.param.name);
    });

struct SameFileCase {
    const char* name;
    std::vector<std::string> tables;                           // each holds a table
    std::vector<std::pair<std::string, std::string>> links;    // symbolic: name, target
    std::vector<std::pair<std::string, std::string>> aliases;  // hard: name, existing
    const char* source;
    const char* target;
    bool replaces;
};

void PrintTo(const SameFileCase& testCase, std::ostream* out) { *out << testCase.name; }

class TargetReplaces : public TableFilesTest, public testing::WithParamInterface<SameFileCase> {};

// The source is opened as the tool opens it; the files its open read are compared with the
// files a target of that name would replace.
TEST_P(TargetReplaces, ComparesWithTheFilesTheSourceRead) {
    const SameFileCase& testCase = GetParam();
#ifdef _WIN32
    // Wine makes no symbolic links, and Windows names that differ only in case name one file.
    const bool upperCase = std::any_of(
        testCase.tables.begin(), testCase.tables.end(),
        [](const std::string& table) { return table.find(".DBF") != std::string::npos; });
    if (!testCase.links.empty() || upperCase) {
        GTEST_SKIP() << "names and links as only POSIX systems have them";
    }
#endif
    fs::create_directories(directory_ / "sub");
    for (const std::string& name : testCase.tables) Write(name, Abacb());
    for (const auto& [name, target] : testCase.links) fs::create_symlink(target, Path(name));
    for (const auto& [name, existing] : testCase.aliases) {
        fs::create_hard_link(Path(existing), Path(name));
    }
    const DbfPtr source(OpenSourceTable(Path(testCase.source).c_str()));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(TargetReplacesSourceFiles(FilesOpenedForReading(), Path(testCase.target).c_str()),
              testCase.replaces);
}

INSTANTIATE_TEST_SUITE_P(
    TableFiles, TargetReplaces,
    testing::Values(
        SameFileCase{"other_table", {"src.dbf", "out.dbf"}, {}, {}, "src.dbf", "out.dbf", false},
        SameFileCase{"new_table", {"src.dbf"}, {}, {}, "src.dbf", "out", false},
        SameFileCase{"same_base_in_other_folder", {"src.dbf"}, {}, {}, "src", "sub/src", false},
        SameFileCase{"other_extension", {"src.dbf"}, {}, {}, "src.dbf", "src.shp", true},
        SameFileCase{"through_the_folder", {"src.dbf"}, {}, {}, "src", "sub/../src.dbf", true},
        SameFileCase{
            "hard_link", {"src.dbf"}, {}, {{"alias.dbf", "src.dbf"}}, "src", "alias", true},
        SameFileCase{
            "symbolic_link", {"src.dbf"}, {{"alias.dbf", "src.dbf"}}, {}, "src", "alias.dbf", true},
        // The code page file is renamed into place like the shapefile's files: a link in
        // its place is replaced, and only a name of the source's own is refused (which the
        // end-to-end case same_file_code_page_beside_upper_case_table checks).
        SameFileCase{"target_code_page_links_to_table",
                     {"src.dbf"},
                     {{"out.cpg", "src.dbf"}},
                     {},
                     "src",
                     "out",
                     false},
        SameFileCase{"code_page_read_beside_upper_case_table",
                     {"t.DBF", "t.cpg"},
                     {},
                     {},
                     "t.DBF",
                     "t",
                     false},
        SameFileCase{"upper_case_table_and_new_lower_case_target",
                     {"src.DBF"},
                     {},
                     {},
                     "src.DBF",
                     "src.dbf",
                     false},
        SameFileCase{"upper_case_table_read_although_lower_case_exists",
                     {"src.dbf", "src.DBF"},
                     {},
                     {{"alias.dbf", "src.DBF"}},
                     "src",
                     "alias",
                     false}),
    [](const testing::TestParamInfo<SameFileCase>& param) {
        return std::string(param.param.name);
    });

// Where a target's files are staged: beside it. A drive-relative name (D:out) lies in the
// drive's current folder, which "D:" followed by a separator would leave for its root.
TEST(FolderOf, IsTheFolderTheNameLiesIn) {
    EXPECT_EQ(FolderOf("out"), ".");
    EXPECT_EQ(FolderOf("sub/out"), "sub");
#ifdef _WIN32
    EXPECT_EQ(FolderOf("D:out"), "D:.");
    EXPECT_EQ(FolderOf(R"(D:\maps\out)"), R"(D:\maps)");
    EXPECT_EQ(FolderOf(R"(sub\out)"), "sub");
#endif
}

}  // namespace
