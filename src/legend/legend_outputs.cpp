#include "legend/legend_outputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "dbf/table_handle.h"
#include "dbf/table_io.h"
#include "legend/palette.h"
#include "legend/xml_tree.h"
#include "platform/ascii_case.h"
#include "platform/buffered_file.h"

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// GDAL's raster attribute table: field types and usages by their numbers in gdal.h
// (GDALRATFieldType, GDALRATFieldUsage).
constexpr int kIntegerField = 0;
constexpr int kStringField = 2;
constexpr int kUsageGeneric = 0;
constexpr int kUsageName = 2;
constexpr int kUsageMinMax = 5;
constexpr int kUsageRed = 6;
constexpr int kUsageGreen = 7;
constexpr int kUsageBlue = 8;
constexpr int kUsageAlpha = 9;

// The widths of the value attribute table's numeric fields.
constexpr int kNumberWidth = 10;
constexpr int kChannelWidth = 3;

// The blank value's shapes are kept out of the raster (the README's recipe burns only the
// others), so its cells are nodata: it gets no class, no colour and no row in the raster's
// outputs, which then show nothing where no value is. The CSV keeps it.
bool IsRasterClass(const LegendEntry& entry) { return !entry.value.empty(); }

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string Hex(const Colour& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// Text written to a file piece by piece; a failed write is remembered and ends the writing.
class TextOut {
  public:
    explicit TextOut(std::FILE* file) : file_(file) {}
    TextOut& operator<<(std::string_view text) {
        written_ = written_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
        return *this;
    }
    TextOut& operator<<(std::int64_t number) { return *this << std::to_string(number); }
    bool Written() const { return written_; }

  private:
    std::FILE* file_;
    bool written_ = true;
};

// The side-car's parts are written as the rest of it is indented: two blanks a level, band
// 1's children at level 2.
std::string Indent(int depth) { return "\n" + std::string(static_cast<size_t>(2 * depth), ' '); }

void WriteTextElement(TextOut& out, int depth, std::string_view name, std::string_view text) {
    out << Indent(depth) << "<" << name;
    if (text.empty()) {
        out << " />";  // as GDAL writes an empty element
        return;
    }
    out << ">" << EscapeXml(text) << "</" << name << ">";
}

void WriteFieldDefinition(TextOut& out, int index, const std::string& name, int type, int usage) {
    out << Indent(3) << "<FieldDefn index=\"" << std::int64_t{index} << "\">";
    WriteTextElement(out, 4, "Name", name);
    WriteTextElement(out, 4, "Type", std::to_string(type));
    WriteTextElement(out, 4, "Usage", std::to_string(usage));
    out << Indent(3) << "</FieldDefn>";
}

void WriteAttributeTable(TextOut& out, const std::vector<LegendEntry>& legend,
                         const std::string& classField) {
    out << Indent(2) << "<GDALRasterAttributeTable tableType=\"thematic\">";
    WriteFieldDefinition(out, 0, "VALUE", kIntegerField, kUsageMinMax);
    // Records of the table, not cells of the raster: so named, and not of GDAL's pixel-count
    // usage, which readers would take for the area of each class.
    WriteFieldDefinition(out, 1, "RECORDS", kIntegerField, kUsageGeneric);
    WriteFieldDefinition(out, 2, classField, kStringField, kUsageName);
    WriteFieldDefinition(out, 3, "Red", kIntegerField, kUsageRed);
    WriteFieldDefinition(out, 4, "Green", kIntegerField, kUsageGreen);
    WriteFieldDefinition(out, 5, "Blue", kIntegerField, kUsageBlue);
    WriteFieldDefinition(out, 6, "Alpha", kIntegerField, kUsageAlpha);
    std::int64_t row = 0;
    for (const LegendEntry& entry : legend) {
        if (!out.Written()) return;
        if (!IsRasterClass(entry)) continue;
        const Colour colour = ColourOfCode(entry.code);
        out << Indent(3) << "<Row index=\"" << row++ << "\">";
        WriteTextElement(out, 4, "F", std::to_string(entry.code));
        WriteTextElement(out, 4, "F", std::to_string(entry.count));
        WriteTextElement(out, 4, "F", entry.value);
        for (const unsigned char channel : {colour.red, colour.green, colour.blue, colour.alpha}) {
            WriteTextElement(out, 4, "F", std::to_string(channel));
        }
        out << Indent(3) << "</Row>";
    }
    out << Indent(2) << "</GDALRasterAttributeTable>";
}

// Category names and colour table entries are indexed by cell value from 0 up to the
// highest code; values that are no code get an empty name and stay transparent.
void WriteCategoryNames(TextOut& out, const std::vector<LegendEntry>& legend) {
    out << Indent(2) << "<CategoryNames>";
    std::int64_t next = 0;
    for (const LegendEntry& entry : legend) {
        if (!out.Written()) return;
        for (; next < entry.code; ++next) WriteTextElement(out, 3, "Category", "");
        WriteTextElement(out, 3, "Category", entry.value);
        next = entry.code + 1;
    }
    out << Indent(2) << "</CategoryNames>";
}

void WriteColourTable(TextOut& out, const std::vector<LegendEntry>& legend) {
    out << Indent(2) << "<ColorTable>";
    const std::int64_t highest = legend.empty() ? 0 : legend.back().code;
    size_t position = 0;
    for (std::int64_t value = 0; value <= highest && out.Written(); ++value) {
        const bool isCode = position < legend.size() && legend[position].code == value;
        const bool drawn = isCode && IsRasterClass(legend[position]);
        const Colour colour = drawn ? ColourOfCode(value) : Colour{0, 0, 0, 0};
        if (isCode) ++position;
        out << Indent(3) << "<Entry c1=\"" << std::int64_t{colour.red} << "\" c2=\""
            << std::int64_t{colour.green} << "\" c3=\"" << std::int64_t{colour.blue} << "\" c4=\""
            << std::int64_t{colour.alpha} << "\" />";
    }
    out << Indent(2) << "</ColorTable>";
}

// The parts of band 1 that the legend replaces: left out as the side-car is read, so that an
// old legend of many codes is never held in memory.
bool IsReplacedPart(const XmlNode& parent, int parentDepth, const std::string& name) {
    return parentDepth == 1 && parent.name == "PAMRasterBand" &&
           AttributeValue(parent, "band") == "1" &&
           (name == "CategoryNames" || name == "ColorInterp" || name == "ColorTable" ||
            name == "GDALRasterAttributeTable");
}

std::string NormalizedEncoding(std::string_view name) {
    std::string normalized;
    for (const char c : name) {
        if (c == '-' || c == '_') continue;
        normalized += c;
    }
    return AsciiUpperCase(normalized);
}

// The encoding an XML declaration names, or empty.
std::string DeclaredEncoding(std::string_view declaration) {
    const size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return {};
    const size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string_view::npos) return {};
    const size_t end = declaration.find(declaration[quote], quote + 1);
    if (end == std::string_view::npos) return {};
    return std::string(declaration.substr(quote + 1, end - quote - 1));
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// GDAL (3.6) reads nothing of a side-car in which anything but blanks and a byte order mark
// comes before the root element: no categories, no colour table. An XML declaration says
// nothing GDAL needs, so it is left out, with its line; other markup there is refused. A
// declaration of another encoding than UTF-8 over text that is not ASCII is refused too:
// GDAL reads the text as UTF-8, and the legend's values are written in UTF-8.
bool PutRootFirst(XmlDocument& document, std::string_view pam, std::string& problem) {
    std::vector<XmlNode>& nodes = document.nodes;
    size_t position = 0;
    while (position < nodes.size()) {
        const XmlNode& node = nodes[position];
        if (node.kind == XmlNode::Kind::kElement) return true;
        if (node.kind == XmlNode::Kind::kText || node.text == kByteOrderMark) {
            ++position;
            continue;
        }
        const bool declaration = node.text.rfind("<?xml", 0) == 0 && node.text.size() > 5 &&
                                 std::strchr(" \t\r\n", node.text[5]) != nullptr;
        if (!declaration) {
            problem = "GDAL reads nothing of a side-car with markup before its root element (" +
                      node.text.substr(0, 20) + ")";
            return false;
        }
        const std::string encoding = DeclaredEncoding(node.text);
        const std::string normalized = NormalizedEncoding(encoding);
        if (!encoding.empty() && normalized != "UTF8" && normalized != "USASCII" &&
            normalized != "ASCII" && !IsAscii(pam)) {
            problem =
                "it declares the encoding " + encoding + ", and GDAL reads side-cars as UTF-8";
            return false;
        }
        const bool lineAfter =
            position + 1 < nodes.size() && nodes[position + 1].kind == XmlNode::Kind::kText;
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(position),
                    nodes.begin() + static_cast<std::ptrdiff_t>(position + (lineAfter ? 2 : 1)));
    }
    return true;
}

