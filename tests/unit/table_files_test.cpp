#include "fileset/source_table.h"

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
#include "test_tables.h"

#include "dbf/table_handle.h"
#include "dbf/table_io.h"
#include "fileset/replacement.h"
#include "fileset/source_files.h"
#include "platform/ascii_case.h"
#include "platform/buffered_file.h"

namespace {

namespace fs = std::filesystem;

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
    const OpenedSource source = OpenSource(Path("src.dbf"));
    EXPECT_EQ(source.table != nullptr, GetParam().readable);
    const std::string refusal = "cannot open " + Path("src.dbf") + ": not a complete dBASE table";
    EXPECT_EQ(source.problem, GetParam().readable ? "" : refusal);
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

// The source is opened as the tool opens it; the files its open read, and the names of the
// source's own files, are compared with the files a target of that name would replace.
TEST_P(TargetReplaces, ComparesWithTheFilesTheSourceRead) {
    const SameFileCase& testCase = GetParam();
#ifdef _WIN32
    // Wine makes no symbolic links, and Windows names that differ only in case name one file
    // (É and é too).
    const auto hasUpperCase = [](const std::string& name) {
        return std::any_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
        });
    };
    const bool upperCase =
        std::any_of(testCase.tables.begin(), testCase.tables.end(), hasUpperCase) ||
        hasUpperCase(testCase.target);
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
    ResetBufferedFiles();
    const DbfPtr source(OpenSourceTable(Path(testCase.source).c_str()));
    ASSERT_NE(source, nullptr);
    SourceView view;
    ASSERT_TRUE(ViewSourceFiles(source.get(), Path(testCase.source), view));
    EXPECT_EQ(TargetTouchesSource(view, Path(testCase.target)), testCase.replaces);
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
        // its place is replaced, and only a name of the source's own is refused.
        SameFileCase{"target_code_page_links_to_table",
                     {"src.dbf"},
                     {{"out.cpg", "src.dbf"}},
                     {},
                     "src",
                     "out",
                     false},
        // The new t.dbf would spare t.DBF, but its code page file would take t.cpg's name.
        SameFileCase{"code_page_read_beside_upper_case_table",
                     {"t.DBF", "t.cpg"},
                     {},
                     {},
                     "t.DBF",
                     "t",
                     true},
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
                     false},
        // A folder that heeds case lists both spellings: two files. (One that ignores case,
        // such as exFAT, is tried end to end, where it can be mounted.)
        SameFileCase{"other_case_name_beside_table_is_another_file",
                     {"src.dbf", "SRC.dbf"},
                     {},
                     {},
                     "src.dbf",
                     "SRC.dbf",
                     false},
        SameFileCase{"other_case_name_of_no_file", {"src.dbf"}, {}, {}, "src.dbf", "SRC", false},
        SameFileCase{"other_case_letter_beyond_ascii_is_another_file",
                     {"\xC3\xA9.dbf", "\xC3\x89.dbf"},
                     {},
                     {},
                     "\xC3\xA9.dbf",
                     "\xC3\x89.dbf",
                     false}),
    [](const testing::TestParamInfo<SameFileCase>& param) {
        return std::string(param.param.name);
    });

struct ViewCase {
    const char* name;
    std::string version;              // the source's version byte
    std::vector<std::string> beside;  // files beside src.dbf
    std::string memo;                 // the memo file the view carries, or empty
    bool shapefile;
    std::vector<std::string> files;  // the view's files after the table, in its order
};

void PrintTo(const ViewCase& testCase, std::ostream* out) { *out << testCase.name; }

class SourceViewOf : public TableFilesTest, public testing::WithParamInterface<ViewCase> {};

// The view finds the memo file and the shapefile's files in any letter case, the memo file
// the table's family looks for first, and only when the table declares one.
TEST_P(SourceViewOf, FindsTheFilesBesideTheTable) {
    const ViewCase& testCase = GetParam();
#ifdef _WIN32
    // Names that differ only in case name one file there: the view finds them as asked for.
    for (const std::string& name : testCase.beside) {
        if (name != AsciiLowerCase(name)) GTEST_SKIP() << "a name in other letter case";
    }
#endif
    Write("src.dbf", Patched(Abacb(), 0, testCase.version));
    for (const std::string& name : testCase.beside) Write(name, "x");
    ResetBufferedFiles();
    const DbfPtr source(OpenSourceTable(Path("src.dbf").c_str()));
    ASSERT_NE(source, nullptr);
    SourceView view;
    ASSERT_TRUE(ViewSourceFiles(source.get(), Path("src.dbf"), view));
    EXPECT_EQ(view.table, Path("src.dbf"));
    EXPECT_EQ(view.header.version, static_cast<unsigned char>(testCase.version[0]));
    EXPECT_EQ(view.memo, testCase.memo.empty() ? "" : Path(testCase.memo));
    EXPECT_EQ(view.shapefile, testCase.shapefile);
    std::vector<std::string> found;
    for (size_t index = 1; index < view.files.size(); ++index) {
        found.push_back(PathOf(view.files[index].name).filename().u8string());
    }
    EXPECT_EQ(found, testCase.files);
}

INSTANTIATE_TEST_SUITE_P(
    TableFiles, SourceViewOf,
    testing::Values(
        ViewCase{"table_alone", "\x03", {}, "", false, {}},
        ViewCase{"declared_memo_in_upper_case", "\x83", {"SRC.DBT"}, "SRC.DBT", false, {"SRC.DBT"}},
        ViewCase{"memo_of_mixed_case", "\x83", {"Src.Dbt"}, "Src.Dbt", false, {"Src.Dbt"}},
        ViewCase{"undeclared_memo_not_carried", "\x03", {"src.dbt"}, "", false, {"src.dbt"}},
        ViewCase{"foxpro_looks_for_fpt_first",
                 "\xF5",
                 {"src.dbt", "src.fpt"},
                 "src.fpt",
                 false,
                 {"src.fpt", "src.dbt"}},
        ViewCase{"code_page_as_opened", "\x03", {"src.cpg"}, "", false, {"src.cpg"}},
        ViewCase{"shapefile_in_upper_case",
                 "\x03",
                 {"SRC.SHP", "SRC.SHX", "src.prj"},
                 "",
                 true,
                 {"SRC.SHP", "SRC.SHX", "src.prj"}}),
    [](const testing::TestParamInfo<ViewCase>& param) { return std::string(param.param.name); });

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
