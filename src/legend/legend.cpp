#include "legend/legend.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/text_encoding.h"

namespace {

constexpr unsigned kUtf8 = 65001;
constexpr unsigned kLatin1 = 28591;

// The code a record holds: the numeric field's text, blanks aside, must be a whole number.
bool ParseCode(const char* text, std::int64_t& code) {
    while (*text == ' ') ++text;
    if (*text == '+') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    code = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        if (code > (INT64_MAX - 9) / 10) return false;
        code = code * 10 + (*text - '0');
    }
    // "12.000" is 12 as well, as numeric fields with decimals write it.
    if (*text == '.') {
        for (++text; *text == '0'; ++text) {
        }
    }
    while (*text == ' ') ++text;
    return *text == '\0';
}

// The language drivers dBASE, FoxPro and ArcGIS write, by the code page each stands for.
unsigned CodePageOfLanguageDriver(unsigned driver) {
    static const std::map<unsigned, unsigned> kDrivers = {
        {1, 437},   {2, 850},     {3, 1252},    {4, 10000},  {8, 865},    {9, 437},    {10, 850},
        {11, 437},  {13, 437},    {14, 850},    {15, 437},   {16, 850},   {17, 437},   {18, 850},
        {19, 932},  {20, 850},    {21, 437},    {22, 850},   {23, 865},   {24, 437},   {25, 437},
        {26, 850},  {27, 437},    {28, 863},    {29, 850},   {31, 852},   {34, 852},   {35, 852},
        {36, 860},  {37, 850},    {38, 866},    {55, 850},   {64, 852},   {77, 936},   {78, 949},
        {79, 950},  {80, 874},    {87, 1252},   {88, 1252},  {89, 1252},  {100, 852},  {101, 866},
        {102, 865}, {103, 861},   {104, 895},   {105, 620},  {106, 737},  {107, 857},  {108, 863},
        {120, 950}, {121, 949},   {122, 936},   {123, 932},  {124, 874},  {134, 737},  {135, 852},
        {136, 857}, {150, 10007}, {151, 10029}, {200, 1250}, {201, 1251}, {202, 1254}, {203, 1253},
        {204, 1257}};
    const auto found = kDrivers.find(driver);
    return found == kDrivers.end() ? 0 : found->second;
}

std::string Normalized(const char* text) {
    std::string name;
    for (; *text != '\0'; ++text) {
        if (*text == ' ' || *text == '-' || *text == '_') continue;
        name += *text;
    }
    return AsciiUpperCase(name);
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Where each code's entry is: for codes up to the number of records (every code strenum
// writes, 1 to n), a table indexed by code of 4 bytes a code; a map for any other. A legend
// of a million codes then takes about 60 bytes a code with its entries, not the 150 of a map.
struct CodeIndex {
    std::vector<std::uint32_t> dense;  // position in the legend + 1; 0 for none yet
    std::map<std::int64_t, size_t> sparse;
};

// The entry of `code`, made (with `value` and no records yet) when the code is new.
LegendEntry& EntryOfCode(CodeIndex& index, std::vector<LegendEntry>& legend, std::int64_t code,
                         const std::string& value, int recordCount) {
    if (code <= recordCount) {
        const auto slot = static_cast<size_t>(code);
        if (slot >= index.dense.size()) {
            const size_t grown = std::max(slot + 1, 2 * index.dense.size());
            index.dense.resize(std::min(grown, static_cast<size_t>(recordCount) + 1), 0);
        }
        if (index.dense[slot] == 0) {
            legend.push_back(LegendEntry{code, value, 0});
            index.dense[slot] = static_cast<std::uint32_t>(legend.size());
        }
        return legend[index.dense[slot] - 1];
    }
    const auto placed = index.sparse.try_emplace(code, legend.size());
    if (placed.second) legend.push_back(LegendEntry{code, value, 0});
    return legend[placed.first->second];
}

}  // namespace

