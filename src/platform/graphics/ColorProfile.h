#pragma once
// Colour management of the readers: a picture's embedded ICC profile is converted to the
// display's profile (sRGB when the display names none) with LittleCMS, perceptual intent
// with black-point compensation. Readers build one conversion per picture and run it over
// rows as they decode them; a picture that needs none gets none and costs nothing.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/raster/raster.h"

// Process-wide; both are set once at start, before any picture is read.
// Off: every picture shows with its stored values (the default is on).
void SetColorManagement(bool on);
bool ColorManagement();
// The display's ICC profile; empty: sRGB. A profile LittleCMS refuses counts as sRGB.
void SetDisplayProfile(std::vector<unsigned char> icc);

// The layout of the pixels a reader hands in.
enum class TPixelLayout {
    bgr,           // 3 bytes: blue, green, red (a 24-bit bitmap's order)
    bgra,          // 4 bytes: blue, green, red, alpha (a 32-bit bitmap's order); alpha is kept
    grey,          // 1 byte
    cmyk,          // 4 bytes, 0 no ink
    invertedCmyk,  // 4 bytes, 255 no ink (as Adobe writes CMYK JPEGs)
};

class TColorConversion;
// The conversion from `icc` for pixels laid out as `layout`, or null when there is nothing
// to do: colour management off, no profile, an sRGB profile shown on an sRGB display, a
// profile LittleCMS refuses or whose colour space is not the pixels' one.
std::shared_ptr<const TColorConversion> MakeColorConversion(const unsigned char* icc, std::size_t size,
                                                            TPixelLayout layout);
// Converts `pixels` pixels into BGR (BGRA for bgra input). `in` and `outBgr` may be the
// same for bgr and bgra input. Safe to call from several threads at once.
void ConvertPixels(const TColorConversion& conversion, const unsigned char* in, unsigned char* outBgr,
                   std::size_t pixels);
// Converts a bitmap in place: the pixels of a 24-bit (bgr conversion) or 32-bit (bgra
// conversion) bitmap, the colour table of an indexed one (bgr conversion). Other
// combinations are left as they are.
void ConvertBitmap(gdi::HBITMAP bitmap, const TColorConversion& conversion);
// CMYK without a profile, as a plain ink model (no negative for Adobe's inverted form).
void CmykToBgr(const unsigned char* in, unsigned char* outBgr, std::size_t pixels, bool inverted);

// The ICC profile of a JPEG file, put together from its APP2 "ICC_PROFILE" segments in
// the order of their numbers; empty when there is none, or a segment is missing, doubled
// or numbered inconsistently.
std::vector<unsigned char> JpegIccProfile(const unsigned char* data, std::size_t size);
