#include "target_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Every file a target may consist of. The table library writes the table and its code
// page; the shapefile's files are copied from the source; a memo file (.dbt, .fpt) may be
// written beside the staged table too, and travels with the rest.
constexpr const char* kSetExtensions[] = {".cpg", ".shp", ".shx", ".prj", ".qix",
                                          ".sbn", ".sbx", ".dbt", ".fpt", ".dbf"};
// The files of a shapefile besides its table, as copied from a source that has a .shp.
constexpr const char* kShapefileExtensions[] = {".shp", ".shx", ".prj", ".qix", ".sbn", ".sbx"};
// Files beside the source that the target must never replace, besides its table and .cpg.
constexpr const char* kSourceCompanionExtensions[] = {".shp", ".shx", ".prj", ".qix",
                                                      ".sbn", ".sbx", ".dbt", ".fpt"};
// No dot: the library would take what follows one for the extension.
constexpr const char* kStagedStem = "/target";

constexpr size_t kCopyBlock = size_t{1} << 20;

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The spelling of base + extension that exists, lower case first, as the library and
// shapefile readers look for them; empty when neither does.
std::string ExistingCompanion(const std::string& base, const char* extension) {
    std::string lower = base + extension;
    std::error_code error;
    if (fs::exists(lower, error)) return lower;
    std::string upper = lower;
    for (size_t i = base.size(); i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    return fs::exists(upper, error) ? upper : std::string();
}

std::string Reason(int error) { return std::strerror(error); }

bool WriteAll(int file, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = ::write(file, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

// Copies `from` to the new file `to`, created as the library creates the table (read and
// write for all, less the umask). Returns 0, or the error number of the failed call.
int CopyFile(const std::string& from, const std::string& to) {
    const int input = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return errno;
    const int output = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (output < 0) {
        const int openError = errno;
        ::close(input);
        return openError;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
    int error = block ? 0 : ENOMEM;
    while (error == 0) {
        const ssize_t read = ::read(input, block.get(), kCopyBlock);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) error = errno;
        if (read <= 0) break;
        if (!WriteAll(output, block.get(), static_cast<size_t>(read))) error = errno ? errno : EIO;
    }
    ::close(input);
    if (::close(output) != 0 && error == 0) error = errno;
    return error;
}

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

}  // namespace

std::string TableBaseName(const std::string& name) {
    for (size_t i = name.size(); i-- > 1;) {
        if (name[i] == '/' || name[i] == '\\') break;
        if (name[i] == '.') return name.substr(0, i);
    }
    return name;
}

std::string SourceTableFile(const std::string& name) {
    const std::string base = TableBaseName(name);
    const std::string existing = ExistingCompanion(base, ".dbf");
    return existing.empty() ? base + ".dbf" : existing;
}

std::string StagedPath(const StagedTarget& staged, const char* extension) {
    return staged.folder + kStagedStem + extension;
}

std::string FinalTablePath(const StagedTarget& staged) { return staged.finalBase + ".dbf"; }

bool StageTarget(const std::string& targetName, StagedTarget& staged, std::string& problem) {
    staged.finalBase = TableBaseName(targetName);
    std::string parent = fs::path(staged.finalBase).parent_path().string();
    if (parent.empty()) parent = ".";
    // mkdtemp makes a folder of a new name, mode 700: no other user can place a file or a
    // link under the names the library then opens.
    std::string pattern = parent + "/.strenum-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        problem = "cannot create " + FinalTablePath(staged) + ": " + Reason(errno);
        return false;
    }
    staged.folder = pattern;
    return true;
}

bool TargetReplacesSourceCompanion(const std::string& sourceName, const std::string& targetName) {
    const std::string sourceBase = TableBaseName(sourceName);
    const std::string targetBase = TableBaseName(targetName);
    for (const char* extension : kSourceCompanionExtensions) {
        const std::string read = ExistingCompanion(sourceBase, extension);
        std::error_code error;  // a file that does not exist is no one's
        if (!read.empty() && fs::equivalent(read, targetBase + extension, error)) return true;
    }
    return false;
}

bool CopyShapefileCompanions(const std::string& sourceName, const StagedTarget& staged,
                             std::string& problem) {
    const std::string sourceBase = TableBaseName(sourceName);
    if (ExistingCompanion(sourceBase, ".shp").empty()) return true;  // a table on its own
    for (const char* extension : kShapefileExtensions) {
        const std::string from = ExistingCompanion(sourceBase, extension);
        if (from.empty()) continue;
        const int error = CopyFile(from, StagedPath(staged, extension));
        if (error != 0) {
            problem = "cannot copy " + from + " to " + staged.finalBase + extension + ": " +
                      Reason(error);
            return false;
        }
    }
    return true;
}

bool CommitTarget(const StagedTarget& staged, std::string& problem) {
    const bool shapefile = Exists(StagedPath(staged, ".shp"));
    for (const char* extension : kSetExtensions) {
        const std::string finalName = staged.finalBase + extension;
        if (IsDirectory(finalName)) {
            problem = "cannot replace " + finalName + ": " + Reason(EISDIR);
            return false;
        }
    }
    // Old files that would pair with the new ones: another shapefile's companions, and a
    // code page the new table does not declare.
    for (const char* extension : kShapefileExtensions) {
        if (shapefile && !Exists(StagedPath(staged, extension))) {
            ::unlink((staged.finalBase + extension).c_str());
        }
    }
    if (!Exists(StagedPath(staged, ".cpg"))) ::unlink((staged.finalBase + ".cpg").c_str());
    // The table goes last: it is what readers open first.
    for (const char* extension : kSetExtensions) {
        const std::string from = StagedPath(staged, extension);
        if (!Exists(from)) continue;
        const std::string to = staged.finalBase + extension;
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            const std::string reason = Reason(errno);
            problem = "cannot rename " + from;
            problem.append(" to ").append(to).append(": ").append(reason);
            return false;
        }
    }
    ::rmdir(staged.folder.c_str());
    return true;
}

void DiscardTarget(const StagedTarget& staged) {
    if (staged.folder.empty()) return;
    std::error_code error;
    fs::remove_all(staged.folder, error);
}
