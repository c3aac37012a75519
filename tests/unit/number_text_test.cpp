#include "transform/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* stored;
    int decimals;
    NumberCopy copy;
};

NumberFields OneNumberField(const NumberLayout& layout) {
    NumberFields fields;
    fields.Add({0, layout});
    return fields;
}

void PrintTo(const NumberCase& testCase, std::ostream* out) {
    *out << '"' << testCase.stored << "\" with " << testCase.decimals << " decimals";
}

class ChoosesHowANumberTravels : public testing::TestWithParam<NumberCase> {};

TEST_P(ChoosesHowANumberTravels, ForItsStoredText) {
    EXPECT_EQ(ChooseNumberCopy(GetParam().stored, GetParam().decimals), GetParam().copy);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NumberText, ChoosesHowANumberTravels,
    testing::Values(
        // Already the library's form: carried as it stands.
        NumberCase{"     12.50", 2, NumberCopy::kAsItStands},
        NumberCase{"  -3", 0, NumberCopy::kAsItStands},
        NumberCase{"      0.001", 3, NumberCopy::kAsItStands},
        NumberCase{"    -0.00", 2, NumberCopy::kLibraryWrites},  // "-0.00" or "0.00" by class
        NumberCase{"1000000000000000000", 0, NumberCopy::kLibraryWrites},  // 19 digits
        // NULL as the library reads it: blank or starred.
        NumberCase{"          ", 2, NumberCopy::kAsItStands},
        NumberCase{"*****", 0, NumberCopy::kAsItStands},
        // Same number, other spelling: the library writes it in the field's form.
        NumberCase{"12.5      ", 2, NumberCopy::kLibraryWrites},
        NumberCase{"    12.5", 3, NumberCopy::kLibraryWrites},
        NumberCase{"0012", 0, NumberCopy::kLibraryWrites},
        NumberCase{"  +2", 0, NumberCopy::kLibraryWrites},
        NumberCase{"  9.", 0, NumberCopy::kLibraryWrites},
        NumberCase{"   -1.0e-3", 5, NumberCopy::kLibraryWrites},
        NumberCase{"   .5", 1, NumberCopy::kLibraryWrites},
        // The library would change the number, or could not write it back.
        NumberCase{"   9007199254740993", 0, NumberCopy::kOwnText},
        NumberCase{"3.14159265358979323846", 20, NumberCopy::kOwnText},
        NumberCase{"                  0.1", 20, NumberCopy::kOwnText},
        NumberCase{" 1.23132635370e+010", 11, NumberCopy::kOwnText},
        NumberCase{"123.4", 2, NumberCopy::kOwnText},
        NumberCase{"  91907.10000000000", 11, NumberCopy::kOwnText},  // 16 digits
        NumberCase{"1.005", 2, NumberCopy::kOwnText},
        NumberCase{"12.7", 0, NumberCopy::kOwnText},
        // Not a number at all: the text is all there is.
        NumberCase{"  1,5", 2, NumberCopy::kOwnText},
        NumberCase{"   abc", 0, NumberCopy::kOwnText},
        NumberCase{"  12abc", 0, NumberCopy::kOwnText},
        NumberCase{"   nan", 0, NumberCopy::kOwnText},
        NumberCase{"  0x1A", 0, NumberCopy::kOwnText},
        NumberCase{"  1e", 0, NumberCopy::kOwnText}));
// clang-format on

TEST(NumberText, SpellsEachDecimalOneWay) {
    EXPECT_EQ(CanonicalDecimal("12.50"), CanonicalDecimal("+0012.5"));
    EXPECT_EQ(CanonicalDecimal("1.25e1"), CanonicalDecimal("12.5"));
    EXPECT_EQ(CanonicalDecimal("-0.00"), CanonicalDecimal("0"));
    EXPECT_NE(CanonicalDecimal("12.5"), CanonicalDecimal("-12.5"));
    EXPECT_NE(CanonicalDecimal("1.005"), CanonicalDecimal("1.00"));
    EXPECT_EQ(CanonicalDecimal("."), "");
    EXPECT_EQ(CanonicalDecimal("1e999999999999"), "");
}

