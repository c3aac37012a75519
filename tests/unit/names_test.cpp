#include "fileset/names.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_folder.h"
#include "test_tables.h"

#include "dbf/table_handle.h"
#include "dbf/table_io.h"
#include "fileset/source_files.h"
#include "fileset/target_files.h"
#include "platform/ascii_case.h"
#include "platform/buffered_file.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
bool HasUpperCase(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name != AsciiLowerCase(name); });
}
#endif

class NamesTest : public FolderTest {
  protected:
    // Files (holding `content`) and folders under the given names.
    void Lay(const std::vector<std::string>& files, const std::vector<std::string>& folders,
             const std::string& content = "x") const {
        for (const std::string& name : folders) fs::create_directory(Path(name));
        for (const std::string& name : files) {
            std::ofstream(Path(name), std::ios::binary) << content;
        }
    }
    std::set<std::string> Listed() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

struct SpellingCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    const char* base;
    const char* extension;
    const char* found;  // empty: none
};

void PrintTo(const SpellingCase& testCase, std::ostream* out) { *out << testCase.name; }

class ExistingSpelling : public NamesTest, public testing::WithParamInterface<SpellingCase> {};

// Which existing file is base + extension: a regular file only, in lower case first, then
// the extension in upper case, then any spelling the folder lists.
TEST_P(ExistingSpelling, IsAFileInTheFirstCaseThatExists) {
    const SpellingCase& testCase = GetParam();
#ifdef _WIN32
    if (HasUpperCase(testCase.files) || HasUpperCase(testCase.folders)) {
        GTEST_SKIP() << "names that differ only in case name one file there";
    }
#endif
    Lay(testCase.files, testCase.folders);
    const std::string found = ExistingTableFile(Path(testCase.base), testCase.extension);
    EXPECT_EQ(found, *testCase.found == '\0' ? "" : Path(testCase.found));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExistingSpelling,
    testing::Values(
        SpellingCase{"none", {"src.dbf"}, {}, "src", ".shp", ""},
        SpellingCase{"lower_case", {"src.dbf", "src.shp"}, {}, "src", ".shp", "src.shp"},
        SpellingCase{"lower_before_upper", {"src.dbf", "src.DBF"}, {}, "src", ".dbf", "src.dbf"},
        SpellingCase{"upper_case_extension", {"src.DBF"}, {}, "src", ".dbf", "src.DBF"},
        SpellingCase{"any_case", {"out.dbf", "Out.Dbt"}, {}, "out", ".dbt", "Out.Dbt"},
        // A spelling whose own base names another table is that table's file, not src's.
        SpellingCase{
            "other_tables_shapes", {"src.dbf", "SRC.dbf", "SRC.shp"}, {}, "src", ".shp", ""},
        SpellingCase{"other_tables_memo", {"src.dbf", "Src.DBF", "Src.Dbt"}, {}, "src", ".dbt", ""},
        SpellingCase{
            "no_table_of_its_own", {"src.dbf", "SRC.dbf", "Src.shp"}, {}, "src", ".shp", "Src.shp"},
        SpellingCase{"folder_is_no_file", {"src.dbf"}, {"src.shp"}, "src", ".shp", ""},
        SpellingCase{"file_beside_folder_of_lower_case_name",
                     {"src.SHP"},
                     {"src.shp"},
                     "src",
                     ".shp",
                     "src.SHP"}),
    [](const testing::TestParamInfo<SpellingCase>& param) {
        return std::string(param.param.name);
    });

struct StaleCase {
    const char* name;
    std::vector<std::string> files;    // beside the source src.dbf, before the run
    std::vector<std::string> folders;  // likewise
    std::set<std::string> after;       // the folder's names once out's set is in place
};

void PrintTo(const StaleCase& testCase, std::ostream* out) { *out << testCase.name; }

class StaleFiles : public NamesTest, public testing::WithParamInterface<StaleCase> {};

// A new table `out` (no memo, no code page) committed beside old files of that name: those
// the tool would read with it, in whatever case they are spelled, go; folders and the
// source's own files stay.
TEST_P(StaleFiles, GoWhenTheNewTableWouldBeReadWithThem) {
    const StaleCase& testCase = GetParam();
#ifdef _WIN32
    if (HasUpperCase(testCase.files) || HasUpperCase(testCase.folders)) {
        GTEST_SKIP() << "names that differ only in case name one file there";
    }
#endif
    Lay({"src.dbf"}, {}, OneTextFieldTable({}));
    Lay(testCase.files, testCase.folders);
    ResetBufferedFiles();
    const DbfPtr source(OpenSourceTable(Path("src.dbf").c_str()));
    ASSERT_NE(source, nullptr);
    SourceView view;
    ASSERT_TRUE(ViewSourceFiles(source.get(), Path("src.dbf"), view));
    StagedTarget staged;
    std::string problem;
    ASSERT_TRUE(StageTarget(Path("out"), staged, problem)) << problem;
    std::ofstream(StagedPath(staged, ".dbf"), std::ios::binary) << OneTextFieldTable({});
    const bool committed = CommitTarget(staged, view, problem);
    DiscardTarget(staged);
    ASSERT_TRUE(committed) << problem;
    EXPECT_EQ(Listed(), testCase.after);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StaleFiles,
    testing::Values(
        StaleCase{"nothing_old", {}, {}, {"src.dbf", "out.dbf"}},
        StaleCase{"old_memo_in_mixed_case", {"Out.Dbt"}, {}, {"src.dbf", "out.dbf"}},
        StaleCase{"old_code_page_in_upper_case", {"out.CPG"}, {}, {"src.dbf", "out.dbf"}},
        StaleCase{"old_table_in_upper_case", {"out.DBF"}, {}, {"src.dbf", "out.dbf"}},
        // Read before any other spelling, the new out.dbf leaves another table Out.dbf unread.
        StaleCase{"other_table_in_mixed_case", {"Out.dbf"}, {}, {"src.dbf", "out.dbf", "Out.dbf"}},
        // Nor are that other table's memo file and code page stale files of out.
        StaleCase{"other_tables_memo_and_code_page",
                  {"Out.dbf", "Out.Dbt", "Out.cpg"},
                  {},
                  {"src.dbf", "out.dbf", "Out.dbf", "Out.Dbt", "Out.cpg"}},
        StaleCase{"folder_of_a_memo_name", {}, {"out.dbt"}, {"src.dbf", "out.dbf", "out.dbt"}},
        // Beside a table on its own, an old shapefile's files stay.
        StaleCase{"shapes_beside_a_table", {"Out.Shp"}, {}, {"src.dbf", "out.dbf", "Out.Shp"}}),
    [](const testing::TestParamInfo<StaleCase>& param) { return std::string(param.param.name); });

}  // namespace