// Band 1 of the side-car, made when the side-car has none.
XmlNode& FirstBand(XmlNode& dataset) {
    for (XmlNode& child : dataset.children) {
        if (child.kind == XmlNode::Kind::kElement && child.name == "PAMRasterBand" &&
            AttributeValue(child, "band") == "1") {
            return child;
        }
    }
    AppendIndented(dataset, XmlElement("PAMRasterBand", {{"band", "1"}}), 1);
    return dataset.children[dataset.children.size() - 2];  // before the closing indent
}

// The library writes at most 10 characters of a field name, though the descriptor holds 11
// and the coded table's own field (which strenum writes whole) may use them all: the name is
// put whole into the descriptor, which the library writes with the first record or on
// closing, so that the attribute table names the field as the table and the side-car do.
constexpr int kClassFieldPosition = 2;

void KeepWholeFieldName(DBFHandle table, int field, const std::string& name) {
    if (name.size() <= XBASE_FLDNAME_LEN_WRITE || name.size() > XBASE_FLDNAME_LEN_READ) return;
    char* descriptor = table->pszHeader + static_cast<size_t>(field) * XBASE_FLDHDR_SZ;
    std::memcpy(descriptor, name.data(), name.size());  // 11 characters: no terminating zero
}

bool Finished(std::FILE* file, const TextOut& out) {
    return out.Written() && std::ferror(file) == 0;
}

}  // namespace

