#include "legend/legend_outputs.h"

#include <algorithm>
#include <cstdio>

#include "dbf/table_handle.h"
#include "dbf/table_io.h"
#include "legend/palette.h"
#include "legend/xml_tree.h"
#include "platform/buffered_file.h"

namespace {

// GDAL's raster attribute table: field types and usages by their numbers in gdal.h.
constexpr int kIntegerField = 0;
constexpr int kStringField = 2;
constexpr int kUsageGeneric = 0;
constexpr int kUsageName = 2;
constexpr int kUsageMinMax = 5;

// The widths of the value attribute table's numeric fields.
constexpr int kNumberWidth = 10;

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

XmlNode FieldDefinition(int index, const std::string& name, int type, int usage) {
    XmlNode field = XmlElement("FieldDefn", {{"index", std::to_string(index)}});
    AppendIndented(field, XmlTextElement("Name", name), 4);
    AppendIndented(field, XmlTextElement("Type", std::to_string(type)), 4);
    AppendIndented(field, XmlTextElement("Usage", std::to_string(usage)), 4);
    return field;
}

XmlNode AttributeTable(const std::vector<LegendEntry>& legend, unsigned codePage,
                       const std::string& classField) {
    XmlNode table = XmlElement("GDALRasterAttributeTable", {{"tableType", "thematic"}});
    AppendIndented(table, FieldDefinition(0, "VALUE", kIntegerField, kUsageMinMax), 3);
    // Records of the table, not cells of the raster: so not GDAL's pixel-count usage.
    AppendIndented(table, FieldDefinition(1, "COUNT", kIntegerField, kUsageGeneric), 3);
    AppendIndented(table, FieldDefinition(2, classField, kStringField, kUsageName), 3);
    int row = 0;
    for (const LegendEntry& entry : legend) {
        XmlNode line = XmlElement("Row", {{"index", std::to_string(row++)}});
        AppendIndented(line, XmlTextElement("F", std::to_string(entry.code)), 4);
        AppendIndented(line, XmlTextElement("F", std::to_string(entry.count)), 4);
        AppendIndented(line, XmlTextElement("F", ValueInUtf8(entry, codePage)), 4);
        AppendIndented(table, std::move(line), 3);
    }
    return table;
}

// Category names and colour table entries are indexed by cell value from 0 up to the
// highest code; values that are no code get an empty name and stay transparent.
XmlNode CategoryNames(const std::vector<LegendEntry>& legend, unsigned codePage) {
    XmlNode names = XmlElement("CategoryNames");
    std::int64_t next = 0;
    for (const LegendEntry& entry : legend) {
        for (; next < entry.code; ++next) AppendIndented(names, XmlTextElement("Category", ""), 3);
        AppendIndented(names, XmlTextElement("Category", ValueInUtf8(entry, codePage)), 3);
        next = entry.code + 1;
    }
    return names;
}

XmlNode ColourTable(const std::vector<LegendEntry>& legend) {
    XmlNode table = XmlElement("ColorTable");
    const std::int64_t highest = legend.empty() ? 0 : legend.back().code;
    size_t position = 0;
    for (std::int64_t value = 0; value <= highest; ++value) {
        const bool isCode = position < legend.size() && legend[position].code == value;
        const Colour colour = isCode ? ColourOfCode(value) : Colour{0, 0, 0, 0};
        if (isCode) ++position;
        AppendIndented(table,
                       XmlElement("Entry", {{"c1", std::to_string(colour.red)},
                                            {"c2", std::to_string(colour.green)},
                                            {"c3", std::to_string(colour.blue)},
                                            {"c4", std::to_string(colour.alpha)}}),
                       3);
    }
    return table;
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

}  // namespace

std::string LegendCsv(const std::vector<LegendEntry>& legend, unsigned codePage) {
    std::string csv = "code,value,count\n";
    for (const LegendEntry& entry : legend) {
        csv += std::to_string(entry.code) + ',' + CsvField(ValueInUtf8(entry, codePage)) + ',' +
               std::to_string(entry.count) + '\n';
    }
    return csv;
}

bool PutLegendInSidecar(const std::vector<LegendEntry>& legend, unsigned codePage,
                        const std::string& classField, std::string& pam, std::string& problem) {
    XmlDocument document;
    if (pam.empty()) {
        document.nodes.push_back(XmlElement("PAMDataset"));
    } else if (!ParseXml(pam, document, problem)) {
        return false;
    }
    XmlNode* dataset = RootElement(document);
    if (dataset == nullptr || dataset->name != "PAMDataset") {
        problem = "its root element is not PAMDataset";
        return false;
    }
    XmlNode& band = FirstBand(*dataset);
    for (const char* replaced :
         {"CategoryNames", "ColorInterp", "ColorTable", "GDALRasterAttributeTable"}) {
        RemoveChildElements(band, replaced);
    }
    AppendIndented(band, CategoryNames(legend, codePage), 2);
    AppendIndented(band, XmlTextElement("ColorInterp", "Palette"), 2);
    AppendIndented(band, ColourTable(legend), 2);
    AppendIndented(band, AttributeTable(legend, codePage, classField), 2);
    pam = WriteXml(document);
    return true;
}

std::string QgisStyle(const std::vector<LegendEntry>& legend, unsigned codePage) {
    std::string entries;
    for (const LegendEntry& entry : legend) {
        const Colour colour = ColourOfCode(entry.code);
        entries += "        <paletteEntry value=\"" + std::to_string(entry.code) + "\" color=\"" +
                   Hex(colour) + "\" alpha=\"" + std::to_string(colour.alpha) + "\" label=\"" +
                   EscapeXml(ValueInUtf8(entry, codePage)) + "\"/>\n";
    }
    return "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
           "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">\n"
           "  <pipe>\n"
           "    <rasterrenderer type=\"paletted\" band=\"1\" opacity=\"1\" alphaBand=\"-1\" "
           "nodataColor=\"\">\n"
           "      <rasterTransparency/>\n"
           "      <colorPalette>\n" +
           entries +
           "      </colorPalette>\n"
           "    </rasterrenderer>\n"
           "  </pipe>\n"
           "</qgis>\n";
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
    if (DBFAddField(table.get(), "VALUE", FTInteger, kNumberWidth, 0) < 0 ||
        DBFAddField(table.get(), "COUNT", FTInteger, kNumberWidth, 0) < 0 ||
        DBFAddField(table.get(), classField.c_str(), FTString, classWidth, 0) < 0) {
        problem = "cannot define the fields of " + name;
        return false;
    }
    int record = 0;
    for (const LegendEntry& entry : legend) {
        // Doubles carry every code and count a table can hold exactly; the field has no
        // decimals, so the library writes whole numbers.
        if (!DBFWriteDoubleAttribute(table.get(), record, 0, static_cast<double>(entry.code)) ||
            !DBFWriteDoubleAttribute(table.get(), record, 1, static_cast<double>(entry.count)) ||
            !DBFWriteStringAttribute(table.get(), record, 2, entry.value.c_str())) {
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
