#include "platform/system_files.h"

#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
namespace {

// Sets errno, as the C library's calls do when they fail.
bool FailWith(int error) {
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

bool ReplaceNamedFile(const std::string& from, const std::string& to) {
    // rename() on Windows refuses to replace an existing file.
    const std::wstring wideFrom = Utf16(from.c_str());
    const std::wstring wideTo = Utf16(to.c_str());
    if (wideFrom.empty() || wideTo.empty()) return FailWith(EINVAL);
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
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

std::FILE* OpenNamedFile(const char* name, const char* access) { return std::fopen(name, access); }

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

bool ReplaceNamedFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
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

int CopyNamedFile(const std::string& from, const std::string& to) {
    constexpr size_t kBlock = size_t{1} << 20;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(OpenNamedFile(from.c_str(), "rb"),
                                                                std::fclose);
    if (!input) return errno ? errno : EIO;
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
