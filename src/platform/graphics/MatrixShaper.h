#pragma once
// The common case of colour management on its own fast path: an RGB picture whose profile
// and the display's are both plain matrix/tone-curve profiles (Display P3, Adobe RGB,
// sRGB). Such a conversion is a tone curve per channel, a 3 × 3 matrix and the display's
// curves inverted; as tables and a float matrix it runs several times faster than
// LittleCMS's general 8-bit path, which costs about as much as decoding a photo. Anything
// else (lookup-table profiles, a black point that compensation would move) stays with
// LittleCMS.
#include <lcms2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class TMatrixShaper {
public:
    // Null when the pair is not a plain matrix/tone-curve pair, or when its results stray
    // more than 1 from `reference`'s, LittleCMS's transform of the pair for pixels of
    // `stride` bytes (3: BGR, 4: BGRA).
    static std::unique_ptr<TMatrixShaper> For(cmsHPROFILE in, cmsHPROFILE out, cmsHTRANSFORM reference, int stride);
    // BGR (stride 3) or BGRA (stride 4, alpha kept) pixels; `in` may be `out`.
    void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int stride) const;

private:
    static constexpr int kOutSteps = 1 << 14;  // linear light to 8 bits: fine enough for ±1
    std::array<std::array<float, 256>, 3> linear_{};      // per input channel (R, G, B)
    float matrix_[3][3] = {};                              // input linear RGB to output's
    std::array<std::array<std::uint8_t, kOutSteps + 1>, 3> encode_{};  // per output channel
};
