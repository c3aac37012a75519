#include "transform/value_coding.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct CodingCase {
    const char* name;
    std::vector<std::string> values;
    std::vector<int> codes;
};

void PrintTo(const CodingCase& testCase, std::ostream* out) { *out << testCase.name; }

class CodesInOrderOfFirstAppearance : public testing::TestWithParam<CodingCase> {};

TEST_P(CodesInOrderOfFirstAppearance, GivesEachValueItsCode) {
    ValueTable table;
    std::vector<int> codes;
    for (const std::string& value : GetParam().values)
        codes.push_back(FindOrAddValue(value, table));
    EXPECT_EQ(codes, GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    ValueTable, CodesInOrderOfFirstAppearance,
    testing::Values(CodingCase{"repeats", {"A", "B", "A", "C", "B"}, {1, 2, 1, 3, 2}},
                    CodingCase{"one_value", {"x", "x", "x"}, {1, 1, 1}},
                    CodingCase{"case_matters", {"abc", "ABC", "abc"}, {1, 2, 1}},
                    CodingCase{"empty_is_a_value", {"", "a", "", ""}, {1, 2, 1, 1}},
                    CodingCase{"inner_blanks_matter", {"a b", "a  b", "ab"}, {1, 2, 3}},
                    CodingCase{"prefixes_differ", {"ab", "a", "abc", "a"}, {1, 2, 3, 2}},
                    CodingCase{"bytes_above_127",
                               {"\xC3\xA9t\xC3\xA9", "ete", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
                               {1, 2, 3, 1}}),
    [](const testing::TestParamInfo<CodingCase>& param) { return std::string(param.param.name); });

TEST(ValueTable, KeepsEntriesInOrderOfFirstAppearance) {
    ValueTable table;
    for (const char* value : {"b", "a", "b", "c", "a"}) FindOrAddValue(value, table);
    std::vector<std::string> entries;
    for (const ValueEntry& entry : table.entries) entries.emplace_back(EntryText(entry));
    EXPECT_EQ(entries, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(ValueTable, KeepsCodesStableAcrossManyValues) {
    // Enough values to make the index rehash and the entries grow many times.
    ValueTable table;
    constexpr int kDistinct = 100000;
    for (int i = 0; i < kDistinct; ++i) ASSERT_EQ(FindOrAddValue(std::to_string(i), table), i + 1);
    for (int i = kDistinct - 1; i >= 0; --i)
        ASSERT_EQ(FindOrAddValue(std::to_string(i), table), i + 1);
    EXPECT_EQ(table.entries.size(), static_cast<size_t>(kDistinct));
}

TEST(ValueTable, OwnsCopiesOfItsValues) {
    ValueTable table;
    std::string buffer = "first";
    FindOrAddValue(buffer, table);
    buffer = "other";  // the library reuses its buffer the same way
    EXPECT_EQ(FindOrAddValue("first", table), 1);
    EXPECT_EQ(FindOrAddValue(buffer, table), 2);
}

}  // namespace
