// Value coding: numbers the distinct values of a text field 1, 2, 3, ... in order of first
// appearance and writes each record's number into the target's last field.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <shapefil.h>

// One distinct value: its text (owned by the table) and the hash the index sorts it by.
struct ValueEntry {
    const char* text;
    uint32_t length;
    uint32_t hash;
};

// The distinct values met so far. `entries` keeps the order of first appearance, so a
// value's code is its position + 1 and never changes. `slots` is an open-addressing index
// over the entries (entry position + 1, or 0 for a free slot), at most half full, so that a
// lookup costs O(1) on average. The values' bytes live in `blocks`, which never move.
struct ValueTable {
    std::vector<ValueEntry> entries;
    std::vector<uint32_t> slots;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* freeText = nullptr;  // the free end of the last block
    size_t blockFree = 0;
    size_t lastBlockSize = 0;
};

inline std::string_view EntryText(const ValueEntry& entry) { return {entry.text, entry.length}; }

// Returns the code of `value` (1 ... entries.size()), adding it as the last entry when it
// is new. Values are compared byte for byte, case sensitive. Returns kOutOfMemory when the
// table cannot grow; the codes already given stay valid.
int FindOrAddValue(std::string_view value, ValueTable& table);

// Writes into the target's last field, for every record k, the code of the value that
// record k holds in field `stringField` of the source. The target must already hold one
// record per source record (as CopyTable leaves it). Returns 0 on success, kOutOfMemory
// when the value table cannot grow, kValueNotCopied when a value cannot be read or a code
// cannot be written. Codes written before a failure stay in the target.
int CodeStringField(DBFHandle source, DBFHandle target, int stringField);
