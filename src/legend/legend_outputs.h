// What the legend is written as: CSV text, GDAL's side-car of a raster (category names,
// colour table and raster attribute table in <raster>.aux.xml), QGIS's style of it
// (<raster base>.qml) and ArcGIS's value attribute table (<raster>.vat.dbf).
#pragma once

#include <string>
#include <vector>

#include <shapefil.h>

#include "legend/legend.h"

// The legend as CSV (RFC 4180 quoting, UTF-8): a header line "code,value,count", then one
// line per entry, each ending in a line feed.
std::string LegendCsv(const std::vector<LegendEntry>& legend, unsigned codePage);

// Puts the legend into the side-car text `pam` (empty when the raster has none yet) as
// band 1's category names, colour table (palette interpretation) and raster attribute table
// (VALUE, COUNT, and `classField` with the value), replacing those four and keeping all
// else. False, with the reason in `problem`, when `pam` is not a side-car GDAL could read.
bool PutLegendInSidecar(const std::vector<LegendEntry>& legend, unsigned codePage,
                        const std::string& classField, std::string& pam, std::string& problem);

// A QGIS layer style: band 1 drawn paletted, one class per code with its value as label
// and its colour; cells of other values (0, nodata) are not drawn.
std::string QgisStyle(const std::vector<LegendEntry>& legend, unsigned codePage);

// Writes the value attribute table `name` (a dBASE table: VALUE, COUNT, and `classField`
// with the value's bytes as the source holds them), declaring the code page `source`
// declares. False, with the reason in `problem`, when it cannot be written.
bool WriteValueAttributeTable(const std::string& name, DBFHandle source,
                              const std::vector<LegendEntry>& legend, const std::string& classField,
                              std::string& problem);
