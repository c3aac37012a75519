#include "transform/value_coding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apply/legend_file.h"
#include "test_folder.h"
#include "transform/results.h"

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
    for (const std::string_view value : ValuesInOrder(table)) entries.emplace_back(value);
    EXPECT_EQ(entries, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(ValueTable, KeepsCodesStableAcrossManyValues) {
    // Enough values to make the index rehash and the entries grow many times.
    ValueTable table;
    constexpr int kDistinct = 100000;
    for (int i = 0; i < kDistinct; ++i) ASSERT_EQ(FindOrAddValue(std::to_string(i), table), i + 1);
    for (int i = kDistinct - 1; i >= 0; --i)
        ASSERT_EQ(FindOrAddValue(std::to_string(i), table), i + 1);
    EXPECT_EQ(table.count, static_cast<uint32_t>(kDistinct));
    // The values fill many blocks, and come back in their order across them.
    const std::vector<std::string_view> values = ValuesInOrder(table);
    ASSERT_EQ(values.size(), static_cast<size_t>(kDistinct));
    for (int i = 0; i < kDistinct; ++i) ASSERT_EQ(values[i], std::to_string(i)) << i;
}

// A field is at most 65,535 bytes wide: a value that long is kept whole, a longer one is
// refused, and the codes given stay as they were.
TEST(ValueTable, KeepsValuesAsLongAsAFieldAndRefusesLonger) {
    ValueTable table;
    const std::string widest(65535, 'w');
    EXPECT_EQ(FindOrAddValue("a", table), 1);
    EXPECT_EQ(FindOrAddValue(widest, table), 2);
    EXPECT_EQ(FindOrAddValue(std::string(65536, 'w'), table), kOutOfMemory);
    EXPECT_EQ(FindOrAddValue("b", table), 3);
    EXPECT_EQ(FindOrAddValue(widest, table), 2);
    const std::vector<std::string_view> values = ValuesInOrder(table);
    ASSERT_EQ(values.size(), 3U);
    EXPECT_EQ(values[1], widest);
    EXPECT_EQ(values[2], "b");
}

// Values of every length up to past two words, and for each the values that differ from it
// in one byte at any place: each its own code, found again, and given back byte for byte.
TEST(ValueTable, TellsValuesApartByEveryByteOfEveryLength) {
    ValueTable table;
    std::vector<std::string> added;
    for (size_t length = 0; length <= 40; ++length) {
        std::string value(length, ' ');
        for (size_t at = 0; at < length; ++at)
            value[at] = static_cast<char>('a' + (at + length) % 26);
        added.push_back(value);
        for (size_t at = 0; at < length; ++at) {
            std::string other = value;
            other[at] = '\0';
            added.push_back(other);
        }
    }
    for (size_t index = 0; index < added.size(); ++index) {
        ASSERT_EQ(FindOrAddValue(added[index], table), static_cast<int>(index + 1)) << index;
    }
    for (size_t index = 0; index < added.size(); ++index) {
        ASSERT_EQ(FindOrAddValue(added[index], table), static_cast<int>(index + 1)) << index;
    }
    const std::vector<std::string_view> values = ValuesInOrder(table);
    ASSERT_EQ(values.size(), added.size());
    for (size_t index = 0; index < added.size(); ++index) ASSERT_EQ(values[index], added[index]);
}

TEST(ValueTable, OwnsCopiesOfItsValues) {
    ValueTable table;
    std::string buffer = "first";
    FindOrAddValue(buffer, table);
    buffer = "other";  // the library reuses its buffer the same way
    EXPECT_EQ(FindOrAddValue("first", table), 1);
    EXPECT_EQ(FindOrAddValue(buffer, table), 2);
}

// 16-byte values that all share one std::hash under libstdc++ on 64-bit machines, whose
// hash of a string is a MurmurHash64A variant with the fixed seed 0xc70f6907: its step per
// 8-byte word is a bijection, so for any first word there is a second word that brings
// the state to one chosen value.
constexpr uint64_t kMurmurMultiplier = 0xc6a4a7935bd1e995ULL;
constexpr uint64_t kLibstdcxxSeed = 0xc70f6907ULL;

uint64_t ShiftMix(uint64_t word) { return word ^ (word >> 47); }  // its own inverse

uint64_t InverseOf(uint64_t odd) {
    uint64_t inverse = odd;  // Newton's iteration doubles the correct low bits each time
    for (int step = 0; step < 6; ++step) inverse *= 2 - odd * inverse;
    return inverse;
}

std::vector<std::string> ValuesOfOneStdHash(size_t count) {
    const uint64_t inverse = InverseOf(kMurmurMultiplier);
    const uint64_t chosenState = 0x0123456789ABCDEFULL;
    std::vector<std::string> values;
    for (uint64_t first = 0; values.size() < count; ++first) {
        const uint64_t firstWord = 0x3030303030303030ULL + first;
        uint64_t state = kLibstdcxxSeed ^ (16 * kMurmurMultiplier);
        state = (state ^ ShiftMix(firstWord * kMurmurMultiplier) * kMurmurMultiplier) *
                kMurmurMultiplier;
        // ShiftMix(second * m) * m must equal state ^ chosenState.
        const uint64_t secondWord = ShiftMix((state ^ chosenState) * inverse) * inverse;
        std::string value(16, '\0');
        std::memcpy(&value[0], &firstWord, 8);
        std::memcpy(&value[8], &secondWord, 8);
        values.push_back(value);
    }
    return values;
}

TEST(ValueTable, SpreadsValuesThatShareOneStdHash) {
    const std::vector<std::string> values = ValuesOfOneStdHash(4096);
    const size_t sharedHash = std::hash<std::string_view>()(values[0]);
    if (std::hash<std::string_view>()(values[1]) != sharedHash) {
        GTEST_SKIP() << "this standard library's hash is not the one these values defeat";
    }
    ValueTable table;
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(std::hash<std::string_view>()(values[i]), sharedHash) << i;
        ASSERT_EQ(FindOrAddValue(values[i], table), static_cast<int>(i + 1));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(FindOrAddValue(values[i], table), static_cast<int>(i + 1));
    }
    // With one hash for all, each new value would search past all those before it (4096);
    // keyed, the index at most half full keeps every search short.
    EXPECT_LE(LongestSearch(table), 40U);
}

