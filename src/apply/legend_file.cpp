#include "apply/legend_file.h"

#include <algorithm>
#include <cctype>

#include "legend/legend_outputs.h"
#include "platform/text_encoding.h"

namespace {

// Counts add up over many tables; beyond this many digits they could not.
constexpr std::int64_t kHighestCount = 999999999999999999;

// A place in the CSV text and the line it is on (counting from 1).
struct CsvCursor {
    std::string_view text;
    std::size_t at = 0;
    int line = 1;
};

bool AtLineEnd(const CsvCursor& csv) {
    const std::string_view rest = csv.text.substr(csv.at);
    return rest.rfind("\n", 0) == 0 || rest.rfind("\r\n", 0) == 0;
}

bool AtFieldEnd(const CsvCursor& csv) {
    return csv.at == csv.text.size() || csv.text[csv.at] == ',' || AtLineEnd(csv);
}

// A field in quotes: a quote inside it is doubled, and it may hold separators and line ends.
bool ReadQuotedField(CsvCursor& csv, std::string& field, std::string& problem) {
    ++csv.at;  // the opening quote
    for (;;) {
        if (csv.at == csv.text.size()) {
            problem = "a quoted field that does not end";
            return false;
        }
        const char c = csv.text[csv.at++];
        if (c == '"') {
            if (csv.at < csv.text.size() && csv.text[csv.at] == '"') {
                field += '"';
                ++csv.at;
                continue;
            }
            break;
        }
        if (c == '\n') ++csv.line;
        field += c;
    }
    if (!AtFieldEnd(csv)) {
        problem = "text after the closing quote of a field";
        return false;
    }
    return true;
}

bool ReadField(CsvCursor& csv, std::string& field, std::string& problem) {
    field.clear();
    if (csv.at < csv.text.size() && csv.text[csv.at] == '"') {
        return ReadQuotedField(csv, field, problem);
    }
    for (; !AtFieldEnd(csv); ++csv.at) {
        const char c = csv.text[csv.at];
        if (c == '"') {
            problem = "a quote in a field that does not start with one";
            return false;
        }
        if (c == '\r') {
            problem = "a carriage return outside quotes that ends no line";
            return false;
        }
        field += c;
    }
    return true;
}

// The fields of the line at the cursor; the cursor goes past its line end.
bool ReadLine(CsvCursor& csv, std::vector<std::string>& fields, std::string& problem) {
    fields.clear();
    for (;;) {
        fields.emplace_back();
        if (!ReadField(csv, fields.back(), problem)) return false;
        if (csv.at == csv.text.size()) return true;
        const char end = csv.text[csv.at++];
        if (end == ',') continue;
        if (end == '\r') ++csv.at;  // AtFieldEnd saw the line feed after it
        ++csv.line;
        return true;
    }
}

// A whole number of decimal digits only, at most `highest`.
bool ParseWholeNumber(const std::string& text, std::int64_t highest, std::int64_t& number) {
    if (text.empty() || text.size() > 18) return false;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return false;
    }
    number = std::stoll(text);
    return number <= highest;
}

// The line of the first bytes that are not UTF-8, or 0. A line feed is never part of a
// longer UTF-8 sequence, so each line can be checked alone.
int FirstLineNotUtf8(std::string_view text) {
    int line = 1;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (!IsUtf8(text.substr(0, end))) return line;
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line;
    }
    return 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The line each entry of the legend was read from, and the line of each code.
struct LinesRead {
    std::vector<int> ofEntry;
    std::unordered_map<std::int64_t, int> ofCode;
};

// Checks one line of the legend and adds its entry.
bool AddLine(const std::vector<std::string>& fields, int line, LegendFile& legend, LinesRead& lines,
             std::string& problem) {
    if (fields.size() != 3) {
        problem = "a line of three fields (code,value,count) was expected, not of " +
                  std::to_string(fields.size());
        return false;
    }
    LegendEntry entry{0, fields[1], 0};
    if (!ParseWholeNumber(fields[0], kHighestCode, entry.code) || entry.code < 1) {
        problem = "the code " + Quoted(fields[0]) + " is not a whole number from 1 to " +
                  std::to_string(kHighestCode);
        return false;
    }
    if (!ParseWholeNumber(fields[2], kHighestCount, entry.count)) {
        problem = "the count " + Quoted(fields[2]) + " is not a whole number";
        return false;
    }
    const auto placed = lines.ofCode.emplace(entry.code, line);
    if (!placed.second) {
        problem = "code " + fields[0] + " is on line " + std::to_string(placed.first->second) +
                  " already";
        return false;
    }
    const auto found = legend.byValue.find(entry.value);
    if (found != legend.byValue.end()) {
        problem = "the value " + Quoted(entry.value) + " is on line " +
                  std::to_string(lines.ofEntry[found->second]) + " already";
        return false;
    }
    legend.byValue.emplace(entry.value, legend.entries.size());
    legend.highestCode = std::max(legend.highestCode, entry.code);
    legend.entries.push_back(std::move(entry));
    lines.ofEntry.push_back(line);
    return true;
}

}  // namespace

bool ParseLegendCsv(std::string_view csv, LegendFile& legend, std::string& problem) {
    legend = {};
    const int badLine = FirstLineNotUtf8(csv);
    if (badLine != 0) {
        problem = std::to_string(badLine) + ": not UTF-8";
        return false;
    }
    CsvCursor cursor{csv};
    std::vector<std::string> fields;
    LinesRead lines;
    if (!ReadLine(cursor, fields, problem) ||
        fields != std::vector<std::string>{"code", "value", "count"}) {
        problem = "1: " + (problem.empty() ? "the header is not code,value,count" : problem);
        return false;
    }
    while (cursor.at < csv.size()) {
        const int line = cursor.line;
        if (!ReadLine(cursor, fields, problem) || !AddLine(fields, line, legend, lines, problem)) {
            problem = std::to_string(line) + ": " + problem;
            return false;
        }
    }
    return true;
}

std::size_t FindOrAddLegendValue(LegendFile& legend, const std::string& value) {
    const auto found = legend.byValue.find(value);
    if (found != legend.byValue.end()) return found->second;
    legend.entries.push_back({legend.highestCode + 1, value, 0});
    legend.highestCode += 1;
    legend.byValue.emplace(value, legend.entries.size() - 1);
    return legend.entries.size() - 1;
}

bool WriteLegendFile(std::FILE* file, const LegendFile& legend) {
    std::vector<LegendEntry> byCode = legend.entries;
    std::sort(byCode.begin(), byCode.end(),
              [](const LegendEntry& a, const LegendEntry& b) { return a.code < b.code; });
    // The values are UTF-8 already, checked as read or converted: written as they are.
    return WriteLegendCsv(file, byCode);
}
