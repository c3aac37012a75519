// Numeric field text: decides how a number travels to the target so that no digit is lost,
// while every number the library can write back unchanged is still written in its form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class NumberCopy {
    kAsItStands,     // NULL (blank or '*'), or already exactly what the library would write
    kLibraryWrites,  // the library's write gives the same number in the field's own form
    kOwnText,        // the library would change the number or cannot write it: keep the text
};

// True when `stored` is what the library's "%*.*f" would print for the number it spells:
// right-aligned, an optional minus, no superfluous leading zero, exactly `decimals`
// decimals, and few enough digits to survive the double in between. Nearly every number
// of a table is in this form, so it is one pass over the characters, and the copy asks it
// first; ChooseNumberCopy gives kAsItStands for it.
bool IsLibraryForm(std::string_view stored, int decimals);

// The characters after a field that IsLibraryFormAt may read: a record's buffer holds that
// many more bytes after its last field.
constexpr size_t kFieldReadAhead = 16;

// Where the parts of a number in the library's form stand in a field of `width`
// characters with `decimals` decimals, one bit per character: worked out once per field.
// `vectored` when the field is tested all at once (up to kFieldReadAhead characters, where
// the machine offers 16-byte vectors: x86-64's SSE2).
struct NumberLayout {
    size_t width = 0;
    int decimals = 0;
    size_t fractionDigits = 0;
    size_t integerEnd = 0;  // the integer part's end: the point, or the field's end
    unsigned integerBits = 0;
    unsigned pointBit = 0;
    unsigned fractionBits = 0;
    unsigned fixedBits = 0;        // the fraction's and the point's
    unsigned leastFirstDigit = 0;  // the bit of the first place a whole number's digits may start
    bool vectored = false;
};
NumberLayout LayOutNumber(size_t width, int decimals);

// IsLibraryForm of the field at `field`, where kFieldReadAhead characters from `field` can
// be read: the same decision, without a loop over the characters where `vectored`.
bool IsLibraryFormAt(const char* field, const NumberLayout& layout);
bool IsLibraryFormAt(const char* field, size_t width, int decimals);

// A numeric field of a table's records: where it starts in a record, and its layout.
struct NumberField {
    size_t offset = 0;
    NumberLayout layout;
};
// The numeric fields of a table's records, the whole numbers apart from those with
// decimals: a whole number's check has no point and no fraction to look at.
struct NumberFields {
    std::vector<NumberField> wholes;
    std::vector<NumberField> withDecimals;
    void Add(const NumberField& field) {
        (field.layout.fractionDigits == 0 ? wholes : withDecimals).push_back(field);
    }
};
// Whether every field of `fields` in `record` is one that ChooseNumberCopy keeps as it
// stands for being in the library's form (IsLibraryFormAt) or a NULL (blanks only, or '*'
// as the first character that is no blank), where kFieldReadAhead characters can be read
// after each field. (A field holding a zero byte, which is kept too, is not told here.)
bool AllStayAsTheyStand(const char* record, const NumberFields& fields);

// `stored` is the field's text as it stands in the record, `width` characters long. For
// kLibraryWrites, `value` (when given) receives the number to write: the library's own
// readers are no use there, since its integer reader stops at the first non-digit ("9.5e2"
// reads as 9) and both stop at a zero byte.
NumberCopy ChooseNumberCopy(std::string_view stored, int decimals, double* value = nullptr);

// Whether the text holds blanks only (or nothing); tested 16 characters at a time where the
// machine offers 16-byte vectors, else a word at a time.
bool IsAllBlank(std::string_view text);
// The same, a character at a time: what the tests hold IsAllBlank to.
bool IsAllBlankByCharacter(std::string_view text);

// Whether the text holds a zero byte; looked at 64 characters at a time where the machine
// offers 16-byte vectors, else as memchr does.
bool HoldsZeroByte(std::string_view text);

// The text without the blanks at both ends.
std::string_view TrimBlanks(std::string_view text);

// `text` right-aligned in `width` characters (text no longer than width).
std::string RightAligned(std::string_view text, size_t width);

// The exact decimal number a text spells (sign, digits, optional fraction and exponent),
// in one spelling per number, or an empty string when the text is not such a number.
std::string CanonicalDecimal(std::string_view text);
