// Converts text from a code page to UTF-8 through the system's converter: iconv on Linux,
// MultiByteToWideChar on Windows. Code pages are named by their Windows numbers (1252,
// 850, 28591 for ISO-8859-1, 65001 for UTF-8), the form dBASE declarations map to.
#pragma once

#include <string>
#include <string_view>

// True when the system can convert from `codePage`.
bool CanConvertCodePage(unsigned codePage);

// Appends `bytes`, read in `codePage`, to `utf8` in UTF-8. A byte sequence the code page
// does not define becomes U+FFFD. False when the code page cannot be converted at all.
bool AppendAsUtf8(unsigned codePage, std::string_view bytes, std::string& utf8);

// True when `bytes` is well-formed UTF-8.
bool IsUtf8(std::string_view bytes);
