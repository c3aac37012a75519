#include "transform/number_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A double holds any decimal of up to 15 significant digits exactly enough that printing
// it again with the same number of decimals gives the same digits.
constexpr size_t kDigitsADoubleKeeps = 15;

// True when `stored` is what the library's "%*.*f" would print for the number it spells:
// right-aligned, an optional minus, no superfluous leading zero, exactly `decimals`
// decimals, and few enough digits to survive the double in between.
bool IsLibraryForm(std::string_view stored, int decimals) {
    size_t i = 0;
    while (i < stored.size() && stored[i] == ' ') ++i;
    if (i < stored.size() && stored[i] == '-') ++i;
    const size_t integerStart = i;
    while (i < stored.size() && IsDigit(stored[i])) ++i;
    const size_t integerDigits = i - integerStart;
    if (integerDigits == 0) return false;
    if (integerDigits > 1 && stored[integerStart] == '0') return false;
    size_t fractionDigits = 0;
    if (decimals > 0) {
        if (i == stored.size() || stored[i] != '.') return false;
        ++i;
        const size_t fractionStart = i;
        while (i < stored.size() && IsDigit(stored[i])) ++i;
        fractionDigits = i - fractionStart;
        if (fractionDigits != static_cast<size_t>(decimals)) return false;
    }
    if (i != stored.size()) return false;
    size_t significant = integerDigits + fractionDigits;
    for (size_t j = integerStart; j < stored.size() && (stored[j] == '0' || stored[j] == '.');
         ++j) {
        if (stored[j] == '0') --significant;
    }
    // A negative zero prints as "-0" from a double but as "0" from an integer field's int.
    const bool negativeZero =
        significant == 0 && integerStart > 0 && stored[integerStart - 1] == '-';
    return significant <= kDigitsADoubleKeeps && !negativeZero;
}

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
