#include "transform/number_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// A double holds any decimal of up to 15 significant digits exactly enough that printing
// it again with the same number of decimals gives the same digits.
constexpr size_t kDigitsADoubleKeeps = 15;

// Fields are read a word at a time: a number's field is mostly blanks and digits, and
// testing 4 or 8 characters at once costs what testing one does.
template <class Word>
Word LoadWord(const char* at) {
    Word word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// 0x80 in each byte of `word` that is no digit ('0' to '9'), 0 in the others: each byte
// less '0' is at most 9 exactly when adding 0x76 leaves its high bit clear (and no byte
// carries into the next, its high bit being tested apart).
template <class Word>
Word NonDigitBytes(Word word) {
    constexpr Word kOnes = ~Word{0} / 0xFF;
    const Word offset = word ^ (kOnes * 0x30);
    return (((offset & (kOnes * 0x7F)) + kOnes * 0x76) | offset) & (kOnes * 0x80);
}

// Non-zero bits in each byte of `word` that is no blank.
template <class Word>
Word NonBlankBytes(Word word) {
    constexpr Word kOnes = ~Word{0} / 0xFF;
    return word ^ (kOnes * 0x20);
}

// Whether `test` finds nothing in any byte of [first, last): in words, the last one
// overlapping the one before when the length is no multiple of the word's.
template <uint64_t (*test64)(uint64_t), uint32_t (*test32)(uint32_t)>
bool NoneFound(const char* first, const char* last, bool (*found)(char)) {
    const auto length = static_cast<size_t>(last - first);
    if (length >= 8) {
        uint64_t any = test64(LoadWord<uint64_t>(last - 8));
        for (; last - first > 8; first += 8) any |= test64(LoadWord<uint64_t>(first));
        return any == 0;
    }
    if (length >= 4) {
        return (test32(LoadWord<uint32_t>(first)) | test32(LoadWord<uint32_t>(last - 4))) == 0;
    }
    for (; first < last; ++first) {
        if (found(*first)) return false;
    }
    return true;
}

bool IsNoDigit(char c) { return !IsDigit(c); }
bool IsNoBlank(char c) { return c != ' '; }

bool AllDigits(const char* first, const char* last) {
    return NoneFound<NonDigitBytes<uint64_t>, NonDigitBytes<uint32_t>>(first, last, IsNoDigit);
}

bool AllBlanks(const char* first, const char* last) {
    return NoneFound<NonBlankBytes<uint64_t>, NonBlankBytes<uint32_t>>(first, last, IsNoBlank);
}

// The start of the run of digits that ends at `end`, no further back than `begin`.
const char* DigitRunStart(const char* begin, const char* end) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The 8 characters before `end` at once: the last one that is no digit is the highest
    // byte that NonDigitBytes marks.
    while (end - begin >= 8) {
        const uint64_t marks = NonDigitBytes(LoadWord<uint64_t>(end - 8));
        if (marks != 0) return end - 8 + (63 - __builtin_clzll(marks)) / 8 + 1;
        end -= 8;
    }
#endif
    while (end > begin && IsDigit(end[-1])) --end;
    return end;
}

// The significant digits of "0." followed by the fraction [first, last): those from the
// first one that is not zero.
size_t FractionSignificantDigits(const char* first, const char* last) {
    while (first < last && *first == '0') ++first;
    return static_cast<size_t>(last - first);
}

}  // namespace