bool ReadLegend(DBFHandle table, int valueField, int codeField, std::vector<LegendEntry>& legend,
                std::string& problem) {
    try {
        legend.clear();
        CodeIndex index;
        const int recordCount = DBFGetRecordCount(table);
        std::string value;
        for (int record = 0; record < recordCount; ++record) {
            // The library trims the text value; its buffer lasts until the next read.
            const char* text = DBFReadStringAttribute(table, record, valueField);
            if (text == nullptr) {
                problem = "cannot read record " + std::to_string(record + 1);
                return false;
            }
            value.assign(text);
            const char* codeText = DBFReadStringAttribute(table, record, codeField);
            std::int64_t code = 0;
            if (codeText == nullptr || !ParseCode(codeText, code)) {
                problem = "record " + std::to_string(record + 1) + " holds no code (\"" +
                          std::string(codeText == nullptr ? "" : codeText) + "\")";
                return false;
            }
            LegendEntry& entry = EntryOfCode(index, legend, code, value, recordCount);
            if (entry.value != value) {
                problem = "code " + std::to_string(code) + " stands for \"" + entry.value +
                          "\" and, in record " + std::to_string(record + 1) + ", for \"" + value +
                          "\"";
                return false;
            }
            ++entry.count;
        }
        // strenum's codes come in order of first appearance, so this is most often sorted.
        const auto byCode = [](const LegendEntry& a, const LegendEntry& b) {
            return a.code < b.code;
        };
        if (!std::is_sorted(legend.begin(), legend.end(), byCode)) {
            std::sort(legend.begin(), legend.end(), byCode);
        }
        legend.shrink_to_fit();
        return true;
    } catch (const std::bad_alloc&) {
        problem = "out of memory while reading the values";
        return false;
    }
}

unsigned CodePageOfDeclaration(const char* declaration) {
    if (declaration == nullptr) return 0;
    const std::string name = Normalized(declaration);
    if (name.rfind("LDID/", 0) == 0) {
        const std::string number = name.substr(5);
        return AllDigits(number)
                   ? CodePageOfLanguageDriver(static_cast<unsigned>(std::stoul(number)))
                   : 0;
    }
    if (name == "UTF8") return kUtf8;
    if (name == "LATIN1") return kLatin1;
    // ISO-8859-n, ISO8859n, 8859n: ISO's Latin and other single-byte sets, 28591 onwards.
    for (const char* prefix : {"ISO8859", "8859"}) {
        const size_t length = std::strlen(prefix);
        if (name.rfind(prefix, 0) == 0 && AllDigits(name.substr(length))) {
            const unsigned part = static_cast<unsigned>(std::stoul(name.substr(length)));
            return part >= 1 && part <= 16 ? 28590 + part : 0;
        }
    }
    // A Windows or DOS code page by number: 1252, CP1252, WINDOWS1252, ANSI1252, OEM850.
    for (const char* prefix : {"", "CP", "WINDOWS", "ANSI", "OEM"}) {
        const size_t length = std::strlen(prefix);
        if (name.rfind(prefix, 0) == 0 && AllDigits(name.substr(length))) {
            return static_cast<unsigned>(std::stoul(name.substr(length)));
        }
    }
    if (name == "GBK" || name == "GB2312") return 936;
    if (name == "BIG5") return 950;
    if (name == "SHIFTJIS" || name == "SJIS") return 932;
    if (name == "EUCKR") return 949;
    if (name == "KOI8R") return 20866;
    return 0;
}

unsigned ChooseCodePage(DBFHandle table, const std::vector<LegendEntry>& legend) {
    const unsigned declared = CodePageOfDeclaration(DBFGetCodePage(table));
    if (declared != 0 && CanConvertCodePage(declared)) return declared;
    const bool utf8 = std::all_of(legend.begin(), legend.end(),
                                  [](const LegendEntry& entry) { return IsUtf8(entry.value); });
    return utf8 ? kUtf8 : kLatin1;
}

Utf8ConverterPtr OpenValuesConverter(unsigned codePage) {
    Utf8ConverterPtr converter = OpenUtf8Converter(codePage);
    return converter ? std::move(converter) : OpenUtf8Converter(kUtf8);
}

void ConvertValuesToUtf8(std::vector<LegendEntry>& legend, unsigned codePage) {
    const Utf8ConverterPtr converter = OpenValuesConverter(codePage);
    std::string utf8;
    for (LegendEntry& entry : legend) {
        utf8.clear();
        AppendAsUtf8(*converter, entry.value, utf8);
        // A value of its own size, not the buffer's, which grows to the longest value.
        if (utf8 != entry.value) entry.value = std::string(utf8);
    }
}
