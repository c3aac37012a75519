#include "table_io.h"

namespace {

// The library reports a failed read or write through this hook and then returns its own
// failure result, which the caller turns into one of the tool's messages.
void IgnoreLibraryMessage(const char* /*message*/) {}

SAHooks QuietHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.Error = IgnoreLibraryMessage;
    return hooks;
}

}  // namespace

DBFHandle OpenSourceTable(const char* name) {
    SAHooks hooks = QuietHooks();  // the library keeps its own copy
    return DBFOpenLL(name, "rb", &hooks);
}

DBFHandle CreateTargetTable(const char* name, DBFHandle source) {
    SAHooks hooks = QuietHooks();
    // The library reports a .cpg's text when there is one, else "LDID/n" for a non-zero
    // language driver byte, else nothing; creating with it writes the same declaration.
    DBFHandle target = DBFCreateLL(name, DBFGetCodePage(source), &hooks);
    // With a .cpg the library leaves the byte at zero; keep the source's byte as well.
    if (target != nullptr) target->iLanguageDriver = source->iLanguageDriver;
    return target;
}
