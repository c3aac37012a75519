// Colours for codes: a qualitative palette in which neighbouring codes differ clearly and a
// code always gets the same colour.
#pragma once

#include <cstdint>

struct Colour {
    unsigned char red, green, blue, alpha;
};

// The colour of `code`: code 0 (no shape, the raster's nodata) is fully transparent; codes
// 1 to 20 take Kelly's colours of maximum contrast (without white and black), and later
// rounds the same colours lighter and darker in turn.
Colour ColourOfCode(std::int64_t code);
