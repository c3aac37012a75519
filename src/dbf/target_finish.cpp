/*
 * Patches header bytes of the closed table in place: FinishTarget derives them from the source's
 * header and the copied memo, and WriteHeaderBytes stores them.
 */
#include "dbf/target_finish.h"

#include <cstdio>

#include "platform/system_files.h"

namespace {

bool WriteHeaderBytes(const std::string& table, unsigned char version, bool setFlags,
                      unsigned char tableFlags) {
    // Update mode keeps the records already there, where "wb" would empty the table.
    std::FILE* file = OpenNamedFile(table.c_str(), "rb+");
    if (file == nullptr) return false;
    bool written = SeekFile(file, kVersionByte) && std::fputc(version, file) != EOF;
    if (setFlags) {
        written = written && SeekFile(file, kTableFlagsByte) && std::fputc(tableFlags, file) != EOF;
    }
    // Closing comes first so that it happens even after a failed write; buffered bytes may fail
    // only here.
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool FinishTarget(const std::string& targetTable, MemoCopied memo, const HeaderFacts& header) {
    const bool visualFoxPro = IsVisualFoxProVersion(header.version);
    const bool memoCopied = memo != MemoCopied::kNone;
    if (!memoCopied && !visualFoxPro) return true;  // the library's 0x03 is right
    unsigned char version = header.version;
    if (!visualFoxPro && !DeclaresMemoFile(header)) {
        version = memo == MemoCopied::kFoxPro ? 0xF5 : 0x83;
    }
    // Of the source's flags only kFlagInDatabase survives; the memo flag follows the copy, not the
    // source.
    const auto tableFlags = static_cast<unsigned char>((header.tableFlags & kFlagInDatabase) |
                                                       (memoCopied ? kFlagHasMemoFile : 0));
    return WriteHeaderBytes(targetTable, version, visualFoxPro, tableFlags);
}
