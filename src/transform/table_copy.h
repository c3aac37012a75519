// Table copy: gives an empty target the source's fields plus one appended field, then
// copies every value of every record, leaving the appended field blank.
#pragma once

#include <shapefil.h>

// Defines the source's fields in the target, in order, appends the field described by
// newFieldName/newFieldType/newFieldWidth/newFieldDecimals, and copies every record.
// `target` must come fresh from DBFCreate (no fields, no records). Both handles are borrowed.
// Returns the appended field's position (the source's field count) on success,
// kFieldNotAdded when a definition is refused, kValueNotCopied when a record cannot be read
// or a value cannot be written. Nothing written before a failure is undone.
int CopyTable(DBFHandle source, DBFHandle target, const char* newFieldName,
              DBFFieldType newFieldType, int newFieldWidth, int newFieldDecimals);
