#include "transform/value_coding.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "transform/results.h"

namespace {

constexpr size_t kFirstBlockSize = size_t{4} << 10;
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kFirstSlotCount = 64;

uint32_t Hash(std::string_view value) {
    return static_cast<uint32_t>(std::hash<std::string_view>()(value));
}

// The slot that holds `value`, or the free slot where it belongs.
size_t FindSlot(const ValueTable& table, std::string_view value, uint32_t hash) {
    const size_t mask = table.slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t position = table.slots[slot];
        if (position == 0) return slot;
        const ValueEntry& entry = table.entries[position - 1];
        if (entry.hash == hash && EntryText(entry) == value) return slot;
    }
}

// Makes the index at least `slotCount` slots large (a power of two), placing the entries
// again: the index stays at most half full.
void GrowIndex(ValueTable& table, size_t slotCount) {
    std::vector<uint32_t> slots(std::max(kFirstSlotCount, slotCount), 0);
    const size_t mask = slots.size() - 1;
    for (size_t position = 0; position < table.entries.size(); ++position) {
        size_t slot = table.entries[position].hash & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = static_cast<uint32_t>(position + 1);
    }
    table.slots.swap(slots);
}

// A copy of `value` in the table's blocks; a new block when the last one is full. Blocks
// start small, for the many tables with few values, and double up to kBlockSize.
const char* StoreText(ValueTable& table, std::string_view value) {
    if (value.size() > table.blockFree) {
        const size_t doubled = table.blocks.empty() ? kFirstBlockSize : 2 * table.lastBlockSize;
        const size_t size = std::max(std::min(doubled, kBlockSize), value.size());
        table.lastBlockSize = size;
        table.blocks.emplace_back(new char[size]);
        table.freeText = table.blocks.back().get();
        table.blockFree = size;
    }
    char* text = table.freeText;
    std::memcpy(text, value.data(), value.size());
    table.freeText += value.size();
    table.blockFree -= value.size();
    return text;
}

// Writes `code` in the library's written form of a whole number, right-aligned in the
// field's width. Spelling it here spares a floating-point format per record; a code that
// does not fit is left to the library, which reports it.
bool WriteCode(DBFHandle target, int record, int codeField, int width, int code) {
    if (code < 0) return DBFWriteIntegerAttribute(target, record, codeField, code) != 0;
    char digits[16];
    char* first = digits + sizeof digits;
    auto value = static_cast<unsigned>(code);
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    const auto digitCount = static_cast<int>(digits + sizeof digits - first);
    if (digitCount > width || width > XBASE_FLD_MAX_WIDTH) {
        return DBFWriteIntegerAttribute(target, record, codeField, code) != 0;
    }
    char text[XBASE_FLD_MAX_WIDTH + 1];
    std::memset(text, ' ', static_cast<size_t>(width - digitCount));
    std::memcpy(text + width - digitCount, first, static_cast<size_t>(digitCount));
    text[width] = '\0';
    return DBFWriteAttributeDirectly(target, record, codeField, text) != 0;
}

// The library trims the value; it returns null when the record cannot be read.
bool ReadValue(DBFHandle source, int record, int field, std::string& value) {
    const char* text = DBFReadStringAttribute(source, record, field);
    if (text == nullptr) return false;
    value.assign(text);
    return true;
}

void PrefetchSlot(const ValueTable& table, std::string_view value) {
#if defined(__GNUC__)
    if (!table.slots.empty())
        __builtin_prefetch(&table.slots[Hash(value) & (table.slots.size() - 1)]);
#else
    (void)table;
    (void)value;
#endif
}

// Sizes the table for up to `expected` distinct values, within a bound, so that tables
// with many distinct values do not place every entry again at each doubling.
void ReserveValues(ValueTable& table, int expected) {
    constexpr size_t kMostReserved = size_t{1} << 20;  // an index of 8 MiB
    const size_t values = std::min(kMostReserved, static_cast<size_t>(std::max(expected, 0)));
    size_t slotCount = kFirstSlotCount;
    while (slotCount < values * 2 + 2) slotCount *= 2;
    GrowIndex(table, slotCount);
    table.entries.reserve(values);  // address space only, until used
}

}  // namespace

int FindOrAddValue(std::string_view value, ValueTable& table) {
    const uint32_t hash = Hash(value);
    try {
        if ((table.entries.size() + 1) * 2 > table.slots.size()) {
            GrowIndex(table, table.slots.size() * 2);
        }
        const size_t slot = FindSlot(table, value, hash);
        if (table.slots[slot] != 0) return static_cast<int>(table.slots[slot]);
        // Grow the entries first, so that nothing is stored for an entry that cannot be added.
        if (table.entries.size() == table.entries.capacity()) {
            table.entries.reserve(std::max<size_t>(16, table.entries.capacity() * 2));
        }
        const char* text = value.empty() ? "" : StoreText(table, value);
        table.entries.push_back({text, static_cast<uint32_t>(value.size()), hash});
        table.slots[slot] = static_cast<uint32_t>(table.entries.size());
        return static_cast<int>(table.entries.size());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

int CodeStringField(DBFHandle source, DBFHandle target, int stringField) {
    const int recordCount = DBFGetRecordCount(source);
    const int codeField = DBFGetFieldCount(target) - 1;
    int codeWidth = 0;
    DBFGetFieldInfo(target, codeField, nullptr, &codeWidth, nullptr);
    try {
        ValueTable table;
        ReserveValues(table, recordCount);
        // One record ahead: the next value is read, and its index slot fetched into the
        // cache, while the current one is coded. With many distinct values that fetch is
        // the main cost of a lookup. The library owns the text it returns only until its
        // next read, so each value is copied out.
        std::string value;
        std::string upcoming;
        bool upcomingRead = recordCount > 0 && ReadValue(source, 0, stringField, upcoming);
        for (int record = 0; record < recordCount; ++record) {
            if (!upcomingRead) return kValueNotCopied;
            value.swap(upcoming);
            if (record + 1 < recordCount) {
                upcomingRead = ReadValue(source, record + 1, stringField, upcoming);
                if (upcomingRead) PrefetchSlot(table, upcoming);
            }
            const int code = FindOrAddValue(value, table);
            if (code < 0) return code;
            if (!WriteCode(target, record, codeField, codeWidth, code)) return kValueNotCopied;
        }
    } catch (const std::bad_alloc&) {  // the table's first allocations, or a value's copy
        return kOutOfMemory;
    }
    return 0;
}
