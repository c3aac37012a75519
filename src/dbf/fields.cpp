/*
 * Looks fields up by scanning the table's field list from the first, and builds the error text
 * when the look-up fails. FindTextField drives the rest: an exact-case search, then a type check,
 * and a detail line is composed only on failure. Nothing is cached, so each call asks the library
 * again.
 */
#include "dbf/fields.h"

#include "platform/ascii_case.h"

bool SameNameIgnoringCase(const char* a, const char* b) {
    return AsciiLowerCase(a) == AsciiLowerCase(b);
}

bool IsTextField(DBFHandle table, int field) {
    const char type = DBFGetNativeFieldType(table, field);
    return type == 'C' || type == 'V';
}

std::string FieldName(DBFHandle table, int field) {
    // Zero-filled, with one byte beyond the longest name read, so the result is terminated even if
    // the library writes nothing.
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    DBFGetFieldInfo(table, field, name, nullptr, nullptr);
    return name;
}

int FindField(DBFHandle table, const char* name, bool ignoringCase) {
    const int fieldCount = DBFGetFieldCount(table);
    for (int field = 0; field < fieldCount; ++field) {
        const std::string fieldName = FieldName(table, field);
        // With duplicate names the lowest position wins.
        if (ignoringCase ? SameNameIgnoringCase(fieldName.c_str(), name) : fieldName == name) {
            return field;
        }
    }
    return -1;
}

std::string FieldNotFoundDetail(DBFHandle table, const std::string& tableName, const char* name) {
    std::string textFields;
    for (int field = 0; field < DBFGetFieldCount(table); ++field) {
        if (!IsTextField(table, field)) continue;
        textFields += (textFields.empty() ? "" : ", ") + FieldName(table, field);
    }
    std::string detail = "no field named " + std::string(name) + " in " + tableName +
                         (textFields.empty() ? ", which has no text fields"
                                             : ", whose text fields are: " + textFields);
    // FindTextField comes here only after the exact search failed, so a hit now can differ only in
    // case: "AREA" asked for, "Area" present.
    const int nearField = FindField(table, name, true);
    if (nearField >= 0) detail += " (" + FieldName(table, nearField) + " differs only in case)";
    return detail;
}

std::string FieldNotTextDetail(DBFHandle table, const std::string& tableName, int field) {
    // The type is a single char, appended as its letter because the left operand is already a
    // std::string.
    return "the field " + FieldName(table, field) + " of " + tableName + " is of type " +
           DBFGetNativeFieldType(table, field) + ", not text";
}

TextFieldFound FindTextField(DBFHandle table, const std::string& tableName, const char* name) {
    const int field = FindField(table, name, false);
    if (field < 0) {
        // Here `field` is -1, so callers must check `problem` before using it as a position.
        return {field, TextFieldProblem::kNotFound, FieldNotFoundDetail(table, tableName, name)};
    }
    if (!IsTextField(table, field)) {
        return {field, TextFieldProblem::kNotText, FieldNotTextDetail(table, tableName, field)};
    }
    return {field, TextFieldProblem::kNone, {}};
}
