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

// The ways to convert: plain C++ for any CPU; 64 pixels at a time with AVX-512 (the input
// curves as byte permutes, the output's as a cubic an octave of light), where the cubics
// meet the curves within a fifth of a code. (Eight at a time with AVX2 gathers measured no
// faster than plain C++.)
enum class TShaperPath { portable, avx512 };

class TMatrixShaper {
public:
    // Null when the pair is not a plain matrix/tone-curve pair, or when the results of a path
    // this CPU runs stray more than 1 from `reference`'s, LittleCMS's transform of the pair
    // for pixels of `stride` bytes (3: BGR, 4: BGRA); the AVX-512 path then steps aside.
    static std::unique_ptr<TMatrixShaper> For(cmsHPROFILE in, cmsHPROFILE out, cmsHTRANSFORM reference, int stride);
    // BGR (stride 3) or BGRA (stride 4, alpha kept) pixels; `in` may be `out`. By the fastest
    // path that runs.
    void Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int stride) const;
    // By `path`, which must run (the tests hold the paths against each other).
    void ConvertBy(TShaperPath path, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int stride) const;
    // Whether this CPU has `path`; and whether it runs for this pair (AVX-512 where the
    // cubics hold).
    static bool CpuHas(TShaperPath path);
    bool Runs(TShaperPath path) const;

private:
    // The output curves as tables by the light's float bits: its octave (2^-24 to 1, all below
    // as the first) and the top bits of its mantissa, fine as the curves are steep near black.
    static constexpr int kTableOctaves = 24, kTableBits = 9;
    static constexpr int kTableSize = (kTableOctaves << kTableBits) + 1;
    static constexpr int kTableFirst = (127 - kTableOctaves) << kTableBits;  // 2^-24's bits, shifted
    static constexpr int kCubics = 32;  // of the cubics: below 2^-30, an octave each up to 1, 1
    template <int Stride>
    void Portable(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const;
    bool FitCubics(cmsHPROFILE out, const float above[3][255]);

    std::array<std::array<float, 256>, 3> linear_{};  // per input channel (R, G, B)
    float matrix_[3][3] = {};                         // input linear RGB to the output's
    std::array<std::array<std::uint8_t, kTableSize>, 3> encode_{};  // per output channel
    // The AVX-512 path's tables: `linear_`'s bytes, each of the four a table of its own; and
    // per output channel the cubics' coefficients (constant first) by octave.
    std::uint8_t planes_[3][4][256] = {};
    float cubic_[3][4][kCubics] = {};
    bool cubicsHold_ = false;
};