// The library's form is what "%*.*f" prints for the number the text spells, negative zero
// aside (an integer field's int prints it as "0"). Every text of a few characters from an
// alphabet of the characters that matter, in fields of 0 to 3 decimals, is checked against
// that printing.
TEST(NumberText, LibraryFormIsWhatThePrintingGives) {
    const std::string alphabet = " -+.059e";
    for (size_t length = 0; length <= 5; ++length) {
        size_t count = 1;
        for (size_t i = 0; i < length; ++i) count *= alphabet.size();
        std::string stored(length, ' ');
        for (size_t n = 0; n < count; ++n) {
            for (size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
                stored[i] = alphabet[rest % alphabet.size()];
            }
            const double value = std::strtod(stored.c_str(), nullptr);
            for (int decimals = 0; decimals <= 3; ++decimals) {
                char printed[64];
                std::snprintf(printed, sizeof printed, "%*.*f", static_cast<int>(length), decimals,
                              value);
                const bool expected = printed == stored && !(value == 0 && std::signbit(value));
                ASSERT_EQ(IsLibraryForm(stored, decimals), expected)
                    << '"' << stored << "\" with " << decimals << " decimals";
                // The check of a field in a record, with digits after it that are not its own.
                const std::string inRecord = stored + std::string(kFieldReadAhead, '7');
                ASSERT_EQ(IsLibraryFormAt(inRecord.data(), length, decimals), expected)
                    << '"' << stored << "\" with " << decimals << " decimals, in a record";
            }
        }
    }
}

// Past a double's 15 significant digits the printing may differ: such numbers are left to
// the full check. Leading zeros of a fraction do not count; a negative zero is never the form.
TEST(NumberText, LibraryFormKeepsToTheDigitsADoubleHolds) {
    struct Case {
        const char* stored;
        int decimals;
        bool libraryForm;
    };
    const Case cases[] = {
        {"123456789012345", 0, true},
        {"1234567890123456", 0, false},
        {"  -12345678901234.5", 1, true},
        {"123456789012345.6", 1, false},
        {"0.123456789012345", 15, true},
        {"0.1234567890123456", 16, false},
        {"0.0000000000000000001", 19, true},
        {"-0.0000000000000000001", 19, true},
        {"-0.0000000000000000000", 19, false},
        {"0.0000000000000000000", 19, true},
        {"00.5", 1, false},
        {"1 .5", 1, false},
        {"12.5", 2, false},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(IsLibraryForm(testCase.stored, testCase.decimals), testCase.libraryForm)
            << '"' << testCase.stored << "\" with " << testCase.decimals << " decimals";
    }
}

// The check of a field in a record, 16 characters at once where the machine offers it, and
// the check a character at a time must agree on every text, and not look past the field:
// random fields of every width up to past 16, most of them near the library's form, with
// random characters after them.
TEST(NumberText, LibraryFormInARecordAgreesWithTheCharacterCheck) {
    std::mt19937 random(20261217);
    const auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::string alphabet(" -.0123456789x\0*", 16);
    size_t libraryForms = 0;
    size_t nulls = 0;
    for (int round = 0; round < 400000; ++round) {
        const int width = uniform(1, 20);
        const int decimals = uniform(0, 4) == 0 ? uniform(0, width) : uniform(0, 3);
        std::string field;
        if (uniform(0, 1) == 0) {
            // A printed number, one character perhaps changed.
            char printed[64];
            const double value = (uniform(0, 1) ? -1 : 1) * std::pow(10.0, uniform(-3, 17)) *
                                 uniform(0, 1000000) / 1e6;
            std::snprintf(printed, sizeof printed, "%*.*f", width, decimals, value);
            field = printed;
            if (field.size() != static_cast<size_t>(width)) continue;
            if (uniform(0, 2) == 0) {
                field[static_cast<size_t>(uniform(0, width - 1))] =
                    alphabet[static_cast<size_t>(uniform(0, 15))];
            }
        } else {
            for (int i = 0; i < width; ++i) {
                field += alphabet[static_cast<size_t>(uniform(0, 15))];
            }
        }
        std::string record = field;
        for (size_t i = 0; i < kFieldReadAhead; ++i) {
            record += alphabet[static_cast<size_t>(uniform(0, 15))];
        }
        const bool expected = IsLibraryForm(field, decimals);
        libraryForms += expected ? 1 : 0;
        ASSERT_EQ(IsLibraryFormAt(record.data(), field.size(), decimals), expected)
            << '"' << field << "\" with " << decimals << " decimals";
        // The check of a whole record's numbers: the library's form, and the NULLs.
        const std::string_view trimmed = TrimBlanks(field);
        const bool null = trimmed.empty() || trimmed.front() == '*';
        nulls += null && !expected ? 1 : 0;
        const bool stays =
            AllStayAsTheyStand(record.data(), OneNumberField(LayOutNumber(field.size(), decimals)));
        ASSERT_EQ(stays, expected || null) << '"' << field << "\" with " << decimals << " decimals";
        if (stays) {
            ASSERT_EQ(ChooseNumberCopy(field, decimals), NumberCopy::kAsItStands) << field;
        }
    }
    EXPECT_GT(libraryForms, 50000U);  // the cases hold both answers, many of each
    EXPECT_GT(nulls, 1000U);          // and NULLs, blank or starred
}

