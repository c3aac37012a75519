// Table copy: gives an empty target the source's fields plus one appended field, then
// copies every record, leaving the appended field blank.
#pragma once

#include <shapefil.h>

#include "dbf/table_header.h"

// Defines the source's fields in the target, in order and with their own type letters,
// widths, decimals and whole names, appends the field described by newFieldName (kept
// whole up to 11 characters), newFieldType, newFieldWidth and newFieldDecimals, and copies
// every record with its deletion mark. Text is trimmed and padded again by the library;
// numbers are written by the library where that keeps every digit, and kept as their own
// text otherwise; NULLs, dates, logicals and other types are kept as they stand.
// `target` must come fresh from the library's create call (no fields, no records). Both
// handles are borrowed. Returns the appended field's position (the source's field count)
// on success, kFieldNotAdded when a definition is refused, kValueNotCopied when a record
// cannot be read or a value cannot be written, kOutOfMemory when memory runs out. Nothing
// written before a failure is undone.
//
// `beside`, when given, runs on each record within the same single pass, so that no record
// is read or written twice: its `read` once the source's record is read (the library's
// current record of the source), with the bytes the library read (deletion mark first),
// its `complete` with the bytes of the target's record
// (deletion mark first, the appended field blank) just before the library writes them, so
// that a value placed there is written with the rest, and its `written` once the target's
// record holds the copy (the current record of both). A negative result of any stops the
// copy, which returns it.
struct RecordVisitor {
    void* context = nullptr;
    int (*read)(void* context, DBFHandle source, int record, const char* sourceRecord) = nullptr;
    int (*written)(void* context, DBFHandle target, int record) = nullptr;
    int (*complete)(void* context, DBFHandle target, char* targetRecord) = nullptr;
};
// `sourceHeader` holds the facts of the source's header (its version byte), read once.
int CopyTable(DBFHandle source, const HeaderFacts& sourceHeader, DBFHandle target,
              const char* newFieldName, DBFFieldType newFieldType, int newFieldWidth,
              int newFieldDecimals, const RecordVisitor& beside = {});
