#include "transform/value_coding.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <string>

#include "transform/results.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kFirstBlockSize = size_t{4} << 10;
constexpr size_t kBlockSize = size_t{2} << 20;  // a huge page
constexpr size_t kFirstSlotCount = 64;

// The values' hash is keyed with a key drawn at random for each run (SipHash-1-3, the keyed
// hash that Python and Rust give their tables): a fixed hash lets a table be made whose
// distinct values all share one hash, and the index would then search through every value
// for every record. Without the key no one can know which values collide.
uint64_t RotateLeft(uint64_t word, int bits) { return (word << bits) | (word >> (64 - bits)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
};

void SipRound(SipState& s) {
    s.v0 += s.v1;
    s.v1 = RotateLeft(s.v1, 13) ^ s.v0;
    s.v0 = RotateLeft(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = RotateLeft(s.v3, 16) ^ s.v2;
    s.v0 += s.v3;
    s.v3 = RotateLeft(s.v3, 21) ^ s.v0;
    s.v2 += s.v1;
    s.v1 = RotateLeft(s.v1, 17) ^ s.v2;
    s.v2 = RotateLeft(s.v2, 32);
}

void SipAbsorb(SipState& s, uint64_t word) {
    s.v3 ^= word;
    SipRound(s);
    s.v0 ^= word;
}

// The words are taken in the machine's byte order: the hash only has to agree with itself
// within a run.
uint64_t SipHash13(const HashKey& key, std::string_view value) {
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
               key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const char* at = value.data();
    size_t left = value.size();
    for (; left >= 8; left -= 8, at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, at, 8);
        SipAbsorb(s, word);
    }
    uint64_t last = static_cast<uint64_t>(value.size()) << 56;
    for (size_t byte = 0; byte < left; ++byte) {
        last |= static_cast<uint64_t>(static_cast<unsigned char>(at[byte])) << (8 * byte);
    }
    SipAbsorb(s, last);
    s.v2 ^= 0xFF;
    SipRound(s);
    SipRound(s);
    SipRound(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint32_t Hash(const HashKey& key, std::string_view value) {
    return static_cast<uint32_t>(SipHash13(key, value));
}

// A value's record in the blocks: its code (4 bytes), its length (2 bytes), its bytes, then
// blanks up to a multiple of 4. A record is found by its block and its offset there in units
// of 4 bytes, in 32 bits: 13 bits of block and 19 of offset, for blocks of up to 2 MiB.
constexpr size_t kRecordHead = 6;
constexpr size_t kRecordAlignment = 4;
constexpr unsigned kOffsetBits = 19;
constexpr uint32_t kOffsetMask = (uint32_t{1} << kOffsetBits) - 1;
constexpr size_t kMostBlocks = (size_t{1} << (32 - kOffsetBits)) - 1;  // so that ref + 1 fits
constexpr size_t kLongestValue = 0xFFFF;
static_assert(kBlockSize == kRecordAlignment << kOffsetBits, "an offset reaches a whole block");

size_t RecordBytes(size_t length) {
    return (kRecordHead + length + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
}

const char* RecordAt(const ValueTable& table, uint32_t ref) {
    return table.blocks[ref >> kOffsetBits].get() + (size_t{ref & kOffsetMask} * kRecordAlignment);
}

uint32_t RecordCode(const char* record) {
    uint32_t code = 0;
    std::memcpy(&code, record, sizeof code);
    return code;
}

std::string_view RecordText(const char* record) {
    uint16_t length = 0;
    std::memcpy(&length, record + 4, sizeof length);
    return {record + kRecordHead, length};
}

// Whether `a` and `b`, both `length` bytes, are the same bytes: values of up to 16 bytes,
// nearly all of them, as two overlapping words each, without a call.
bool SameBytes(const char* a, const char* b, size_t length) {
    const auto differ = [a, b](size_t at, auto word) {
        decltype(word) left = 0;
        decltype(word) right = 0;
        std::memcpy(&left, a + at, sizeof left);
        std::memcpy(&right, b + at, sizeof right);
        return left ^ right;
    };
    if (length > 16) return std::memcmp(a, b, length) == 0;
    if (length >= 8) return (differ(0, uint64_t{}) | differ(length - 8, uint64_t{})) == 0;
    if (length >= 4) return (differ(0, uint32_t{}) | differ(length - 4, uint32_t{})) == 0;
    for (size_t at = 0; at < length; ++at) {
        if (a[at] != b[at]) return false;
    }
    return true;
}

// Copies `length` bytes from `from` to `to`: up to 16 bytes, nearly every value, as two
// overlapping words, without a call.
void CopyBytes(char* to, const char* from, size_t length) {
    const auto copy = [to, from](size_t at, auto word) {
        std::memcpy(&word, from + at, sizeof word);
        std::memcpy(to + at, &word, sizeof word);
    };
    if (length > 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        copy(0, uint64_t{});
        copy(length - 8, uint64_t{});
    } else if (length >= 4) {
        copy(0, uint32_t{});
        copy(length - 4, uint32_t{});
    } else {
        for (size_t at = 0; at < length; ++at) to[at] = from[at];
    }
}

bool SameText(std::string_view stored, std::string_view value) {
    return stored.size() == value.size() && SameBytes(stored.data(), value.data(), value.size());
}

// The slot that holds `value`, or the free slot where it belongs.
size_t FindSlot(const ValueTable& table, std::string_view value, uint32_t hash) {
    const size_t mask = table.slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const IndexSlot& candidate = table.slots[slot];
        if (candidate.value == 0) return slot;
        if (candidate.hash == hash &&
            SameText(RecordText(RecordAt(table, candidate.value - 1)), value)) {
            return slot;
        }
    }
}

// Doubles the index (or makes its first one), placing the values again from their slots:
// in slot order, each lands in one of two runs of the new index, so that the move goes
// through memory in order even when the index is far larger than the cache.
void GrowIndex(ValueTable& table) {
    decltype(table.slots) slots(std::max(kFirstSlotCount, table.slots.size() * 2), IndexSlot{});
    const size_t mask = slots.size() - 1;
    for (const IndexSlot& old : table.slots) {
        if (old.value == 0) continue;
        size_t slot = old.hash & mask;
        while (slots[slot].value != 0) slot = (slot + 1) & mask;
        slots[slot] = old;
    }
    table.slots.swap(slots);
}

// Keeps `value` as the record of code `code` at the end of the blocks and returns where it
// stands; a new block when the last one is full. Blocks start small, for the many tables
// with few values, and double up to kBlockSize.
uint32_t StoreValue(ValueTable& table, std::string_view value, uint32_t code) {
    const size_t bytes = RecordBytes(value.size());
    if (table.blocks.empty() ||
        table.blockUsed.back() + bytes > table.blocks.back().get_deleter().size) {
        if (table.blocks.size() == kMostBlocks) throw std::bad_alloc();
        const size_t doubled =
            table.blocks.empty() ? kFirstBlockSize
                                 : std::min(2 * table.blocks.back().get_deleter().size, kBlockSize);
        const size_t size = std::max(doubled, bytes);   // a record is at most 65,544 bytes
        table.blocks.reserve(table.blocks.size() + 1);  // so that the new block cannot leak
        table.blockUsed.reserve(table.blocks.size() + 1);
        table.blocks.emplace_back(static_cast<char*>(AllocateLarge(size)), TextBlockFree{size});
        table.blockUsed.push_back(0);
    }
    const size_t offset = table.blockUsed.back();
    char* record = table.blocks.back().get() + offset;
    const auto length = static_cast<uint16_t>(value.size());
    // The alignment's blanks first (fewer than 4, at the record's end, which is 8 bytes
    // past its start at least), then the head and the value over them.
    std::memcpy(record + bytes - 4, "    ", 4);
    std::memcpy(record, &code, sizeof code);
    std::memcpy(record + 4, &length, sizeof length);
    CopyBytes(record + kRecordHead, value.data(), value.size());
    table.blockUsed.back() = offset + bytes;
    return static_cast<uint32_t>(((table.blocks.size() - 1) << kOffsetBits) |
                                 (offset / kRecordAlignment));
}

}  // namespace

// Not inlined into SpellCode: the rare case keeps its stack work out of the common one.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool SpellCodeByDigit(int code, int width, char* field) {
    if (code < 0 || width > XBASE_FLD_MAX_WIDTH) return false;
    char digits[16];
    char* first = digits + sizeof digits;
    auto value = static_cast<unsigned>(code);
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    const auto digitCount = static_cast<int>(digits + sizeof digits - first);
    if (digitCount > width) return false;
    std::memset(field, ' ', static_cast<size_t>(width - digitCount));
    std::memcpy(field + width - digitCount, first, static_cast<size_t>(digitCount));
    return true;
}

namespace {

#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The eight decimal digits of `value` (below 10^8) as the characters of a word in memory
// order, the leading zeros blank but for the last: two 4-digit halves split into 2-digit and
// then 1-digit lanes by multiplying by reciprocals, with no division and no loop.
uint64_t EightDigitsSpelled(uint32_t value) {
    constexpr uint64_t kLowNibbles = 0x000F000F000F000FULL;
    const uint64_t halves = (value / 10000) | (uint64_t{value % 10000} << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // lanes / 100
    const uint64_t pairs = ((halves - 100 * hundreds) << 16) + hundreds;         // 2 digits a lane
    uint64_t digits = ((pairs * 103) >> 10) & kLowNibbles;                       // lanes / 10
    digits += (pairs - 10 * digits) << 8;  // each byte one digit, the first the highest
    // The leading zeros, at most seven: the whole bytes below the lowest bit set (a digit
    // sets bits 0 to 3 only), found with bit 4 of each; '0' less 0x10 is a blank.
    const uint64_t guarded = digits | (uint64_t{1} << 56);
    const uint64_t leadingZeros = ((guarded & (0 - guarded)) - 1) & 0x1010101010101010ULL;
    return digits + 0x3030303030303030ULL - leadingZeros;
}
#endif

}  // namespace

bool SpellCode(int code, int width, char* field) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A field of 8 to 16 characters and a code of up to 8 digits, nearly every case: blanks
    // over the first 8 characters, then the 8 that end the field, the code's among them.
    if (code >= 0 && code < 100000000 && width >= 8 && width <= 16) {
        const uint64_t spelled = EightDigitsSpelled(static_cast<uint32_t>(code));
        std::memset(field, ' ', 8);
        std::memcpy(field + width - 8, &spelled, 8);
        return true;
    }
#endif
    return SpellCodeByDigit(code, width, field);
}

namespace {

// Writes `code` into the target's record through the library; a code that does not fit is
// left to the library's integer write, which reports it.
bool WriteCode(DBFHandle target, int record, int codeField, int width, int code) {
    char text[XBASE_FLD_MAX_WIDTH + 1];
    if (!SpellCode(code, width, text)) {
        return DBFWriteIntegerAttribute(target, record, codeField, code) != 0;
    }
    text[width] = '\0';
    return DBFWriteAttributeDirectly(target, record, codeField, text) != 0;
}

void PrefetchSlot(const ValueTable& table, uint32_t hash) {
#if defined(__GNUC__)
    if (!table.slots.empty()) __builtin_prefetch(&table.slots[hash & (table.slots.size() - 1)]);
#else
    (void)table;
    (void)hash;
#endif
}

int FindOrAddHashed(std::string_view value, uint32_t hash, ValueTable& table) {
    try {
        // At most three quarters full: a search then passes few slots on average, and the
        // index takes 10.7 to 21.3 bytes a value.
        if ((size_t{table.count} + 1) * 4 > table.slots.size() * 3) GrowIndex(table);
        const size_t slot = FindSlot(table, value, hash);
        if (table.slots[slot].value != 0) {
            return static_cast<int>(RecordCode(RecordAt(table, table.slots[slot].value - 1)));
        }
        // Codes are ints; a field is at most 65,535 bytes wide.
        if (table.count == static_cast<uint32_t>(INT32_MAX) || value.size() > kLongestValue) {
            return kOutOfMemory;
        }
        const uint32_t code = table.count + 1;
        table.slots[slot] = {StoreValue(table, value, code) + 1, hash};
        table.count = code;
        return static_cast<int>(code);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

HashKey RandomHashKey() {
    HashKey key{};
    try {
        std::random_device device;
        key.k0 = (uint64_t{device()} << 32) ^ device();
        key.k1 = (uint64_t{device()} << 32) ^ device();
    } catch (const std::exception&) {
        // No source of randomness: the clock's nanoseconds and where the stack lies still
        // differ from run to run, which is all a table made in advance has to face.
        const auto now = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        key.k0 = now * 0x9E3779B97F4A7C15ULL;
        key.k1 = reinterpret_cast<uintptr_t>(&key) ^ (now >> 17);
    }
    return key;
}

}  // namespace

std::string_view LibraryTextByCharacter(std::string_view stored) {
    const void* zero = std::memchr(stored.data(), '\0', stored.size());
    if (zero != nullptr) stored = stored.substr(0, static_cast<const char*>(zero) - stored.data());
    while (!stored.empty() && stored.front() == ' ') stored.remove_prefix(1);
    while (!stored.empty() && stored.back() == ' ') stored.remove_suffix(1);
    return stored;
}

std::string_view LibraryText(std::string_view stored) {
#if defined(__SSE2__) && defined(__GNUC__)
    // A field of 16 to 64 characters, 16 at a time (the last 16 overlapping the ones
    // before): one bit per character that is no blank and one per zero byte; the text runs
    // from the first bit to the last before the first zero.
    const size_t width = stored.size();
    if (width >= 16 && width <= 64) {
        uint64_t blanks = 0;
        uint64_t zeros = 0;
        for (size_t start = 0;; start += 16) {
            const size_t at = std::min(start, width - 16);
            const __m128i text =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored.data() + at));
            blanks |= uint64_t{static_cast<uint16_t>(
                          _mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8(' '))))}
                      << at;
            zeros |= uint64_t{static_cast<uint16_t>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_setzero_si128())))}
                     << at;
            if (at == width - 16) break;
        }
        const uint64_t field = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
        const uint64_t beforeZero = zeros == 0 ? field : (zeros & (0 - zeros)) - 1;
        const uint64_t text = ~blanks & beforeZero;
        if (text == 0) return {};
        const auto first = static_cast<size_t>(__builtin_ctzll(text));
        const auto last = static_cast<size_t>(63 - __builtin_clzll(text));
        return stored.substr(first, last + 1 - first);
    }
