#include "transform/number_text.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* stored;
    int decimals;
    NumberCopy copy;
};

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

TEST(NumberText, AlignsAndTrims) {
    EXPECT_EQ(TrimBlanks("  a b  "), "a b");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(RightAligned("1.5", 6), "   1.5");
    EXPECT_EQ(RightAligned("123", 3), "123");
}

}  // namespace
