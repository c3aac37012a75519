// Target finish: what the table library cannot do, done once it has closed the target:
// the source's memo file beside the target, and the version byte that declares it.
#pragma once

#include <string>

// `targetTable` is the target's table file as the library created it (closed), and
// `sourceTable` the source's. When the source has memo fields (M, G, P) or declares a memo
// file, and one lies beside it (.dbt or .fpt, either case), copies it beside the target,
// named after the target with the memo file's extension in lower case; the memo block
// numbers stay valid since records are copied whole. Then gives the target the version
// byte that declares the memo file (the source's, or 0x83 for .dbt and 0xF5 for .fpt when
// the source's declares none), and a Visual FoxPro source's version byte and table flags
// (with no index claimed, and a memo file only when one was copied). Returns false when a
// file cannot be read or written; the target then keeps the library's version byte, or the
// memo file is incomplete.
bool FinishTarget(const std::string& targetTable, const std::string& sourceTable);