#endif
    return LibraryTextByCharacter(stored);
}

const HashKey& RunHashKey() {
    static const HashKey key = RandomHashKey();
    return key;
}

uint64_t KeyedTextHash(std::string_view value) { return SipHash13(RunHashKey(), value); }

size_t LongestSearch(const ValueTable& table) {
    const size_t mask = table.slots.size() - 1;
    size_t longest = 0;
    for (size_t slot = 0; slot < table.slots.size(); ++slot) {
        const IndexSlot& entry = table.slots[slot];
        if (entry.value == 0) continue;
        longest = std::max(longest, ((slot - entry.hash) & mask) + 1);
    }
    return longest;
}

std::vector<std::string_view> ValuesInOrder(const ValueTable& table) {
    std::vector<std::string_view> values;
    values.reserve(table.count);
    for (size_t block = 0; block < table.blocks.size(); ++block) {
        for (size_t offset = 0; offset < table.blockUsed[block];) {
            const std::string_view text = RecordText(table.blocks[block].get() + offset);
            values.push_back(text);
            offset += RecordBytes(text.size());
        }
    }
    return values;
}

int FindOrAddValue(std::string_view value, ValueTable& table) {
    return FindOrAddHashed(value, Hash(table.key, value), table);
}

void StartCoding(FieldCoding& coding, int stringField, CodeTranslation translation) {
    coding.stringField = stringField;
    coding.fieldOffset = -1;
    coding.codeField = -1;
    coding.translation = translation;
}