// A record's numbers are checked all together, whole numbers and numbers with decimals
// apart: the record stays only when each of its fields does, whichever field fails and
// whatever its kind.
TEST(NumberText, RecordStaysOnlyWhenEachOfItsNumbersDoes) {
    struct Stored {
        const char* text;
        int decimals;
        bool stays;
    };
    const Stored fields[] = {
        {"    12", 0, true},  {" -12.50", 2, true}, {"      ", 0, true},  {"   **", 1, true},
        {"  0.05", 2, true},  {"   012", 0, false}, {" 12.5 ", 2, false}, {"  1-2", 0, false},
        {" 12,50", 2, false}, {"1.5e+2", 1, false},
    };
    const size_t count = sizeof fields / sizeof fields[0];
    // Every record of three fields, in every order.
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = 0; b < count; ++b) {
            for (size_t c = 0; c < count; ++c) {
                std::string record = " ";
                NumberFields numbers;
                bool expected = true;
                for (const size_t index : {a, b, c}) {
                    const Stored& field = fields[index];
                    numbers.Add(
                        {record.size(), LayOutNumber(std::strlen(field.text), field.decimals)});
                    record += field.text;
                    expected = expected && field.stays;
                }
                record += std::string(kFieldReadAhead, '7');
                ASSERT_EQ(AllStayAsTheyStand(record.data(), numbers), expected)
                    << '"' << record << '"';
            }
        }
    }
}

// The blank check, 16 characters at once where the machine offers it, against the check a
// character at a time: blank runs of every length up to past 64, clean or with one other
// character (a tab, a zero byte, a letter, a byte above 127) at any place.
TEST(NumberText, BlankCheckAgreesWithTheCharacterCheck) {
    size_t allBlank = 0;
    for (size_t length = 0; length <= 70; ++length) {
        const std::string blanks(length, ' ');
        EXPECT_TRUE(IsAllBlank(blanks)) << length;
        allBlank += IsAllBlankByCharacter(blanks) ? 1 : 0;
        for (size_t place = 0; place < length; ++place) {
            for (const char other : {'\t', '\0', 'x', '\xA0', '!'}) {
                std::string text = blanks;
                text[place] = other;
                ASSERT_EQ(IsAllBlank(text), IsAllBlankByCharacter(text))
                    << "length " << length << ", place " << place;
                ASSERT_FALSE(IsAllBlank(text)) << "length " << length << ", place " << place;
            }
        }
    }
    EXPECT_EQ(allBlank, 71U);
}

// The zero-byte search, 64 characters at once where the machine offers it, against memchr:
// texts of every length up to past three runs, with no zero byte or with one or two at any
// place, the other bytes of every value but zero.
TEST(NumberText, ZeroByteSearchAgreesWithMemchr) {
    for (size_t length = 0; length <= 200; ++length) {
        std::string text(length, ' ');
        for (size_t at = 0; at < length; ++at) text[at] = static_cast<char>(1 + (at * 37) % 255);
        ASSERT_FALSE(HoldsZeroByte(text)) << "length " << length;
        for (size_t place = 0; place < length; ++place) {
            std::string zeroed = text;
            zeroed[place] = '\0';
            ASSERT_TRUE(HoldsZeroByte(zeroed)) << "length " << length << ", place " << place;
            zeroed[length - 1 - place] = '\0';
            ASSERT_TRUE(HoldsZeroByte(zeroed)) << "length " << length << ", place " << place;
        }
    }
}

TEST(NumberText, AlignsAndTrims) {
    EXPECT_EQ(TrimBlanks("  a b  "), "a b");
    EXPECT_EQ(TrimBlanks("   "), "");
    // Blanks only, in every length around the 4 and 8 characters tested at once.
    for (size_t length = 0; length <= 17; ++length) {
        const std::string blanks(length, ' ');
        EXPECT_TRUE(IsAllBlank(blanks)) << length;
        for (size_t at = 0; at < length; ++at) {
            for (const char other : {'a', '\0', '\t', static_cast<char>(0xA0)}) {
                std::string text = blanks;
                text[at] = other;
                EXPECT_FALSE(IsAllBlank(text)) << length << " " << at;
            }
        }
    }
    EXPECT_EQ(RightAligned("1.5", 6), "   1.5");
    EXPECT_EQ(RightAligned("123", 3), "123");
}

}  // namespace
