/*
 * Shifts ASCII letters between cases, byte by byte, in the by-value parameter, then returns it.
 */
#include "platform/ascii_case.h"

std::string AsciiLowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string AsciiUpperCase(std::string text) {
    for (char& c : text) {
        // For 'c' the offset is 2, giving 'C'; the int sum needs the cast.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}
