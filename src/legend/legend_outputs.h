// What the legend is written as: CSV text, GDAL's side-car of a raster (category names,
// colour table and raster attribute table in <raster>.aux.xml), QGIS's style of it
// (<raster base>.qml) and ArcGIS's value attribute table (<raster>.vat.dbf). Each is written
// straight to its file, entry by entry, so that a legend of a million codes takes no more
// memory than the legend itself. The text outputs take the legend with its values in UTF-8
// (ConvertValuesToUtf8), the attribute table with the table's own bytes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <shapefil.h>

#include "legend/legend.h"

// Writes the legend, its values in UTF-8, as CSV (RFC 4180 quoting): a header line
// "code,value,count", then one line per entry, each ending in a line feed. False when a
// write to `file` fails.
bool WriteLegendCsv(std::FILE* file, const std::vector<LegendEntry>& legend);

// An existing side-car cut where band 1's legend goes: what comes before and after it. Only
// the user's own side-car is held in memory; the legend is written between the two parts.
struct SidecarFrame {
    std::string head;
    std::string tail;
};

// Frames the side-car text `pam` (empty when the raster has none yet): band 1's category
// names, colour interpretation, colour table and raster attribute table are taken out (band
// 1 is added when missing), and an XML declaration, with which GDAL reads nothing of the
// file; all else stays as it is spelled. False, with the reason in `problem`, when `pam` is
// not a side-car GDAL could read (markup before the root element, a declaration of another
// encoding than UTF-8 over text that is not ASCII) or memory runs out.
bool FrameSidecar(const std::string& pam, SidecarFrame& frame, std::string& problem);

// Writes the side-car of the legend, its values in UTF-8: the frame's head, band 1's
// category names, colour table (palette interpretation) and raster attribute table (VALUE,
// RECORDS, `classField` with the value, Red, Green, Blue, Alpha), then the frame's tail. The
// blank value's code has no name, a transparent colour and no row. False when a write to
// `file` fails.
bool WriteSidecar(std::FILE* file, const SidecarFrame& frame,
                  const std::vector<LegendEntry>& legend, const std::string& classField);

// Writes a QGIS layer style of the legend, its values in UTF-8: band 1 drawn paletted, one
// class per code with its value as label and its colour; cells of other values (0, nodata,
// the blank value's code) are not drawn. False when a write to `file` fails.
bool WriteQgisStyle(std::FILE* file, const std::vector<LegendEntry>& legend);

// Writes the value attribute table `name` (a dBASE table: VALUE, RECORDS, `classField` with
// the value's bytes as the source holds them, so before ConvertValuesToUtf8, whole when it has 11
// characters, RED, GREEN, BLUE), one record per code but the blank value's, declaring the code page
// `source` declares. False, with the reason in `problem`, when it cannot be written.
bool WriteValueAttributeTable(const std::string& name, DBFHandle source,
                              const std::vector<LegendEntry>& legend, const std::string& classField,
                              std::string& problem);
