#include "platform/system_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "platform/ascii_case.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>
#endif

#ifdef _WIN32
namespace {
// The Windows error code of the last failed call, 0 when errno tells the reason.
unsigned long lastSystemError = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace
#endif

std::string ReasonOfError(int error) { return std::strerror(error); }

#ifdef _WIN32
namespace {

// Sets errno, as the C library's calls do when they fail.
bool FailWith(int error) {
    lastSystemError = 0;
    errno = error;
    return false;
}

// Empty when the text cannot be converted (a lone surrogate half, no memory).
std::wstring Utf16(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
    wide.pop_back();  // the terminator, which the string keeps itself
    return wide;
}

std::string Utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

}  // namespace

std::FILE* OpenNamedFile(const char* name, const char* access) {
    try {
        const std::wstring wideName = Utf16(name);
        const std::wstring wideAccess = Utf16(access);
        if (wideName.empty() || wideAccess.empty()) return nullptr;
        return _wfopen(wideName.c_str(), wideAccess.c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool SeekFile(std::FILE* file, std::uint64_t offset) {
    return offset <= INT64_MAX && _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool FindFileEnd(std::FILE* file, std::uint64_t& end) {
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const __int64 offset = _ftelli64(file);
    end = static_cast<std::uint64_t>(offset);
    return offset >= 0;
}

std::filesystem::path PathOf(const std::string& name) { return std::filesystem::u8path(name); }

bool MakePrivateFolder(std::string& pattern) {
    // Windows has no mkdtemp: draw names until one is new.
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kDrawn = 6;
    if (pattern.size() < kDrawn) return FailWith(EINVAL);
    std::random_device entropy;
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = pattern.size() - kDrawn; i < pattern.size(); ++i) {
            pattern[i] = kLetters[letter(entropy)];
        }
        const std::wstring wide = Utf16(pattern.c_str());
        if (wide.empty()) return FailWith(EINVAL);
        if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND) return FailWith(ENOENT);
        if (error != ERROR_ALREADY_EXISTS) return FailWith(EACCES);
    }
    return FailWith(EEXIST);
}

namespace {

// Notes the Windows error of the call that just failed, for FailureReason.
bool FailWithSystemError() {
    lastSystemError = GetLastError();
    errno = lastSystemError == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

// The words for the Windows errors a user can do something about; the number for others.
struct SystemErrorText {
    DWORD code;
    const char* text;
};
constexpr SystemErrorText kSystemErrorTexts[] = {
    {ERROR_SHARING_VIOLATION, "in use by another program"},
    {ERROR_LOCK_VIOLATION, "in use by another program"},
    {ERROR_USER_MAPPED_FILE, "in use by another program"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_WRITE_PROTECT, "the disk is write-protected"},
    {ERROR_NOT_SAME_DEVICE, "on another drive"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_DIRECTORY, "Not a directory"},
    {ERROR_INVALID_NAME, "not a valid file name"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_NOT_READY, "the drive is not ready"},
    {ERROR_NETWORK_ACCESS_DENIED, "Permission denied"},
    {ERROR_BAD_NETPATH, "the network path cannot be reached"},
    {ERROR_NOT_SUPPORTED, "not supported by this file system"},
    {ERROR_INVALID_FUNCTION, "not supported by this file system"},
};

// True when another program holds the file open without letting it be deleted or renamed.
bool IsInUse(const std::wstring& name) {
    const HANDLE handle =
        CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::string FailureReason() {
    if (lastSystemError == 0) return ReasonOfError(errno);
    for (const SystemErrorText& known : kSystemErrorTexts) {
        if (known.code == lastSystemError) return known.text;
    }
    return "Windows error " + std::to_string(lastSystemError);
}

bool ReplaceNamedFile(const std::string& from, const std::string& to) {
    // rename() on Windows refuses to replace an existing file.
    lastSystemError = 0;
    const std::wstring wideFrom = Utf16(from.c_str());
    const std::wstring wideTo = Utf16(to.c_str());
    if (wideFrom.empty() || wideTo.empty()) return FailWith(EINVAL);
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    FailWithSystemError();
    // A file another program holds open may be refused as access denied (Wine does so);
    // an open that shares everything tells whether the file is in use.
    if (lastSystemError == ERROR_ACCESS_DENIED && IsInUse(wideTo)) {
        lastSystemError = ERROR_SHARING_VIOLATION;
    }
    return false;
}

bool LinkNamedFile(const std::string& existing, const std::string& name) {
    lastSystemError = 0;
    const std::wstring wideExisting = Utf16(existing.c_str());
    const std::wstring wideName = Utf16(name.c_str());
    if (wideExisting.empty() || wideName.empty()) return FailWith(EINVAL);
    return CreateHardLinkW(wideName.c_str(), wideExisting.c_str(), nullptr) ||
           FailWithSystemError();
}

bool RemoveNamedFile(const std::string& name) {
    lastSystemError = 0;
    const std::wstring wide = Utf16(name.c_str());
    if (wide.empty()) return FailWith(EINVAL);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    return DeleteFileW(wide.c_str()) || FailWithSystemError();
}

bool RemoveFolder(const std::string& name) {
    lastSystemError = 0;
    const std::wstring wide = Utf16(name.c_str());
    if (wide.empty()) return FailWith(EINVAL);
    return RemoveDirectoryW(wide.c_str()) || FailWithSystemError();
}

bool SyncNamedFile(const std::string& name) {
    lastSystemError = 0;
    const std::wstring wide = Utf16(name.c_str());
    if (wide.empty()) return FailWith(EINVAL);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailWithSystemError();
    const bool flushed = FlushFileBuffers(handle) != 0 || FailWithSystemError();
    CloseHandle(handle);
    return flushed;
}

bool SyncFolder(const std::string& /*name*/) { return true; }

bool AccessOfNamedFile(const std::string& name, FileAccess& access) {
    const std::wstring wide = Utf16(name.c_str());
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    access = {readOnly ? 0444U : 0666U, 0, 0, !readOnly};
    return true;
}

void KeepAccess(const std::string& /*name*/, const FileAccess& /*access*/) {}

bool IsNamedFileInUse(const std::string& name) {
    const std::wstring wide = Utf16(name.c_str());
    if (wide.empty() || !IsInUse(wide)) return false;
    lastSystemError = ERROR_SHARING_VIOLATION;
    return true;
}

bool MayWriteNamedFile(const std::string& /*name*/) { return true; }

void HideFolder(const std::string& name) {
    const std::wstring wide = Utf16(name.c_str());
    const DWORD attributes =
        wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
}

std::intptr_t LockFolder(const std::string& folder, const std::function<void()>& onLongWait) {
    // A lock file that no other program may open while this run holds it, removed when
    // the run ends however it ends.
    const std::wstring wide = Utf16((folder + "/.strenum-lock").c_str());
    if (wide.empty()) {
        FailWith(EINVAL);
        return -1;
    }
    // Another run holding the lock file shows as a sharing violation: that wait ends when
    // the run does. Access denied is also what the lock file of a run that just ended gives
    // while it is going away, for a moment; but a folder this user may not create files in,
    // or a folder or read-only file under the lock file's name, give it for ever: after
    // kDeniedWaitMs of denials in a row, the run stops with the reason.
    constexpr DWORD kPauseMs = 20;
    constexpr DWORD kDeniedWaitMs = 2000;
    constexpr DWORD kNoticeAfterMs = 1000;  // a wait that long is said, once
    DWORD deniedMs = 0;
    DWORD heldMs = 0;
    for (;;) {
        const HANDLE handle =
            CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(handle);
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
            FailWith(ENOENT);
            return -1;
        }
        deniedMs = error == ERROR_ACCESS_DENIED ? deniedMs + kPauseMs : 0;
        if (error == ERROR_SHARING_VIOLATION) {
            heldMs += kPauseMs;
            if (heldMs == kNoticeAfterMs && onLongWait) onLongWait();
        }
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            deniedMs > kDeniedWaitMs) {
            FailWithSystemError();
            return -1;
        }
        Sleep(kPauseMs);
    }
}

void UnlockFolder(std::intptr_t lock) {
    if (lock != -1 && lock != kFolderWithoutLocks) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

bool LocalTime(std::time_t moment, std::tm& local) { return localtime_s(&local, &moment) == 0; }

namespace {

// The C runtime's stat gives every file the inode 0 here; the handle knows the file.
bool IdentityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    identity = {information.dwVolumeSerialNumber,
                (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return true;
}

}  // namespace

bool IdentityOfOpenFile(std::FILE* file, FileIdentity& identity) {
    return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), identity);
}

bool IdentityOfNamedFile(const std::string& name, FileIdentity& identity) {
    const std::wstring wide = Utf16(name.c_str());
    if (wide.empty()) return false;
    // Backup semantics let a folder be opened too; no access is asked, only its identity.
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = IdentityOfHandle(handle, identity);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return known;
}

std::vector<std::string> Utf8Arguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) arguments.push_back(Utf8(argv[index]));
    return arguments;
}

#else

std::FILE* OpenNamedFile(const char* name, const char* access) {
    std::FILE* file = std::fopen(name, access);
    // A folder opens for reading here and then reads as nothing (Windows refuses to open
    // one): refused as well, so that the library goes on to the name's upper-case spelling,
    // and a message gives the reason.
    struct stat status {};
    if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool SeekFile(std::FILE* file, std::uint64_t offset) {
    return offset <= LONG_MAX && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

bool FindFileEnd(std::FILE* file, std::uint64_t& end) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long offset = std::ftell(file);
    end = static_cast<std::uint64_t>(offset);
    return offset >= 0;
}

// Names are bytes to the file system here; u8path leaves them as they are.
std::filesystem::path PathOf(const std::string& name) { return name; }

bool MakePrivateFolder(std::string& pattern) { return ::mkdtemp(pattern.data()) != nullptr; }

std::string FailureReason() { return ReasonOfError(errno); }

bool ReplaceNamedFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool LinkNamedFile(const std::string& existing, const std::string& name) {
    return ::link(existing.c_str(), name.c_str()) == 0;
}

bool RemoveNamedFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool RemoveFolder(const std::string& name) { return ::rmdir(name.c_str()) == 0; }

namespace {

bool SyncOpened(const std::string& name, int flags) {
    const int descriptor = ::open(name.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = ::fsync(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return synced;
}

}  // namespace

bool SyncNamedFile(const std::string& name) { return SyncOpened(name, O_RDONLY); }

bool SyncFolder(const std::string& name) { return SyncOpened(name, O_RDONLY | O_DIRECTORY); }

bool AccessOfNamedFile(const std::string& name, FileAccess& access) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) return false;
    access = {static_cast<std::uint32_t>(status.st_mode & 07777), status.st_uid, status.st_gid,
              (status.st_mode & S_IWUSR) != 0};
    return true;
}

void KeepAccess(const std::string& name, const FileAccess& access) {
    const auto owner = static_cast<uid_t>(access.owner);
    const auto group = static_cast<gid_t>(access.group);
    // The owner first: a change of owner may clear the set-id bits that chmod then sets.
    if (::chown(name.c_str(), owner, group) != 0 &&
        ::chown(name.c_str(), static_cast<uid_t>(-1), group) != 0) {
        // Not this user's group: the file keeps the user's own, as any new file would.
    }
    (void)::chmod(name.c_str(), static_cast<mode_t>(access.mode & 0777));
}

bool MayWriteNamedFile(const std::string& name) {
    return ::access(name.c_str(), W_OK) == 0 || errno == ENOENT;
}

void HideFolder(const std::string& /*name*/) {}

bool IsNamedFileInUse(const std::string& /*name*/) { return false; }

// What flock answers where the file system has no locks for a folder (EOPNOTSUPP, EINVAL),
// takes locks only on files open for writing (EBADF, as NFS does for its files) or has
// none to give (ENOLCK): refusing every run there would make the tool useless on it.
bool HasNoLocks(int error) {
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EINVAL;
}

// True when a descriptor of this process other than `folderDescriptor`, open on the same
// folder, holds the folder's lock: one the process inherited from a program that took the
// lock and then started it (flock(1) passes its descriptor on). The system tells which
// descriptor owns a lock in /proc/self/fdinfo; without /proc, none is found.
bool LockHeldByInheritedDescriptor(int folderDescriptor) {
    struct stat folder {};
    if (fstat(folderDescriptor, &folder) != 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir("/proc/self/fd"), ::closedir);
    if (!descriptors) return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == folderDescriptor ||
            number == ::dirfd(descriptors.get())) {
            continue;
        }
        struct stat status {};
        if (fstat(static_cast<int>(number), &status) != 0 || status.st_dev != folder.st_dev ||
            status.st_ino != folder.st_ino) {
            continue;
        }
        std::ifstream information("/proc/self/fdinfo/" + std::string(entry->d_name));
        for (std::string line; std::getline(information, line);) {
            // An exclusive lock only: under a shared one, other programs may hold it too.
            if (line.rfind("lock:", 0) == 0 && line.find(" FLOCK ") != std::string::npos &&
                line.find(" WRITE ") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// How often a run waiting for the lock asks again, and how long it waits before it says so.
constexpr long kLockPollNanoseconds = 5'000'000;
constexpr int kLockPollsBeforeNotice = 200;

std::intptr_t LockFolder(const std::string& folder, const std::function<void()>& onLongWait) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    int locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    const int error = errno;
    // The program that started this run holds the lock and waits for the run (flock FOLDER
    // strenum ...): waiting would never end, and going on would let every run it starts
    // under that one lock mix its files with the others'. The run is refused instead.
    if (locked != 0 && error == EWOULDBLOCK && LockHeldByInheritedDescriptor(descriptor)) {
        ::close(descriptor);
        errno = EDEADLK;
        return -1;
    }
    errno = error;
    // Asked again and again for a second, so that a short wait ends as soon as the lock is
    // free; then said once, and waited for in one call that returns when the lock is free.
    for (int poll = 0; locked != 0 && (errno == EWOULDBLOCK || errno == EINTR); ++poll) {
        if (poll == kLockPollsBeforeNotice) {
            if (onLongWait) onLongWait();
            do {
                locked = ::flock(descriptor, LOCK_EX);
            } while (locked != 0 && errno == EINTR);
            break;
        }
        const timespec pause{0, kLockPollNanoseconds};
        ::nanosleep(&pause, nullptr);
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
        const int failure = errno;
        ::close(descriptor);
        if (HasNoLocks(failure)) return kFolderWithoutLocks;
        errno = failure;
        return -1;
    }
    return descriptor;
}

void UnlockFolder(std::intptr_t lock) {
    if (lock >= 0) ::close(static_cast<int>(lock));
}

bool LocalTime(std::time_t moment, std::tm& local) {
    return localtime_r(&moment, &local) != nullptr;
}

bool IdentityOfOpenFile(std::FILE* file, FileIdentity& identity) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return false;
    identity = {static_cast<std::uint64_t>(status.st_dev),
                static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

bool IdentityOfNamedFile(const std::string& name, FileIdentity& identity) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) return false;
    identity = {static_cast<std::uint64_t>(status.st_dev),
                static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

#endif

namespace {

#ifndef _WIN32
// The name with each letter in upper case, as folders that ignore case compare names: exFAT,
// FAT's long names and NTFS fold É and é, Σ and σ, as well as E and e. UTF-8 is decoded; a
// byte that is not part of a valid sequence stays as it is (under a code of its own, above
// the characters'), and without the system's UTF-8 tables only ASCII letters are folded.
std::u32string UpperCaseLetters(const std::string& name) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::u32string folded;
    for (size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const size_t length = lead < 0x80         ? 1
                              : lead >> 5 == 0x6  ? 2
                              : lead >> 4 == 0xE  ? 3
                              : lead >> 3 == 0x1E ? 4
                                                  : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & (0x7F >> length);
        bool valid = length != 0 && i + length <= name.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = next >> 6 == 0x2;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            folded.push_back(0x110000 + lead);
            ++i;
            continue;
        }
        if (code >= 'a' && code <= 'z') {
            code = code - 'a' + 'A';
        } else if (utf8 != locale_t{} && code >= 0x80) {
            code = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(code), utf8));
        }
        folded.push_back(code);
        i += length;
    }
    return folded;
}
#endif

// True when the names differ at most in the case of their letters (only ASCII letters on
// Windows, where the file's identity tells the rest).
bool EqualInUpperCase(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return AsciiUpperCase(a) == AsciiUpperCase(b);
#else
    return UpperCaseLetters(a) == UpperCaseLetters(b);
#endif
}

}  // namespace