int ReadRecordValue(FieldCoding& coding, DBFHandle source, const char* sourceRecord) {
    // The value is taken from the record the library holds, as its string read would take
    // and trim it, without the copy and the second pass over the text that read makes.
    if (coding.fieldOffset < 0) {  // the field's place, looked up at the first record
        if (coding.stringField < 0 || coding.stringField >= DBFGetFieldCount(source)) {
            return kValueNotCopied;
        }
        coding.fieldOffset = source->panFieldOffset[coding.stringField];
        coding.fieldWidth = source->panFieldSize[coding.stringField];
    }
    coding.value =
        LibraryText({sourceRecord + coding.fieldOffset, static_cast<size_t>(coding.fieldWidth)});
    coding.hash = Hash(coding.table.key, coding.value);
    // With many distinct values, fetching the slot is the main cost of a lookup: it comes
    // into the cache while the record is copied.
    PrefetchSlot(coding.table, coding.hash);
    return 0;
}

namespace {

// The target's fields are all defined by its first record: the code field is the last.
void FindCodeField(FieldCoding& coding, DBFHandle target) {
    if (coding.codeField >= 0) return;
    coding.codeField = DBFGetFieldCount(target) - 1;
    DBFGetFieldInfo(target, coding.codeField, nullptr, &coding.codeWidth, nullptr);
    coding.codeOffset = target->panFieldOffset[coding.codeField];
}

// The code to write for the value read last, added to the table when it is new: the
// value's own code, or what the coding's translation makes of it.
int CodeOfValue(FieldCoding& coding) {
    const int code = FindOrAddHashed(coding.value, coding.hash, coding.table);
    if (code < 0 || coding.translation.codeToWrite == nullptr) return code;
    // The value read is the one the code stands for, byte for byte.
    return coding.translation.codeToWrite(coding.translation.context, code, coding.value);
}

}  // namespace

