#include "legend/palette.h"

namespace {

// Kelly's 22 colours of maximum contrast, without white and black, starting from those
// most easily told apart.
constexpr Colour kKelly[] = {
    {0xF3, 0xC3, 0x00, 255}, {0x87, 0x56, 0x92, 255}, {0xF3, 0x84, 0x00, 255},
    {0xA1, 0xCA, 0xF1, 255}, {0xBE, 0x00, 0x32, 255}, {0xC2, 0xB2, 0x80, 255},
    {0x84, 0x84, 0x82, 255}, {0x00, 0x88, 0x56, 255}, {0xE6, 0x8F, 0xAC, 255},
    {0x00, 0x67, 0xA5, 255}, {0xF9, 0x93, 0x79, 255}, {0x60, 0x4E, 0x97, 255},
    {0xF6, 0xA6, 0x00, 255}, {0xB3, 0x44, 0x6C, 255}, {0xDC, 0xD3, 0x00, 255},
    {0x88, 0x2D, 0x17, 255}, {0x8D, 0xB6, 0x00, 255}, {0x65, 0x45, 0x22, 255},
    {0xE2, 0x58, 0x22, 255}, {0x2B, 0x3D, 0x26, 255}};
constexpr std::int64_t kColourCount = sizeof kKelly / sizeof kKelly[0];

// Moves `channel` toward white (a positive share, in percent) or black (a negative one).
unsigned char Shade(unsigned char channel, int share) {
    const int target = share > 0 ? 255 : 0;
    const int magnitude = share > 0 ? share : -share;
    return static_cast<unsigned char>(channel + (target - channel) * magnitude / 100);
}

}  // namespace

Colour ColourOfCode(std::int64_t code) {
    if (code <= 0) return {0, 0, 0, 0};
    const std::int64_t round = (code - 1) / kColourCount;
    Colour colour = kKelly[(code - 1) % kColourCount];
    if (round == 0) return colour;
    // Rounds 1, 2, 3, 4, ... : 35 % lighter, 35 % darker, 60 % lighter, 60 % darker, then again.
    const int step = static_cast<int>((round - 1) % 4);
    const int share = (step < 2 ? 35 : 60) * (step % 2 == 0 ? 1 : -1);
    colour.red = Shade(colour.red, share);
    colour.green = Shade(colour.green, share);
    colour.blue = Shade(colour.blue, share);
    return colour;
}
