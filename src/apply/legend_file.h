// The legend strenum-apply continues: the CSV strenum-legend writes (code,value,count, UTF-8,
// RFC 4180 quoting), read back with every check that keeps two tables from sharing a wrong
// code, and grown by the values of each table coded with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "legend/legend.h"
#include "transform/value_coding.h"

// The legend as read, then with the values of a table added. `entries` holds the values in
// UTF-8 and keeps the file's order, new values after it; `byValue` finds a value's entry,
// by the keyed hash the value index uses, since the values come from the tables.
struct LegendFile {
    std::vector<LegendEntry> entries;
    std::unordered_map<std::string, std::size_t, KeyedTextHasher> byValue;
    std::int64_t highestCode = 0;  // 0 for an empty legend: the first new value gets 1
};

// The highest code a legend may hold or give: the code field holds an int.
constexpr std::int64_t kHighestCode = 2147483647;

// Reads the CSV text `csv` into `legend`. False, with "LINE: what is wrong" in `problem`,
// when it is not a legend: a header other than code,value,count, a line without exactly
// three fields, a code that is not a whole number from 1 to kHighestCode, a count that is not
// a whole number, a code or a value on two lines, bytes that are not UTF-8, a quote out of
// place. Lines end in LF or CR LF; the last line may lack its end.
bool ParseLegendCsv(std::string_view csv, LegendFile& legend, std::string& problem);

// The code of `value` (UTF-8): its entry's, or the next code after the highest when it is
// new, which adds it with a count of 0. Returns the entry's position.
std::size_t FindOrAddLegendValue(LegendFile& legend, const std::string& value);

// Writes the legend to `file` as strenum-legend writes it: the header, then one line per
// entry in code order. False when a write failed.
bool WriteLegendFile(std::FILE* file, const LegendFile& legend);
