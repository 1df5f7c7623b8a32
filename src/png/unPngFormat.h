#pragma once
// The colour types of a PNG header, by name. Unscoped, so that the header's byte compares
// and switches with them directly.
#include <cstdint>

enum TPNGColorType : std::uint8_t {
    ctGrayscale = 0,
    ctRGB = 2,
    ctPalette = 3,
    ctGrayscaleAlpha = 4,
    ctRGBAlpha = 6,
};
