#include "dbf/table_io.h"

#include <cstdio>
#include <ctime>

#include "platform/buffered_file.h"
#include "platform/system_files.h"

namespace {

// Stamps the table with today's date, as the day of its last update; the library would
// otherwise write its placeholder, 1995-07-26.
void StampToday(DBFHandle table) {
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    if (!LocalTime(now, today)) return;
    DBFSetLastModifiedDate(table, today.tm_year, today.tm_mon + 1, today.tm_mday);
}

}  // namespace

DBFHandle OpenSourceTable(const char* name) {
    SAHooks hooks = BufferedHooks();  // the library keeps its own copy
    return DBFOpenLL(name, "rb", &hooks);
}

DBFHandle CreateTargetTable(const char* name, DBFHandle source) {
    SAHooks hooks = BufferedHooks();
    // The library reports a .cpg's text when there is one, else "LDID/n" for a non-zero
    // language driver byte, else nothing. Creating with it writes the same declaration: the
    // text as a .cpg, or "LDID/n" (from either place) as the byte.
    DBFHandle target = DBFCreateLL(name, DBFGetCodePage(source), &hooks);
    if (target == nullptr) return nullptr;
    // With a .cpg the library leaves the byte at zero; keep the source's byte as well.
    if (source->iLanguageDriver != 0) target->iLanguageDriver = source->iLanguageDriver;
    StampToday(target);
    return target;
}
