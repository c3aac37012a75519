// Tables for the unit tests, written byte by byte, so that a test names every byte its
// fixture holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A dBASE III table of one text field V, 5 wide, written byte by byte: the header (32
// bytes), the field's descriptor at 32 (its width at 48), the terminator at 64, then one
// record of 6 bytes per value.
inline std::string OneTextFieldTable(const std::vector<std::string>& values) {
    std::string bytes(32, '\0');
    bytes[0] = 0x03;
    const auto count = static_cast<std::uint32_t>(values.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i) & 0xFF);
    bytes[8] = 65;  // header length
    bytes[10] = 6;  // record length
    std::string descriptor(32, '\0');
    descriptor[0] = 'V';
    descriptor[11] = 'C';
    descriptor[16] = 5;
    bytes += descriptor + "\r";
    for (const std::string& value : values)
        bytes += " " + value + std::string(5 - value.size(), ' ');
    return bytes + "\x1a";
}
