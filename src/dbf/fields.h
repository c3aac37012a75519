// Finding a table's fields by name, and saying what the table has when a name is not there:
// the same look-up and the same line in every program.
#pragma once

#include <string>

#include <shapefil.h>

// dBASE field names are compared without regard to case (ASCII letters only, as readers do).
bool SameNameIgnoringCase(const char* a, const char* b);

// The name of field `field` of `table`, whole (11 characters included).
std::string FieldName(DBFHandle table, int field);

// True for the fields whose values are text: character fields (C) and Visual FoxPro's
// variable-length text (V). The library reports other types as strings too (memo block
// numbers, binary integers and currency, timestamps, unknown letters), but they are not.
bool IsTextField(DBFHandle table, int field);

// The position of the first field whose name is `name`, exactly or (with `ignoringCase`)
// without regard to case; -1 when there is none.
int FindField(DBFHandle table, const char* name, bool ignoringCase);

// What the user needs to pick the right text field when none is named `name` in `table`
// (the file `tableName`): the text fields there are, and the field that differs from the name
// given only in case, as in "no field named Continent in world.dbf, whose text fields are:
// name_long, continent (continent differs only in case)".
std::string FieldNotFoundDetail(DBFHandle table, const std::string& tableName, const char* name);

// Why field `field` of `table` (the file `tableName`) cannot be coded: it is no text field,
// as in "the field AREA of parcels.dbf is of type N, not text".
std::string FieldNotTextDetail(DBFHandle table, const std::string& tableName, int field);

// The text field a program reads its values from, named `name` exactly: its position, or
// what is wrong with the name, and the line that says so (FieldNotFoundDetail,
// FieldNotTextDetail), the same in every program.
enum class TextFieldProblem { kNone, kNotFound, kNotText };
struct TextFieldFound {
    int field = -1;
    TextFieldProblem problem = TextFieldProblem::kNone;
    std::string detail;
};
TextFieldFound FindTextField(DBFHandle table, const std::string& tableName, const char* name);
