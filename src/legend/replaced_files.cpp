/*
 * Replaces a set of files in two phases that share one ReplacedFiles. StageBeside comes first,
 * since staged paths are built from the folder it records; WriteStaged then adds a move per file,
 * and CommitReplaced carries the moves out. DiscardReplaced comes last, as committing leaves the
 * private folder in place.
 */
#include "legend/replaced_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/system_files.h"

namespace {

std::string FolderOf(const std::string& name) {
    const std::filesystem::path parent = PathOf(name).parent_path();
    // A bare name such as codes.csv has no parent; without "." the staging path would start at the
    // root folder.
    return parent.empty() ? std::string(".") : parent.u8string();
}

std::string LeafOf(const std::string& name) { return PathOf(name).filename().u8string(); }

}  // namespace

bool StageBeside(const std::string& finalName, ReplacedFiles& files, std::string& problem) {
    std::string pattern = FolderOf(finalName) + "/.strenum-legend-XXXXXX";
    if (!MakePrivateFolder(pattern)) {
        problem = "cannot write in " + FolderOf(finalName) + ": " + std::strerror(errno);
        return false;
    }
    // Set only on success: a name still empty tells DiscardReplaced there is nothing to remove.
    files.folder = pattern;
    return true;
}

std::string StagedPath(const ReplacedFiles& files, const std::string& leaf) {
    return files.folder + "/" + leaf;
}

bool WriteStaged(ReplacedFiles& files, const std::string& finalName, const std::string& content,
                 std::string& problem) {
    const std::string staged = StagedPath(files, LeafOf(finalName));
    std::FILE* file = OpenNamedFile(staged.c_str(), "wb");
    bool written =
        file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Buffered bytes may fail only here or at fclose, so both results count, and an opened file is
    // closed even after a failed write.
    written = file != nullptr && std::fflush(file) == 0 && written;
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) {
        problem = "cannot write " + finalName;
        return false;
    }
    files.moves.emplace_back(staged, finalName);
    return true;
}

bool CommitReplaced(const ReplacedFiles& files, std::string& problem) {
    std::error_code error;
    for (const auto& move : files.moves) {
        if (std::filesystem::is_directory(PathOf(move.second), error)) {
            problem = "cannot replace " + move.second + ": it is a folder";
            return false;
        }
    }
    for (const auto& move : files.moves) {
        if (!ReplaceNamedFile(move.first, move.second)) {
            problem = "cannot replace " + move.second + ": " + std::strerror(errno);
            return false;
        }
    }
    // Removals wait until every rename has succeeded; their errors are ignored, so a name already
    // gone is no failure.
    for (const std::string& removal : files.removals)
        std::filesystem::remove(PathOf(removal), error);
    return true;
}

void DiscardReplaced(const ReplacedFiles& files) {
    if (files.folder.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(PathOf(files.folder), error);
}