// strenum-apply finds a legend's values by their text too: values that share one std::hash
// must not share one bucket of its map, or every value would be compared with all before it.
TEST(LegendValues, SpreadsValuesThatShareOneStdHash) {
    const std::vector<std::string> values = ValuesOfOneStdHash(4096);
    LegendFile legend;
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(FindOrAddLegendValue(legend, values[i]), i);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(FindOrAddLegendValue(legend, values[i]), i);
        EXPECT_EQ(legend.entries[i].code, static_cast<int64_t>(i + 1));
    }
    size_t fullest = 0;
    for (size_t bucket = 0; bucket < legend.byValue.bucket_count(); ++bucket) {
        fullest = std::max(fullest, legend.byValue.bucket_size(bucket));
    }
    // Keyed, the values fall into about as many buckets as there are values.
    EXPECT_LE(fullest, 16U);
}

// A dBASE III table written byte by byte: a numeric field ID, 3 wide, then a text field
// NAME, 6 wide, so that the text starts at byte 4 of each record (after the deletion mark
// and ID); the header is 32 bytes, two descriptors and the terminator, 97 in all.
std::string IdAndNameTable(const std::vector<std::string>& names) {
    std::string bytes(32, '\0');
    bytes[0] = 0x03;
    const auto count = static_cast<uint32_t>(names.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i) & 0xFF);
    bytes[8] = 97;   // header length
    bytes[10] = 10;  // record length
    for (const auto& [name, type, width] : {std::tuple{"ID", 'N', 3}, {"NAME", 'C', 6}}) {
        std::string descriptor(32, '\0');
        descriptor.replace(0, std::strlen(name), name);
        descriptor[11] = type;
        descriptor[16] = static_cast<char>(width);
        bytes += descriptor;
    }
    bytes += "\r";
    for (size_t record = 0; record < names.size(); ++record) {
        EXPECT_EQ(names[record].size(), 6U);
        bytes +=
            " " + std::string(record < 10 ? "  " : " ") + std::to_string(record) + names[record];
    }
    return bytes + "\x1a";
}

// The value's text found 16 characters at a time, against the search a character at a time:
// fields of every width up to past 64, of blanks with text, zero bytes and other spaces at
// random places.
TEST(ValueText, AgreesWithTheCharacterSearch) {
    std::mt19937 random(20261217);
    const std::string alphabet(" \0a\t\xA0", 5);
    size_t cutAtZero = 0;
    for (int round = 0; round < 200000; ++round) {
        const size_t width = random() % 72;
        std::string field(width, ' ');
        const size_t marks = random() % 5;
        for (size_t mark = 0; mark < marks && width > 0; ++mark) {
            field[random() % width] = alphabet[random() % alphabet.size()];
        }
        const std::string_view expected = LibraryTextByCharacter(field);
        ASSERT_EQ(LibraryText(field), expected) << '"' << field << '"';
        cutAtZero += field.find('\0') != std::string::npos && !expected.empty() ? 1 : 0;
    }
    EXPECT_GT(cutAtZero, 1000U);  // the cases hold text before a zero byte
}