int CodeRecord(FieldCoding& coding, DBFHandle target, int record) {
    FindCodeField(coding, target);
    const int code = CodeOfValue(coding);
    if (code < 0) return code;
    if (!WriteCode(target, record, coding.codeField, coding.codeWidth, code)) {
        return kValueNotCopied;
    }
    return 0;
}

int CodeIntoRecord(FieldCoding& coding, DBFHandle target, char* targetRecord) {
    FindCodeField(coding, target);
    const int code = CodeOfValue(coding);
    if (code < 0) return code;
    // The library's integer write would refuse such a code too.
    if (!SpellCode(code, coding.codeWidth, targetRecord + coding.codeOffset)) {
        return kValueNotCopied;
    }
    return 0;
}

int CodeStringField(DBFHandle source, DBFHandle target, int stringField) {
    FieldCoding coding;
    StartCoding(coding, stringField);
    const int recordCount = DBFGetRecordCount(source);
    for (int record = 0; record < recordCount; ++record) {
        // The read returns null, as the string read does, when the record cannot be read.
        const char* stored = DBFReadTuple(source, record);
        int result = stored == nullptr ? kValueNotCopied : ReadRecordValue(coding, source, stored);
        if (result == 0) result = CodeRecord(coding, target, record);
        if (result < 0) return result;
    }
    return 0;
}
