// Target finish: what the table library cannot do, done once it has closed the target:
// the source's memo file beside the target, and the version byte that declares it.
#pragma once

#include <string>

#include <shapefil.h>

// What the source's header says of its memo file, taken while the source is open.
struct SourceHeader {
    unsigned char version = 0;
    unsigned char tableFlags = 0;  // Visual FoxPro: 1 index, 2 memo file, 4 database
    bool memoFields = false;       // M, G or P fields
};

// The facts above, from the open source; false when its header cannot be read.
bool ReadSourceHeader(DBFHandle source, SourceHeader& header);

// `targetTable` is the target's table file as the library created it (closed), and
// `sourceTable` the source's, described by `header`. When the source has memo fields or
// declares a memo file, and one lies beside it (.dbt or .fpt, either case), copies it beside
// the target, named after the target with the memo file's extension in lower case; the memo
// block numbers stay valid since records are copied whole. Then gives the target the version
// byte that declares the memo file (the source's, or 0x83 for .dbt and 0xF5 for .fpt when
// the source's declares none), and a Visual FoxPro source's version byte and table flags
// (with no index claimed, and a memo file only when one was copied). Returns false when a
// file cannot be read or written; the target then keeps the library's version byte, or the
// memo file is incomplete; `problem` then says which file and why.
bool FinishTarget(const std::string& targetTable, const std::string& sourceTable,
                  const SourceHeader& header, std::string& problem);