bool NameExists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(PathOf(name), error));
}

bool ReadWholeFile(const std::string& name, std::string& content, std::string& problem) {
    content.clear();
    // Windows refuses to open a folder for a reason of its own: the same words everywhere.
    const bool folder = IsFolder(name);
    std::FILE* file = folder ? nullptr : OpenNamedFile(name.c_str(), "rb");
    bool complete = file != nullptr;
    std::string reason = folder ? ReasonOfError(EISDIR) : complete ? "" : FailureReason();
    try {
        // Sized once: a string that doubles as it grows would need three times the file.
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(PathOf(name), error);
        if (complete && !error && size < content.max_size()) {
            content.reserve(static_cast<size_t>(size));
        }
        char buffer[65536];
        size_t got = 0;
        while (complete && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            content.append(buffer, got);
        }
        if (complete && std::ferror(file) != 0) {
            complete = false;
            reason = FailureReason();
        }
        if (!complete) problem = "cannot read " + name + (reason.empty() ? "" : ": " + reason);
    } catch (const std::bad_alloc&) {
        complete = false;
        problem = "out of memory while reading " + name;
    }
    if (file != nullptr) std::fclose(file);
    return complete;
}

bool IsSymbolicLink(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(PathOf(name), error));
}

bool IsFolder(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_directory(PathOf(name), error);
}

