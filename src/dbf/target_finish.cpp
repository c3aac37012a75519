#include "dbf/target_finish.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "dbf/table_io.h"
#include "platform/system_files.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kVersionByte = 0;
constexpr size_t kTableFlagsByte = 28;
constexpr unsigned char kHasMemoFile = 0x02;
constexpr unsigned char kInDatabase = 0x04;
constexpr const char* kDbaseMemo[] = {".dbt", ".fpt"};
constexpr const char* kFoxProMemo[] = {".fpt", ".dbt"};

// dBASE and FoxPro set the high bit of the version byte when a memo file belongs to the
// table; Visual FoxPro says so in its table flags.
bool DeclaresMemoFile(const SourceHeader& header) {
    if (IsVisualFoxProVersion(header.version)) return (header.tableFlags & kHasMemoFile) != 0;
    return (header.version & 0x80) != 0;
}

std::string WithoutExtension(const std::string& path) {
    const fs::path name = PathOf(path);
    return (name.parent_path() / name.stem()).u8string();
}

// The memo file beside the source, FoxPro's first for FoxPro tables, in any letter case;
// or an empty string.
std::string SourceMemoFile(const std::string& sourceTable, const SourceHeader& header) {
    const std::string base = WithoutExtension(sourceTable);
    const bool foxPro =
        IsVisualFoxProVersion(header.version) || header.version == 0xF5 || header.version == 0xFB;
    for (const char* extension : foxPro ? kFoxProMemo : kDbaseMemo) {
        std::string found = ExistingSpelling(base, extension);
        if (!found.empty()) return found;
    }
    return {};
}

bool WriteHeaderBytes(const std::string& table, unsigned char version, bool setFlags,
                      unsigned char tableFlags) {
    std::FILE* file = OpenNamedFile(table.c_str(), "rb+");
    if (file == nullptr) return false;
    bool written = std::fputc(version, file) != EOF;
    if (setFlags) {
        written = written && std::fseek(file, kTableFlagsByte, SEEK_SET) == 0 &&
                  std::fputc(tableFlags, file) != EOF;
    }
    return std::fclose(file) == 0 && written;
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

}  // namespace

bool ReadSourceHeader(DBFHandle source, SourceHeader& header) {
    if (!ReadHeaderBytes(source, kVersionByte, &header.version, 1) ||
        !ReadHeaderBytes(source, kTableFlagsByte, &header.tableFlags, 1)) {
        return false;
    }
    // The library's field list: the descriptors within the header, up to its terminator.
    for (int field = 0; field < DBFGetFieldCount(source); ++field) {
        const char type = DBFGetNativeFieldType(source, field);
        if (type == 'M' || type == 'G' || type == 'P') header.memoFields = true;
    }
    return true;
}

bool FinishTarget(const std::string& targetTable, const std::string& sourceTable,
                  const SourceHeader& header, std::string& problem) {
    const bool visualFoxPro = IsVisualFoxProVersion(header.version);
    std::string memoFile;
    if (header.memoFields || DeclaresMemoFile(header)) {
        memoFile = SourceMemoFile(sourceTable, header);
    }
    if (memoFile.empty() && !visualFoxPro) return true;  // the library's 0x03 is right

    const std::string extension = LowerCase(PathOf(memoFile).extension().u8string());
    if (!memoFile.empty()) {
        const int error = CopyNamedFile(memoFile, WithoutExtension(targetTable) + extension);
        if (error != 0) {
            problem = "cannot copy " + memoFile + ": " + ReasonOfError(error);
            return false;
        }
    }
    unsigned char version = header.version;
    if (!visualFoxPro && !DeclaresMemoFile(header)) version = extension == ".fpt" ? 0xF5 : 0x83;
    const auto tableFlags = static_cast<unsigned char>((header.tableFlags & kInDatabase) |
                                                       (memoFile.empty() ? 0 : kHasMemoFile));
    if (!WriteHeaderBytes(targetTable, version, visualFoxPro, tableFlags)) {
        problem.clear();  // the caller names the table
        return false;
    }
    return true;
}
