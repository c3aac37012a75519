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

DBFHandle CreateTargetTable(const char* name) {
    SAHooks hooks = QuietHooks();
    // The library's default code page, as a plain DBFCreate would write it.
    return DBFCreateLL(name, "LDID/87", &hooks);
}
