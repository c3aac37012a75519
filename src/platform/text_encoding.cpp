#include "platform/text_encoding.h"

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#include <memory>
#endif

namespace {

constexpr unsigned kUtf8CodePage = 65001;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes at the start of `bytes` form one unit: a well-formed UTF-8 sequence
// (`wellFormed` true), or else the longest start of one, at least a byte, which becomes one
// U+FFFD (Unicode's "maximal subpart" practice, as Python and browsers replace).
size_t Utf8Unit(std::string_view bytes, bool& wellFormed) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    wellFormed = false;
    if (lead < 0x80) {
        wellFormed = true;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return i;
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (next < (i == 1 ? low : 0x80u) || next > (i == 1 ? high : 0xBFu)) return i;
    }
    wellFormed = true;
    return length;
}

// UTF-8 needs no converter: well-formed sequences are kept, the rest replaced.
void AppendCheckedUtf8(std::string_view bytes, std::string& utf8) {
    while (!bytes.empty()) {
        bool wellFormed = false;
        const size_t length = Utf8Unit(bytes, wellFormed);
        if (wellFormed) {
            utf8.append(bytes.data(), length);
        } else {
            utf8 += kReplacement;
        }
        bytes.remove_prefix(length);
    }
}

#ifdef _WIN32
bool AppendConverted(unsigned codePage, std::string_view bytes, std::string& utf8) {
    if (bytes.empty()) return true;
    const auto size = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS, bytes the code page leaves undefined become U+FFFD or
    // their own code points, as Windows' tables say.
    const int wideLength = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wideLength);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    const size_t start = utf8.size();
    utf8.resize(start + static_cast<size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data() + start, length, nullptr,
                        nullptr);
    return true;
}

bool CanConvert(unsigned codePage) { return IsValidCodePage(codePage) != 0; }
#else
// iconv's name for a Windows code page number.
std::string IconvName(unsigned codePage) {
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage == 20866) return "KOI8-R";
    if (codePage == 21866) return "KOI8-U";
    if (codePage == 10000) return "MACINTOSH";
    if (codePage == 10029) return "MAC-CENTRALEUROPE";  // glibc knows no CP10029
    if (codePage == 20932) return "EUC-JP";
    return "CP" + std::to_string(codePage);
}

// iconv_open's failure value is (iconv_t)-1, as POSIX defines it.
bool Opened(iconv_t handle) {
    return handle != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
}

struct IconvCloser {
    void operator()(void* handle) const noexcept { iconv_close(handle); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter OpenConverter(unsigned codePage) {
    iconv_t handle = iconv_open("UTF-8", IconvName(codePage).c_str());
    return Converter(Opened(handle) ? handle : nullptr);
}

bool AppendConverted(unsigned codePage, std::string_view bytes, std::string& utf8) {
    const Converter converter = OpenConverter(codePage);
    if (!converter) return false;
    std::string input(bytes);  // iconv takes its input through a pointer to non-const
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<size_t>(out - buffer));
        if (result != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A byte the code page does not define, or a sequence cut short: replace one byte.
        utf8 += kReplacement;
        ++in;
        --inLeft;
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

bool CanConvert(unsigned codePage) { return OpenConverter(codePage) != nullptr; }
#endif

}  // namespace

bool CanConvertCodePage(unsigned codePage) {
    return codePage == kUtf8CodePage || CanConvert(codePage);
}

bool AppendAsUtf8(unsigned codePage, std::string_view bytes, std::string& utf8) {
    if (codePage == kUtf8CodePage) {
        AppendCheckedUtf8(bytes, utf8);
        return true;
    }
    return AppendConverted(codePage, bytes, utf8);
}

bool IsUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        bool wellFormed = false;
        bytes.remove_prefix(Utf8Unit(bytes, wellFormed));
        if (!wellFormed) return false;
    }
    return true;
}