namespace {

// The end of the library's form, once the integer part is known: few enough digits to survive
// the double in between.
bool KeepsItsDigits(size_t integerDigits, bool integerIsZero, bool negative, const char* fraction,
                    size_t fractionDigits) {
    if (!integerIsZero) return integerDigits + fractionDigits <= kDigitsADoubleKeeps;
    // A zero integer part: the digits that count start in the fraction. A negative zero
    // prints as "-0" from a double but as "0" from an integer field's int.
    if (!negative && fractionDigits <= kDigitsADoubleKeeps) return true;
    const size_t significant = FractionSignificantDigits(fraction, fraction + fractionDigits);
    return significant <= kDigitsADoubleKeeps && !(negative && significant == 0);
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
    at = DigitRunStart(begin, at);
    const auto integerDigits = static_cast<size_t>(integerEnd - at);
    if (integerDigits == 0) return false;
    const bool integerIsZero = *at == '0';
    if (integerDigits > 1 && integerIsZero) return false;
    const bool negative = at > begin && at[-1] == '-';
    if (negative) --at;
    if (!AllBlanks(begin, at)) return false;
    return KeepsItsDigits(integerDigits, integerIsZero, negative, fraction, fractionDigits);
}

NumberLayout LayOutNumber(size_t width, int decimals) {
    NumberLayout layout;
    layout.width = width;
    layout.decimals = decimals;
    layout.fractionDigits = static_cast<size_t>(decimals > 0 ? decimals : 0);
#if defined(__SSE2__) && defined(__GNUC__)
    layout.vectored = width > 0 && width <= kFieldReadAhead &&
                      (layout.fractionDigits == 0 || width >= layout.fractionDigits + 2);
#endif
    if (!layout.vectored) return layout;
    layout.integerEnd = layout.fractionDigits > 0 ? width - layout.fractionDigits - 1 : width;
    layout.integerBits = (1U << layout.integerEnd) - 1;
    if (layout.fractionDigits > 0) {
        layout.pointBit = 1U << layout.integerEnd;
        layout.fractionBits = ((1U << width) - 1) & ~((layout.pointBit << 1) - 1);
    }
    layout.fixedBits = layout.fractionBits | layout.pointBit;
    // The integer part's digits and the fraction's together: at most kDigitsADoubleKeeps.
    const size_t allDigits = layout.integerEnd + layout.fractionDigits;
    layout.leastFirstDigit =
        allDigits > kDigitsADoubleKeeps ? 1U << (allDigits - kDigitsADoubleKeeps) : 1U;
    return layout;
}

namespace {

#if defined(__SSE2__) && defined(__GNUC__)
// The same decision for a field of at most 16 characters, from 16 characters loaded at once:
// masks of the digits, blanks and points, one bit per character, are held against the
// field's own masks of where the fraction and the integer part stand; the sign and a leading
// zero are single characters, read where the masks place them. No loop over the characters,
// and one branch for nearly every number. `kDecimals` is whether the field has decimals:
// a whole number's check leaves out the point and the fraction.
template <bool kDecimals>
inline bool VectoredFormAt(const char* field, const NumberLayout& layout) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
    // Moved up by 0x50, the digits '0' to '9' are the ten smallest signed bytes.
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmplt_epi8(_mm_add_epi8(text, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118))));
    const auto blanks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8(' '))));
    // The characters of the integer part that are no digits must be its first ones (a run
    // from bit 0, so that adding 1 leaves no bit in common), blanks, but for the last of
    // them, which may be a sign; the integer's first digit is then the bit just past them.
    const unsigned nonDigits = ~digits & layout.integerBits;
    const unsigned firstDigit = nonDigits + 1;
    const unsigned sign = nonDigits & ~blanks;
    unsigned misplaced = (nonDigits & firstDigit) | (sign & ~(firstDigit >> 1));
    if (kDecimals) {
        const auto points =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('.'))));
        misplaced |=
            ((digits & layout.fractionBits) | (points & layout.pointBit)) ^ layout.fixedBits;
    }
    if (misplaced != 0 || nonDigits == layout.integerBits) return false;
    const auto first = static_cast<size_t>(__builtin_ctz(firstDigit));
    const bool negative = sign != 0;  // then the integer part's first digit is not the field's
    if (negative && field[first - 1] != '-') return false;
    if (field[first] != '0') return firstDigit >= layout.leastFirstDigit;
    // A leading zero only as the whole integer part, where the fraction's digits count.
    return first + 1 == layout.integerEnd &&
           KeepsItsDigits(1, true, negative, field + layout.integerEnd + 1, layout.fractionDigits);
}