bool WriteLegendCsv(std::FILE* file, const std::vector<LegendEntry>& legend) {
    TextOut out(file);
    out << "code,value,count\n";
    for (const LegendEntry& entry : legend) {
        if (!out.Written()) break;
        out << entry.code << "," << CsvField(entry.value) << "," << entry.count << "\n";
    }
    return Finished(file, out);
}

bool FrameSidecar(const std::string& pam, SidecarFrame& frame, std::string& problem) {
    try {
        XmlDocument document;
        // GDAL reads a side-car as a C string: a zero byte ends it there, and the rest, the
        // legend written after it too, would be read as nothing.
        const size_t zero = pam.find('\0');
        if (zero != std::string::npos) {
            problem = "GDAL reads nothing past its zero byte at byte " + std::to_string(zero + 1);
            return false;
        }
        if (pam.empty()) {
            document.nodes.push_back(XmlElement("PAMDataset"));
        } else if (!ParseXml(pam, document, problem, IsReplacedPart) ||
                   !PutRootFirst(document, pam, problem)) {
            return false;
        }
        XmlNode* dataset = RootElement(document);
        if (dataset == nullptr || dataset->name != "PAMDataset") {
            problem = "its root element is not PAMDataset";
            return false;
        }
        XmlNode& band = FirstBand(*dataset);
        XmlNode slot;
        slot.kind = XmlNode::Kind::kVerbatim;
        AppendIndented(band, std::move(slot), 2);
        // Each part written into the slot starts on a line of its own.
        band.children.erase(band.children.end() - 3);
        WriteXmlAround(document, &band.children[band.children.size() - 2], frame.head, frame.tail);
        return true;
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
        return false;
    }
}

