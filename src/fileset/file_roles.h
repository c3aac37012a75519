// The files a table may consist of, by extension, and what each is to the table. Every
// list of a table's files in the tool is this one table, read by role.
#pragma once

#include <cstring>

enum class FileRole {
    kTable,           // the .dbf itself
    kCodePage,        // the .cpg: how the table's text is to be read
    kMemo,            // the memo file of dBASE's M, G and P fields (.dbt)
    kFoxProMemo,      // FoxPro's memo file (.fpt)
    kShapes,          // the .shp: with it the table is part of a shapefile
    kShapeCompanion,  // the shapefile's index, projection and spatial indexes
};

struct TableFileKind {
    const char* extension;  // in lower case, the spelling written
    FileRole role;
};

// In the order a new set is renamed into place: the table last, so that a reader sees the
// new table only once everything it goes with is there.
inline constexpr TableFileKind kTableFileKinds[] = {
    {".cpg", FileRole::kCodePage},       {".shp", FileRole::kShapes},
    {".shx", FileRole::kShapeCompanion}, {".prj", FileRole::kShapeCompanion},
    {".qix", FileRole::kShapeCompanion}, {".sbn", FileRole::kShapeCompanion},
    {".sbx", FileRole::kShapeCompanion}, {".dbt", FileRole::kMemo},
    {".fpt", FileRole::kFoxProMemo},     {".dbf", FileRole::kTable},
};

// The role of the file with `extension` (lower case, with its dot) in a table's set.
inline bool RoleOfExtension(const char* extension, FileRole& role) {
    for (const TableFileKind& kind : kTableFileKinds) {
        if (std::strcmp(kind.extension, extension) == 0) {
            role = kind.role;
            return true;
        }
    }
    return false;
}

// The files of a shapefile, copied with a source that has shapes.
inline bool IsShapefilePart(FileRole role) {
    return role == FileRole::kShapes || role == FileRole::kShapeCompanion;
}

inline bool IsMemoFile(FileRole role) {
    return role == FileRole::kMemo || role == FileRole::kFoxProMemo;
}

// The files that tell how the table itself is read: an old one of these must stay beside the
// old table for as long as that table is in place.
inline bool IsReadWithTable(FileRole role) {
    return role == FileRole::kCodePage || IsMemoFile(role);
}