inline bool FormAt(const char* field, const NumberLayout& layout) {
    if (!layout.vectored) return IsLibraryForm({field, layout.width}, layout.decimals);
    return layout.fractionDigits > 0 ? VectoredFormAt<true>(field, layout)
                                     : VectoredFormAt<false>(field, layout);
}
#else
inline bool FormAt(const char* field, const NumberLayout& layout) {
    return IsLibraryForm({field, layout.width}, layout.decimals);
}
#endif

}  // namespace

bool IsLibraryFormAt(const char* field, const NumberLayout& layout) {
    return FormAt(field, layout);
}

namespace {

// Whether the library reads the field as NULL (blanks only, or a '*' as the first character
// that is no blank, as dBASE writes a number too wide for its field): it stays as it is.
bool IsNullAt(const char* field, const NumberLayout& layout) {
#if defined(__SSE2__) && defined(__GNUC__)
    if (layout.vectored) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
        const auto blanks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8(' '))));
        const auto stars =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('*'))));
        const unsigned others = ~blanks & ((1U << layout.width) - 1);
        return others == 0 || (stars & others & (0U - others)) != 0;
    }
#endif
    const std::string_view text = TrimBlanks({field, layout.width});
    return text.empty() || text.front() == '*';
}

// Whether every field of `fields` stays as it stands, `kDecimals` telling their kind.
template <bool kDecimals>
bool AllOfKindStay(const char* record, const std::vector<NumberField>& fields) {
    // One branch for all of them: nearly every record passes, and a record that does not
    // is looked at again field by field.
    bool all = true;
    for (const NumberField& field : fields) {
        const char* const at = record + field.offset;
#if defined(__SSE2__) && defined(__GNUC__)
        const bool form = field.layout.vectored
                              ? VectoredFormAt<kDecimals>(at, field.layout)
                              : IsLibraryForm({at, field.layout.width}, field.layout.decimals);
#else
        const bool form = FormAt(at, field.layout);
#endif
        all &= form || IsNullAt(at, field.layout);
    }
    return all;
}

}  // namespace

bool AllStayAsTheyStand(const char* record, const NumberFields& fields) {
    return AllOfKindStay<false>(record, fields.wholes) &&
           AllOfKindStay<true>(record, fields.withDecimals);
}

bool IsLibraryFormAt(const char* field, size_t width, int decimals) {
    return IsLibraryFormAt(field, LayOutNumber(width, decimals));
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

bool IsAllBlank(std::string_view text) {
#if defined(__SSE2__) && defined(__GNUC__)
    // 16 characters at a time, the last 16 overlapping the ones before.
    if (text.size() >= 16) {
        const __m128i blank = _mm_set1_epi8(' ');
        const char* at = text.data();
        const char* const last = at + text.size() - 16;
        __m128i all =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)), blank);
        for (; at < last; at += 16) {
            all = _mm_and_si128(
                all, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), blank));
        }
        return _mm_movemask_epi8(all) == 0xFFFF;
    }
#endif
    return AllBlanks(text.data(), text.data() + text.size());
}

bool HoldsZeroByte(std::string_view text) {
#if defined(__SSE2__) && defined(__GNUC__)
    // The least byte of each place over runs of 64, the last run overlapping the ones before:
    // a zero byte leaves a zero there.
    constexpr size_t kRun = 64;
    if (text.size() >= kRun) {
        const auto load = [](const char* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        const auto leastOfRun = [&load](const char* at) {
            return _mm_min_epu8(_mm_min_epu8(load(at), load(at + 16)),
                                _mm_min_epu8(load(at + 32), load(at + 48)));
        };
        const char* at = text.data();
        const char* const last = at + text.size() - kRun;
        __m128i least = leastOfRun(last);
        for (; at < last; at += kRun) least = _mm_min_epu8(least, leastOfRun(at));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
    }
#endif
    return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

bool IsAllBlankByCharacter(std::string_view text) {
    for (const char c : text) {
        if (c != ' ') return false;
    }
    return true;
}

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
