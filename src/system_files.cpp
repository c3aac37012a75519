/*
 * Gives the rest of the program one set of calls for opening, seeking and measuring C streams,
 * with two sets of bodies chosen at compile time by _WIN32. Failures come back as null or false.
 * Finding the end leaves the stream positioned there, so a caller has to seek again before reading
 * from elsewhere.
 */
#include "system_files.h"

#include <climits>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
namespace {

// Empty when the text cannot be converted (a lone surrogate half, no memory).
std::wstring Utf16(const char* text) {
    // With -1 the count includes the terminator: "ab" gives 3, and an empty text gives 1 and ends
    // up empty, just like a failed conversion.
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
        // An empty name or mode is refused here together with text that is not valid UTF-8.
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
    // A failed tell stores -1 converted to a huge unsigned value, so `end` means something only
    // when the result is true.
    end = static_cast<std::uint64_t>(offset);
    return offset >= 0;
}

std::filesystem::path PathOf(const std::string& name) { return std::filesystem::u8path(name); }

std::vector<std::string> Utf8Arguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> arguments;
    // An argument that fails to convert still takes its place as an empty string, keeping
    // positions equal to those in argv.
    for (int index = 0; index < argc; ++index) arguments.push_back(Utf8(argv[index]));
    return arguments;
}

#else

std::FILE* OpenNamedFile(const char* name, const char* access) { return std::fopen(name, access); }

bool SeekFile(std::FILE* file, std::uint64_t offset) {
    // The range test comes before the cast: with a 32-bit long, 3221225472 exceeds 2147483647 and
    // is refused instead of turning negative.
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

#endif
