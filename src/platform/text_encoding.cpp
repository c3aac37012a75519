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

#ifndef _WIN32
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
#endif

}  // namespace

// UTF-8 needs no system converter; another code page has iconv's, opened once, on POSIX
// systems. Windows converts by the code page's number alone.
struct Utf8Converter {
    unsigned codePage;
#ifdef _WIN32
    std::wstring wide;  // each text in UTF-16 on its way, kept from one text to the next
#else
    iconv_t handle;     // when the code page is not UTF-8
    std::string input;  // iconv takes its input through a pointer to non-const
#endif
};

void Utf8ConverterCloser::operator()(Utf8Converter* converter) const noexcept {
#ifndef _WIN32
    // UTF-8's converter has no iconv handle, and one whose open failed has none either.
    if (converter->codePage != kUtf8CodePage && Opened(converter->handle)) {
        iconv_close(converter->handle);
    }
#endif
    delete converter;
}

Utf8ConverterPtr OpenUtf8Converter(unsigned codePage) {
    Utf8ConverterPtr converter(new Utf8Converter());
    converter->codePage = codePage;
    if (codePage == kUtf8CodePage) return converter;
#ifdef _WIN32
    if (IsValidCodePage(codePage) == 0) return nullptr;
#else
    converter->handle = iconv_open("UTF-8", IconvName(codePage).c_str());
    if (!Opened(converter->handle)) return nullptr;
#endif
    return converter;
}

namespace {

#ifdef _WIN32
void AppendConverted(Utf8Converter& converter, std::string_view bytes, std::string& utf8) {
    if (bytes.empty()) return;
    const unsigned codePage = converter.codePage;
    const auto size = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS, bytes the code page leaves undefined become U+FFFD or
    // their own code points, as Windows' tables say.
    const int wideLength = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    // The text then keeps its well-formed UTF-8, as a code page that cannot be read does.
    if (wideLength <= 0) return AppendCheckedUtf8(bytes, utf8);
    std::wstring& wide = converter.wide;
    wide.assign(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wideLength);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return AppendCheckedUtf8(bytes, utf8);
    const size_t start = utf8.size();
    utf8.resize(start + static_cast<size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data() + start, length, nullptr,
                        nullptr);
}
#else
void AppendConverted(Utf8Converter& converter, std::string_view bytes, std::string& utf8) {
    // The text before may have left the converter in a shift state, or cut short.
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    converter.input.assign(bytes.data(), bytes.size());
    char* in = converter.input.data();
    size_t inLeft = converter.input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter.handle, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<size_t>(out - buffer));
        if (result != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A byte the code page does not define, or a sequence cut short: replace one byte.
        utf8 += kReplacement;
        ++in;
        --inLeft;
        iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    }
}
#endif

}  // namespace

bool CanConvertCodePage(unsigned codePage) { return OpenUtf8Converter(codePage) != nullptr; }

void AppendAsUtf8(Utf8Converter& converter, std::string_view bytes, std::string& utf8) {
    if (converter.codePage == kUtf8CodePage) {
        AppendCheckedUtf8(bytes, utf8);
    } else {
        AppendConverted(converter, bytes, utf8);
    }
}

bool AppendAsUtf8(unsigned codePage, std::string_view bytes, std::string& utf8) {
    const Utf8ConverterPtr converter = OpenUtf8Converter(codePage);
    if (!converter) return false;
    AppendAsUtf8(*converter, bytes, utf8);
    return true;
}

bool IsUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        bool wellFormed = false;
        bytes.remove_prefix(Utf8Unit(bytes, wellFormed));
        if (!wellFormed) return false;
    }
    return true;
}
