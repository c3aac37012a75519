// Value coding: numbers the distinct values of a text field 1, 2, 3, ... in order of first
// appearance and writes each record's number into the target's last field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <shapefil.h>

#include "platform/large_arrays.h"

// A slot of the index: where its value stands in the table's blocks (ValueRef) + 1, 0 for a
// free slot, beside the value's hash, so that a search compares hashes without leaving the
// index, and the index grows without hashing a value again.
struct IndexSlot {
    uint32_t value;
    uint32_t hash;
};

// Frees a block of the values' bytes, of `size` bytes.
struct TextBlockFree {
    size_t size = 0;
    void operator()(char* block) const noexcept { FreeLarge(block, size); }
};

// The key of the values' hash, drawn once per run (RunHashKey), so that no table can be
// made in advance whose values crowd one place of the index.
struct HashKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};
const HashKey& RunHashKey();

// The run's keyed hash of a text (SipHash-1-3 under RunHashKey), for any table of values a
// table's bytes fill: std::hash has a fixed key, so values can be made that all share one
// bucket of a std::unordered_map, and each lookup would compare past all of them.
uint64_t KeyedTextHash(std::string_view value);
struct KeyedTextHasher {
    size_t operator()(std::string_view value) const {
        return static_cast<size_t>(KeyedTextHash(value));
    }
};

// The distinct values met so far. Each value is kept once, in the order of first appearance,
// in `blocks` that never move: its code (its position + 1, which never changes), its length
// and its bytes, 4-byte aligned. `slots` is an open-addressing index over them, at most
// three quarters full, so that a lookup costs O(1) on average; it starts small and doubles,
// so that a table with few values stays in the cache. A value costs its bytes, 6 bytes
// beside them and 3 at most of alignment, and 10.7 to 21.3 bytes of slots: no pointer per
// value and no array that is copied as it doubles. The large arrays are read at random
// places, so they take huge pages where the system has them (platform/large_arrays.h).
// The blocks hold up to 16 GiB of values, each up to 65,535 bytes (a field's widest).
struct ValueTable {
    HashKey key = RunHashKey();
    uint32_t count = 0;  // the distinct values
    std::vector<IndexSlot, LargeArrayAllocator<IndexSlot>> slots;
    std::vector<std::unique_ptr<char[], TextBlockFree>> blocks;
    std::vector<size_t> blockUsed;  // the bytes of each block that hold values
};

// The distinct values, in the order of first appearance (the value of code k at k - 1).
std::vector<std::string_view> ValuesInOrder(const ValueTable& table);

// The most slots a lookup of a value in the table passes, its own included (1 when every
// value sits where its hash points); shows how well the hash spreads the values.
size_t LongestSearch(const ValueTable& table);

// Returns the code of `value` (1 ... count), adding it as the last value when it is new.
// Values are compared byte for byte, case sensitive. Returns kOutOfMemory when the table
// cannot grow (or for a value longer than a field can be); the codes already given stay
// valid.
int FindOrAddValue(std::string_view value, ValueTable& table);

// A coding that writes other codes than its own (strenum-apply, continuing a legend): for
// every record, the run's own code of its value (its position of first appearance + 1) and
// the value (a view valid during the call) go to `codeToWrite`, which returns the code to write, or
// a negative result that stops the coding. Without it the run's own code is written.
struct CodeTranslation {
    int (*codeToWrite)(void* context, int ownCode, std::string_view value) = nullptr;
    void* context = nullptr;
};

// The coding of one field, a record at a time, beside a pass that visits each record once:
// ReadRecordValue while the record is the source's current one, then either CodeIntoRecord
// into the bytes of the target's record before the library writes it, or CodeRecord once
// the target's record of the same position exists. The value read waits in `value`, a view
// of the source's record as the library holds it (valid until the source's next record is
// read), and its index slot is fetched into the cache in between.
struct FieldCoding {
    int stringField = -1;
    int fieldOffset = -1;  // the string field's place and width in the source's records
    int fieldWidth = 0;
    int codeField = -1;
    int codeWidth = 0;
    int codeOffset = 0;  // the code field's place in the target's records
    ValueTable table;
    std::string_view value;
    uint32_t hash = 0;
    CodeTranslation translation;
};

// The text the library's DBFReadStringAttribute returns for a field of `stored` bytes: up to
// the first zero byte, without the blanks at either end (Shapelib's TRIM_DBF_WHITESPACE, the
// same in 1.5 and 1.6). Only blanks are trimmed, not tabs or other spaces. Fields of 16 to
// 64 characters are looked at 16 at a time where the machine offers 16-byte vectors.
std::string_view LibraryText(std::string_view stored);
// The same, a character at a time: what the tests hold LibraryText to.
std::string_view LibraryTextByCharacter(std::string_view stored);

// Spells `code` in the library's written form of a whole number, right-aligned in the
// field's `width` characters at `field`: spelling it here spares a floating-point format per
// record. Returns false, leaving the field alone, for a code the width cannot hold.
bool SpellCode(int code, int width, char* field);
// The same, a digit at a time: what the tests hold SpellCode to.
bool SpellCodeByDigit(int code, int width, char* field);

// Prepares the coding of field `stringField` of the source into the target's last field,
// which CodeRecord looks up at its first call, once the target's fields are defined.
void StartCoding(FieldCoding& coding, int stringField, CodeTranslation translation = {});
// Reads the value of a record of the source from `sourceRecord`, its bytes as DBFReadTuple
// returns them: the text DBFReadStringAttribute would return. Returns 0, or kValueNotCopied
// when the field is not one of the source's.
int ReadRecordValue(FieldCoding& coding, DBFHandle source, const char* sourceRecord);
// Writes the code of the value read last into record `record` of the target. Returns 0,
// kOutOfMemory when the value table cannot grow, kValueNotCopied when the code cannot be
// written, or the translation's negative result.
int CodeRecord(FieldCoding& coding, DBFHandle target, int record);
// Places the code of the value read last into `targetRecord`, the bytes of a record of
// `target` (deletion mark first) that the caller then writes whole, as the library writes
// them. Returns 0, kOutOfMemory when the value table cannot grow, or kValueNotCopied when
// the code does not fit the field.
int CodeIntoRecord(FieldCoding& coding, DBFHandle target, char* targetRecord);

// Writes into the target's last field, for every record k, the code of the value that
// record k holds in field `stringField` of the source. The target must already hold one
// record per source record (as CopyTable leaves it). Returns 0 on success, kOutOfMemory
// when the value table cannot grow, kValueNotCopied when a value cannot be read or a code
// cannot be written. Codes written before a failure stay in the target.
int CodeStringField(DBFHandle source, DBFHandle target, int stringField);
