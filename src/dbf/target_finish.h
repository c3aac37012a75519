// Target finish: what the table library cannot do, done once it has closed the target: the
// version byte and table flags that declare the memo file copied beside it.
#pragma once

#include <string>

#include "dbf/table_header.h"

// The memo file copied beside the target: none, dBASE's or FoxPro's.
enum class MemoCopied { kNone, kDbase, kFoxPro };

// `targetTable` is the target's table file as the library created it (closed), and `header`
// the facts of the source's header; `memo` says which memo file was copied beside it. Gives the
// target the version byte that declares the memo file (the source's, or 0x83 for .dbt and 0xF5 for
// .fpt when the source's declares none), and a Visual FoxPro source's version byte and table
// flags (with no index claimed, and a memo file only when one was copied). Returns false
// when the table cannot be written; it then keeps the library's version byte.
bool FinishTarget(const std::string& targetTable, MemoCopied memo, const HeaderFacts& header);
