#include "transform/number_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// A double holds any decimal of up to 15 significant digits exactly enough that printing
// it again with the same number of decimals gives the same digits.
constexpr size_t kDigitsADoubleKeeps = 15;

// Whether every character of [first, last) is a digit: one test for the whole run, no
// branch per character.
bool AllDigits(const char* first, const char* last) {
    unsigned notDigit = 0;
    for (; first < last; ++first)
        notDigit |= static_cast<unsigned char>(*first - '0') > 9 ? 1U : 0U;
    return notDigit == 0;
}

// The significant digits of "0." followed by the fraction [first, last): those from the
// first one that is not zero.
size_t FractionSignificantDigits(const char* first, const char* last) {
    while (first < last && *first == '0') ++first;
    return static_cast<size_t>(last - first);
}

}  // namespace

// Read from the right, where the form is fixed: the fraction's digits and its point stand at
// known places, so only the integer part and the blanks before it are searched.
bool IsLibraryForm(std::string_view stored, int decimals) {
    const char* const begin = stored.data();
    const char* at = begin + stored.size();
    const auto fractionDigits = static_cast<size_t>(decimals > 0 ? decimals : 0);
    const char* fraction = at;
    if (fractionDigits > 0) {
        if (stored.size() < fractionDigits + 2) return false;
        fraction = at - fractionDigits;
        if (fraction[-1] != '.' || !AllDigits(fraction, at)) return false;
        at = fraction - 1;
    }
    const char* const integerEnd = at;
    while (at > begin && IsDigit(at[-1])) --at;
    const auto integerDigits = static_cast<size_t>(integerEnd - at);
    if (integerDigits == 0) return false;
    const bool integerIsZero = *at == '0';
    if (integerDigits > 1 && integerIsZero) return false;
    const bool negative = at > begin && at[-1] == '-';
    if (negative) --at;
    while (at > begin) {
        if (*--at != ' ') return false;
    }
    if (!integerIsZero) return integerDigits + fractionDigits <= kDigitsADoubleKeeps;
    // A zero integer part: the digits that count start in the fraction. A negative zero
    // prints as "-0" from a double but as "0" from an integer field's int.
    if (!negative && fractionDigits <= kDigitsADoubleKeeps) return true;
    const size_t significant = FractionSignificantDigits(fraction, fraction + fractionDigits);
    return significant <= kDigitsADoubleKeeps && !(negative && significant == 0);
}

namespace {

// What the library prints for `value` in a field with `decimals` decimals, unpadded.
std::string LibraryText(double value, int decimals) {
    char text[512];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) return {};
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string RightAligned(std::string_view text, size_t width) {
    std::string aligned(width > text.size() ? width - text.size() : 0, ' ');
    aligned += text;
    return aligned;
}

std::string CanonicalDecimal(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    long exponent = 0;
    bool sawDigit = false;
    for (; i < text.size() && IsDigit(text[i]); ++i, sawDigit = true) digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i, sawDigit = true) {
            digits += text[i];
            --exponent;
        }
    }
    if (!sawDigit) return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i++] == '-';
        }
        if (i == text.size()) return {};
        long written = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            if (written > 100000) return {};  // no table holds such a number
            written = written * 10 + (text[i] - '0');
        }
        exponent += negativeExponent ? -written : written;
    }
    if (i != text.size()) return {};

    const size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) return "0";
    digits.erase(0, firstSignificant);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

NumberCopy ChooseNumberCopy(std::string_view stored, int decimals, double* value) {
    if (IsLibraryForm(stored, decimals)) return NumberCopy::kAsItStands;  // the common case
    // Readers stop at a zero byte, so no reading of such a field is certain: keep its bytes.
    if (stored.find('\0') != std::string_view::npos) return NumberCopy::kAsItStands;
    const std::string_view text = TrimBlanks(stored);
    // The library reads these as NULL and would write them back as zero.
    if (text.empty() || text.front() == '*') return NumberCopy::kAsItStands;

    const std::string canonical = CanonicalDecimal(text);
    if (canonical.empty()) return NumberCopy::kOwnText;
    const double number = std::strtod(std::string(text).c_str(), nullptr);
    const std::string printed = LibraryText(number, decimals);
    if (printed.empty() || printed.size() > stored.size()) return NumberCopy::kOwnText;
    if (CanonicalDecimal(printed) != canonical) return NumberCopy::kOwnText;
    if (value != nullptr) *value = number;
    return NumberCopy::kLibraryWrites;
}