bool WriteSidecar(std::FILE* file, const SidecarFrame& frame,
                  const std::vector<LegendEntry>& legend, const std::string& classField) {
    TextOut out(file);
    out << frame.head;
    WriteCategoryNames(out, legend);
    WriteTextElement(out, 2, "ColorInterp", "Palette");
    WriteColourTable(out, legend);
    WriteAttributeTable(out, legend, classField);
    out << frame.tail;
    return Finished(file, out);
}

bool WriteQgisStyle(std::FILE* file, const std::vector<LegendEntry>& legend) {
    TextOut out(file);
    out << "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
           "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">\n"
           "  <pipe>\n"
           "    <rasterrenderer type=\"paletted\" band=\"1\" opacity=\"1\" alphaBand=\"-1\" "
           "nodataColor=\"\">\n"
           "      <rasterTransparency/>\n"
           "      <colorPalette>\n";
    for (const LegendEntry& entry : legend) {
        if (!out.Written()) break;
        if (!IsRasterClass(entry)) continue;
        const Colour colour = ColourOfCode(entry.code);
        out << "        <paletteEntry value=\"" << entry.code << "\" color=\"" << Hex(colour)
            << "\" alpha=\"" << std::int64_t{colour.alpha} << "\" label=\""
            << EscapeXml(entry.value) << "\"/>\n";
    }
    out << "      </colorPalette>\n"
           "    </rasterrenderer>\n"
           "  </pipe>\n"
           "</qgis>\n";
    return Finished(file, out);
}

bool WriteValueAttributeTable(const std::string& name, DBFHandle source,
                              const std::vector<LegendEntry>& legend, const std::string& classField,
                              std::string& problem) {
    size_t widest = 1;
    for (const LegendEntry& entry : legend) widest = std::max(widest, entry.value.size());
    const int classWidth = static_cast<int>(std::min<size_t>(widest, 255));
    DbfPtr table(CreateTargetTable(name.c_str(), source));
    if (!table || UnopenedFileWritten()) {
        problem = "cannot create " + name;
        return false;
    }
    // ArcGIS colours the classes from fields named red, green and blue (0 to 255).
    if (DBFAddField(table.get(), "VALUE", FTInteger, kNumberWidth, 0) < 0 ||
        DBFAddField(table.get(), "RECORDS", FTInteger, kNumberWidth, 0) < 0 ||
        DBFAddField(table.get(), classField.c_str(), FTString, classWidth, 0) < 0 ||
        DBFAddField(table.get(), "RED", FTInteger, kChannelWidth, 0) < 0 ||
        DBFAddField(table.get(), "GREEN", FTInteger, kChannelWidth, 0) < 0 ||
        DBFAddField(table.get(), "BLUE", FTInteger, kChannelWidth, 0) < 0) {
        problem = "cannot define the fields of " + name;
        return false;
    }
    KeepWholeFieldName(table.get(), kClassFieldPosition, classField);
    int record = 0;
    for (const LegendEntry& entry : legend) {
        if (!IsRasterClass(entry)) continue;
        const Colour colour = ColourOfCode(entry.code);
        // Doubles carry every code and count a table can hold exactly; the field has no
        // decimals, so the library writes whole numbers.
        if (!DBFWriteDoubleAttribute(table.get(), record, 0, static_cast<double>(entry.code)) ||
            !DBFWriteDoubleAttribute(table.get(), record, 1, static_cast<double>(entry.count)) ||
            !DBFWriteStringAttribute(table.get(), record, 2, entry.value.c_str()) ||
            !DBFWriteIntegerAttribute(table.get(), record, 3, colour.red) ||
            !DBFWriteIntegerAttribute(table.get(), record, 4, colour.green) ||
            !DBFWriteIntegerAttribute(table.get(), record, 5, colour.blue)) {
            problem = "cannot write " + name;
            return false;
        }
        ++record;
    }
    table.reset();
    if (BufferedWriteFailed()) {
        problem = "cannot write " + name;
        return false;
    }
    return true;
}
