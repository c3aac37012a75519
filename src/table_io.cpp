#include "table_io.h"

#include "buffered_file.h"

DBFHandle OpenSourceTable(const char* name) {
    SAHooks hooks = BufferedHooks();  // the library keeps its own copy
    return DBFOpenLL(name, "rb", &hooks);
}

DBFHandle CreateTargetTable(const char* name, DBFHandle source) {
    SAHooks hooks = BufferedHooks();
    // The library reports a .cpg's text when there is one, else "LDID/n" for a non-zero
    // language driver byte, else nothing; creating with it writes the same declaration.
    DBFHandle target = DBFCreateLL(name, DBFGetCodePage(source), &hooks);
    // With a .cpg the library leaves the byte at zero; keep the source's byte as well.
    if (target != nullptr) target->iLanguageDriver = source->iLanguageDriver;
    return target;
}
