// Converts text from a code page to UTF-8 through the system's converter: iconv on Linux,
// MultiByteToWideChar on Windows. Code pages are named by their Windows numbers (1252,
// 850, 28591 for ISO-8859-1, 65001 for UTF-8), the form dBASE declarations map to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// True when the system can convert from `codePage`.
bool CanConvertCodePage(unsigned codePage);

// A converter from one code page to UTF-8, opened once for many texts: opening iconv's
// takes far longer than converting a short value with it.
struct Utf8Converter;
struct Utf8ConverterCloser {
    void operator()(Utf8Converter* converter) const noexcept;
};
using Utf8ConverterPtr = std::unique_ptr<Utf8Converter, Utf8ConverterCloser>;

// The converter from `codePage`, or null when the system cannot convert from it.
Utf8ConverterPtr OpenUtf8Converter(unsigned codePage);

// Appends `bytes`, read in the converter's code page, to `utf8` in UTF-8; each text starts
// in the code page's initial state, whatever came before. A byte sequence the code page
// does not define becomes U+FFFD.
void AppendAsUtf8(Utf8Converter& converter, std::string_view bytes, std::string& utf8);

// The same for one text: a converter opened for it alone. False when the code page cannot
// be converted at all.
bool AppendAsUtf8(unsigned codePage, std::string_view bytes, std::string& utf8);

// True when `bytes` is well-formed UTF-8.
bool IsUtf8(std::string_view bytes);