// The code spelled 8 digits at once, against the spelling a digit at a time: every code up
// to a million, the codes around each power of ten and random ones up to the largest int,
// in fields of every width up to past 16; the characters around the field stay as they were.
TEST(CodeSpelling, AgreesWithTheDigitSpelling) {
    std::vector<int> codes;
    for (int code = 0; code <= 1000000; ++code) codes.push_back(code);
    for (int64_t power = 10; power <= INT32_MAX; power *= 10) {
        for (int64_t near = power - 2; near <= power + 2; ++near)
            codes.push_back(static_cast<int>(near));
    }
    std::mt19937 random(20261217);
    for (int round = 0; round < 200000; ++round) codes.push_back(static_cast<int>(random() >> 1));
    codes.insert(codes.end(), {INT32_MAX, -1, -10, INT32_MIN});
    for (const int code : codes) {
        const int width =
            code <= 1000000 && code % 97 != 0 ? 10 : static_cast<int>(code % 21 + 21) % 21;
        std::string fast(40, '#');
        std::string slow(40, '#');
        const bool fastFits = SpellCode(code, width, &fast[12]);
        ASSERT_EQ(fastFits, SpellCodeByDigit(code, width, &slow[12]))
            << code << " in " << width << " characters";
        ASSERT_EQ(fast, slow) << code << " in " << width << " characters";
    }
}

// SipHash-1-3 as its authors define it, a byte at a time: the run's hash of a text must be
// it, for texts of every length up to past two words and of any bytes.
uint64_t ReferenceSipHash13(const HashKey& key, std::string_view text) {
    const auto rotate = [](uint64_t word, int bits) {
        return (word << bits) | (word >> (64 - bits));
    };
    uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    };
    const size_t words = text.size() / 8;
    for (size_t word = 0; word <= words; ++word) {
        uint64_t m = word == words ? uint64_t{text.size() & 0xFF} << 56 : 0;
        for (size_t byte = 0; byte < 8 && word * 8 + byte < text.size(); ++byte) {
            m |= uint64_t{static_cast<unsigned char>(text[word * 8 + byte])} << (8 * byte);
        }
        v3 ^= m;
        round();
        v0 ^= m;
    }
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

TEST(ValueHash, IsSipHash13UnderTheRunsKey) {
    std::mt19937 random(20261217);
    for (size_t length = 0; length <= 40; ++length) {
        for (int round = 0; round < 200; ++round) {
            std::string text(length, ' ');
            for (char& c : text) c = static_cast<char>(random());
            ASSERT_EQ(KeyedTextHash(text), ReferenceSipHash13(RunHashKey(), text)) << length;
        }
    }
}

class ValueRead : public FolderTest {};

// The value is taken from the record's bytes, not through the library's string read: it
// must be what that read returns, cut at a zero byte and trimmed of blanks only.
TEST_F(ValueRead, TakesTheTextTheLibrarysStringReadReturns) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("abc   ", 6), "abc"},
        {std::string("   abc", 6), "abc"},
        {std::string("  a b ", 6), "a b"},
        {std::string("      ", 6), ""},
        {std::string("abcdef", 6), "abcdef"},
        {std::string("ab\0cd ", 6), "ab"},
        {std::string("\0abcde", 6), ""},
        {std::string("  \0 x ", 6), ""},
        {std::string(" \tab\t ", 6), "\tab\t"},
        {std::string("\xE9t\xE9 \xA0 ", 6), "\xE9t\xE9 \xA0"},
        {std::string(" \0\0\0\0\0", 6), ""},
    };
    std::vector<std::string> names;
    for (const auto& [stored, text] : cases) names.push_back(stored);
    std::ofstream(Path("names.dbf"), std::ios::binary) << IdAndNameTable(names);

    DBFHandle source = DBFOpen(Path("names.dbf").c_str(), "rb");
    ASSERT_NE(source, nullptr);
    constexpr int kNameField = 1;
    FieldCoding coding;
    StartCoding(coding, kNameField);
    for (size_t record = 0; record < cases.size(); ++record) {
        const int index = static_cast<int>(record);
        const char* stored = DBFReadTuple(source, index);
        ASSERT_NE(stored, nullptr) << record;
        ASSERT_EQ(ReadRecordValue(coding, source, stored), 0) << record;
        const std::string value(coding.value);
        EXPECT_EQ(value, cases[record].second) << "record " << record;
        EXPECT_EQ(value, DBFReadStringAttribute(source, index, kNameField)) << "record " << record;
    }
    // A field the table does not have gives nothing.
    FieldCoding otherField;
    StartCoding(otherField, 2);
    EXPECT_EQ(ReadRecordValue(otherField, source, DBFReadTuple(source, 0)), kValueNotCopied);
    DBFClose(source);
}

}  // namespace
