// Letter case of ASCII letters only, the same under every locale: file extensions, field
// names and encoding names are compared so, while the C library's tolower and toupper follow
// the C locale and would fold a byte of a single-byte code page in some.
#pragma once

#include <string>

// The text with A to Z as a to z (AsciiLowerCase) or a to z as A to Z (AsciiUpperCase);
// every other byte, UTF-8 sequences included, stays as it is.
std::string AsciiLowerCase(std::string text);
std::string AsciiUpperCase(std::string text);
