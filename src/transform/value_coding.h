// Value coding: numbers the distinct values of a text field 1, 2, 3, ... in order of first
// appearance and writes each record's number into the target's last field.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include <shapefil.h>

// The distinct values met so far. `entries` keeps the order of first appearance, so a
// value's code is its position + 1 and never changes; `index` finds a value's position
// in O(1) on average. A deque keeps its elements in place as it grows, so the views held
// by the index stay valid.
struct ValueTable {
    std::deque<std::string> entries;
    std::unordered_map<std::string_view, int> index;
};

// Returns the code of `value` (1 ... entries.size()), adding it as the last entry when it
// is new. Values are compared byte for byte, case sensitive. Returns kOutOfMemory when the
// table cannot grow; the table is then unchanged.
int FindOrAddValue(std::string_view value, ValueTable& table);

// Writes into the target's last field, for every record k, the code of the value that
// record k holds in field `stringField` of the source. The target must already hold one
// record per source record (as CopyTable leaves it). Returns 0 on success, kOutOfMemory
// when the value table cannot grow, kValueNotCopied when a value cannot be read or a code
// cannot be written. Codes written before a failure stay in the target.
int CodeStringField(DBFHandle source, DBFHandle target, int stringField);
