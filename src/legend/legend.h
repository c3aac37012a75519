// The legend of a coded table: for each code, the text value it stands for and how many
// records hold it, read back from the table strenum wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <shapefil.h>

#include "platform/text_encoding.h"

struct LegendEntry {
    std::int64_t code;
    // The table's bytes: up to the first zero byte, blanks at both ends removed; in UTF-8
    // once ConvertValuesToUtf8 has run.
    std::string value;
    std::int64_t count;
};

// Reads every record's value of `valueField` (text) and code of `codeField` (numeric) into
// one entry per code, in code order. Returns false, with what is wrong in `problem`, when a
// record cannot be read, holds no whole number of at least 0 as its code, or when one code
// stands for two values (a table not coded from that field, or edited since).
bool ReadLegend(DBFHandle table, int valueField, int codeField, std::vector<LegendEntry>& legend,
                std::string& problem);

// The code page the table's values are read in, as a Windows code page number: the one the
// table's .cpg text or language driver byte names, when the system can convert from it;
// otherwise UTF-8 when every value is well-formed UTF-8, and else ISO-8859-1, the
// shapefile's traditional code page.
unsigned ChooseCodePage(DBFHandle table, const std::vector<LegendEntry>& legend);

// The Windows code page a dBASE declaration names: a .cpg text ("UTF-8", "1252", "88591",
// "ISO-8859-1", "CP850", ...) or "LDID/n" for a language driver byte. 0 when unknown.
unsigned CodePageOfDeclaration(const char* declaration);

// The converter of values read in `codePage` into UTF-8, as the legend's values are
// converted: where the system cannot convert from `codePage` at all, one that keeps
// well-formed UTF-8.
Utf8ConverterPtr OpenValuesConverter(unsigned codePage);

// Turns every entry's value, read in `codePage`, into UTF-8, in place: each value is
// converted once, through one converter for the whole legend, and no second copy of the
// values is kept. A value the code page leaves undefined gets U+FFFD where it does; when the
// system cannot convert from `codePage` at all, well-formed UTF-8 is kept.
void ConvertValuesToUtf8(std::vector<LegendEntry>& legend, unsigned codePage);
