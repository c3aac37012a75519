#include "fileset/source_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "fileset/names.h"
#include "fileset/replacement.h"
#include "platform/ascii_case.h"
#include "platform/buffered_file.h"
#include "platform/system_files.h"

namespace {

namespace fs = std::filesystem;

std::string LowerCaseExtension(const std::string& name) {
    return AsciiLowerCase(PathOf(name).extension().u8string());
}

void Add(SourceView& view, FileRole role, const std::string& extension, const std::string& name,
         bool opened) {
    FileIdentity identity{};
    if (!IdentityOfNamedFile(name, identity)) return;
    view.files.push_back({role, extension, name, identity, opened});
}

// The table and code page files as the library opened them, the table first.
void AddOpenedFiles(SourceView& view) {
    for (const OpenedFile& file : FilesOpenedForReading()) {
        const std::string extension = LowerCaseExtension(file.name);
        FileRole role = FileRole::kTable;
        if (!RoleOfExtension(extension.c_str(), role)) continue;
        if (role == FileRole::kTable && view.table.empty()) view.table = file.name;
        view.files.push_back({role, extension, file.name, file.identity, true});
    }
}

}  // namespace

namespace {

// True when the folders `a` and `b` are one folder: the same identity, or, where a FUSE
// driver of FAT or exFAT gives each spelling of a folder an inode number of its own (SUB
// and sub), the same parent folder and two spellings of one name in it.
bool IsSameFolder(const fs::path& a, const fs::path& b, int depth = 0) {
    FileIdentity identityA{};
    FileIdentity identityB{};
    if (!IdentityOfNamedFile(a.u8string(), identityA) ||
        !IdentityOfNamedFile(b.u8string(), identityB)) {
        return false;
    }
    if (identityA == identityB) return true;
    constexpr int kDeepest = 256;
    if (depth > kDeepest || !a.has_relative_path() || !b.has_relative_path()) return false;
    const fs::path parentA = a.parent_path();
    const fs::path parentB = b.parent_path();
    if (parentA == a || parentB == b) return false;
    return IsSameFolder(parentA, parentB, depth + 1) &&
           SpellingsOfOneName((parentA / a.filename()).u8string(),
                              (parentA / b.filename()).u8string());
}

// The folder a file named `name` lies in, as a whole path without "." and ".." (which the
// identities above already saw through where they could).
fs::path WholeFolderOf(const std::string& name) {
    std::error_code error;
    fs::path folder = fs::absolute(PathOf(FolderOf(name)), error).lexically_normal();
    if (error) return PathOf(FolderOf(name));
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

// True when `a` and `b` are one name in one folder (reached by any path), so that renaming
// over `b` would take the name `a` from its file; in a folder that ignores case (always on
// Windows), also when they differ only in case.
bool IsSameName(const std::string& a, const std::string& b) {
    const std::string folder = FolderOf(a);
    const std::string nameB = PathOf(b).filename().u8string();
    return IsSameFolder(WholeFolderOf(a), WholeFolderOf(b)) &&
           SpellingsOfOneName(a, (PathOf(folder) / PathOf(nameB)).u8string());
}

bool ViewSourceFiles(DBFHandle source, const std::string& sourceName, SourceView& view) {
    view = {};
    if (!ReadHeaderFacts(source, view.header)) return false;
    AddOpenedFiles(view);
    if (view.table.empty()) view.table = SourceTableFile(sourceName);
    const std::string base = TableBaseName(sourceName);
    const bool foxPro = PrefersFoxProMemo(view.header);
    // The memo files in the order the table's family looks for them; the first that exists
    // goes with the table when it has memo fields or declares a memo file.
    std::vector<const TableFileKind*> memoKinds;
    for (const TableFileKind& kind : kTableFileKinds) {
        if (IsMemoFile(kind.role)) memoKinds.push_back(&kind);
    }
    if (foxPro) std::reverse(memoKinds.begin(), memoKinds.end());
    for (const TableFileKind* kind : memoKinds) {
        const std::string found = ExistingTableFile(base, kind->extension);
        if (found.empty()) continue;
        Add(view, kind->role, kind->extension, found, false);
        if (view.memo.empty() && WantsMemoFile(view.header)) view.memo = found;
    }
    for (const TableFileKind& kind : kTableFileKinds) {
        const bool codePageUnopened =
            kind.role == FileRole::kCodePage && FindSourceFile(view, kind.extension) == nullptr;
        if (!IsShapefilePart(kind.role) && !codePageUnopened) continue;
        const std::string found = ExistingTableFile(base, kind.extension);
        if (found.empty()) continue;
        Add(view, kind.role, kind.extension, found, false);
        if (kind.role == FileRole::kShapes) view.shapefile = true;
    }
    return true;
}

const SourceFile* FindSourceFile(const SourceView& view, const std::string& extension) {
    for (const SourceFile& file : view.files) {
        if (file.extension == extension) return &file;
    }
    return nullptr;
}

std::string WhySourceNotOpened(const std::string& sourceName) {
    for (const OpenedFile& file : FilesOpenedForReading()) {
        if (LowerCaseExtension(file.name) == ".dbf") {
            return file.name + ": not a complete dBASE table";
        }
    }
    // A folder in the table's place says less than a table the library tried after it.
    for (const bool folders : {false, true}) {
        for (const FailedOpen& failure : FailedOpensForReading()) {
            if (failure.error != ENOENT && LowerCaseExtension(failure.name) == ".dbf" &&
                IsFolder(failure.name) == folders) {
                return failure.name + ": " + ReasonOfError(failure.error);
            }
        }
    }
    // No spelling the library tried exists. It tries the extension in lower and in upper
    // case only: a file whose name differs otherwise in case (SRC.DBF for src, src.Dbf) is
    // not read, whatever it holds, and is named for what it is.
    const std::string base = TableBaseName(sourceName);
    const std::string table = SourceTableFile(sourceName);
    if (table != base + ".dbf" && table != base + ".DBF") {
        return base + ".dbf: no such file (" + table + " differs only in case)";
    }
    std::FILE* file = OpenNamedFile(table.c_str(), "rb");
    if (file == nullptr) return table + ": " + (errno == ENOENT ? "no such file" : FailureReason());
    std::fclose(file);
    return table + ": not a complete dBASE table";
}

std::string WhyCodePageNotRead(const SourceView& view) {
    for (const SourceFile& file : view.files) {
        if (file.role == FileRole::kCodePage && file.opened) return {};
    }
    for (const FailedOpen& failure : FailedOpensForReading()) {
        // A folder of the code page file's name is no code page file, as none at all (Windows
        // refuses to open one for another reason than Linux).
        const bool missing = failure.error == ENOENT || IsFolder(failure.name);
        if (!missing && LowerCaseExtension(failure.name) == ".cpg") {
            return failure.name + ": " + ReasonOfError(failure.error);
        }
    }
    return {};
}

bool SourceStillInPlace(const SourceView& view, std::string& problem) {
    for (const SourceFile& file : view.files) {
        FileIdentity named{};
        if (file.opened && !(IdentityOfNamedFile(file.name, named) && named == file.identity)) {
            problem = "cannot copy " + file.name + ": it was replaced during the run";
            return false;
        }
    }
    return true;
}

bool TargetTouchesSource(const SourceView& view, const std::string& targetName) {
    const std::string targetBase = TableBaseName(targetName);
    // The target's table, by any name or link, is never one of the files the library read.
    FileIdentity replaced{};
    const bool knownTable = IdentityOfNamedFile(targetBase + ".dbf", replaced);
    for (const SourceFile& file : view.files) {
        if (knownTable && file.opened && file.identity == replaced) return true;
        // Every file of the set is renamed over its name: the source's own name is at stake,
        // in whatever spelling the folder takes for it.
        if (IsSameName(file.name, targetBase + file.extension)) return true;
    }
    return false;
}