bool SpellingsOfOneName(const std::string& a, const std::string& b) {
    const std::filesystem::path pathA = PathOf(a);
    const std::filesystem::path pathB = PathOf(b);
    const std::string nameA = pathA.filename().u8string();
    const std::string nameB = pathB.filename().u8string();
    if (nameA == nameB) return true;
    if (!EqualInUpperCase(nameA, nameB)) return false;
#ifdef _WIN32
    return true;
#else
    // A folder that ignores case finds an existing name under a spelling it does not list;
    // one that heeds it finds only the names it lists. The kernel may still find a spelling
    // whose file was just removed under another one (FUSE keeps each spelling's entry for a
    // moment): that spelling is the other's name all the same, and a rename under it reaches
    // whatever file now has the name, such as a new one under the other spelling.
    const bool existsA = NameExists(a);
    const bool existsB = NameExists(b);
    if (!existsA && !existsB) return false;
    std::filesystem::path folder = pathA.parent_path();
    if (folder.empty()) folder = ".";
    bool listedA = false;
    bool listedB = false;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string listed = entry->path().filename().u8string();
        listedA = listedA || listed == nameA;
        listedB = listedB || listed == nameB;
    }
    return !error && ((existsA && !listedA) || (existsB && !listedB));
#endif
}

int CopyNamedFile(const std::string& from, const std::string& to, const FileIdentity* expected) {
    constexpr size_t kBlock = size_t{1} << 20;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(OpenNamedFile(from.c_str(), "rb"),
                                                                std::fclose);
    if (!input) return errno ? errno : EIO;
    FileIdentity opened{};
    if (expected != nullptr && !(IdentityOfOpenFile(input.get(), opened) && opened == *expected)) {
        return kOtherFileUnderName;
    }
    std::FILE* output = OpenNamedFile(to.c_str(), "wb");
    if (output == nullptr) return errno ? errno : EIO;
    const std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
    int error = block ? 0 : ENOMEM;
    while (error == 0) {
        const size_t read = std::fread(block.get(), 1, kBlock, input.get());
        if (read < kBlock && std::ferror(input.get())) error = errno ? errno : EIO;
        if (read == 0) break;
        if (std::fwrite(block.get(), 1, read, output) != read) error = errno ? errno : EIO;
    }
    if (std::fclose(output) != 0 && error == 0) error = errno ? errno : EIO;
    return error;
}
