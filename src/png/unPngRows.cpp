// Row filters and row unpackers: the decoder's inner loops.
#include "png/unPngRows.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace png_rows {

namespace {

// ---- Filters. r and p point at the row data (after the filter byte); n bytes each.

template <unsigned S>
void UnfilterSub(std::uint8_t* r, std::uint32_t n) {
    for (std::uint32_t i = S; i < n; ++i) r[i] = std::uint8_t(r[i] + r[i - S]);
}

void UnfilterUp(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = std::uint8_t(r[i] + p[i]);
}

template <unsigned S>
void UnfilterAverage(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    const std::uint32_t head = n < S ? n : S;
    for (std::uint32_t i = 0; i < head; ++i) r[i] = std::uint8_t(r[i] + (p[i] >> 1));
    for (std::uint32_t i = S; i < n; ++i) r[i] = std::uint8_t(r[i] + ((unsigned(p[i]) + r[i - S]) >> 1));
}

inline std::uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

template <unsigned S>
void UnfilterPaethScalar(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    // With no left neighbour the predictor is the byte above.
    const std::uint32_t head = n < S ? n : S;
    for (std::uint32_t i = 0; i < head; ++i) r[i] = std::uint8_t(r[i] + p[i]);
    for (std::uint32_t i = S; i < n; ++i) r[i] = std::uint8_t(r[i] + Paeth(r[i - S], p[i], p[i - S]));
}

#if defined(__SSE2__)
// Paeth on whole pixels of 3 or 4 bytes at once: the predictor for every channel of a
// pixel is chosen in 16-bit lanes, the chain from pixel to pixel stays sequential.
inline __m128i Load4(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Load3(const std::uint8_t* p) {
    std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Abs16(__m128i x) {
    const __m128i neg = _mm_sub_epi16(_mm_setzero_si128(), x);
    return _mm_max_epi16(x, neg);
}
inline __m128i PaethPixel(__m128i a, __m128i b, __m128i c) {
    // a, b, c: one pixel's bytes widened to 16-bit lanes.
    const __m128i pa = Abs16(_mm_sub_epi16(b, c));
    const __m128i pb = Abs16(_mm_sub_epi16(a, c));
    const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    // take a where pa <= pb and pa <= pc; else b where pb <= pc; else c
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

template <unsigned S>
void UnfilterPaethSimd(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    static_assert(S == 3 || S == 4);
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    std::uint32_t i = 0;
    // Whole pixels while a 4-byte load stays inside the row.
    for (; i + 4 <= n; i += S) {
        const __m128i b = _mm_unpacklo_epi8(Load4(p + i), zero);
        const __m128i x = _mm_unpacklo_epi8(Load4(r + i), zero);
        a = _mm_and_si128(_mm_add_epi16(x, PaethPixel(a, b, c)), _mm_set1_epi16(0xFF));
        c = b;
        const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        if constexpr (S == 4) {
            std::memcpy(r + i, &v, 4);
        } else {
            r[i] = std::uint8_t(v);
            r[i + 1] = std::uint8_t(v >> 8);
            r[i + 2] = std::uint8_t(v >> 16);
        }
    }
    if constexpr (S == 3) {
        if (i + 3 <= n) {
            const __m128i b = _mm_unpacklo_epi8(Load3(p + i), zero);
            const __m128i x = _mm_unpacklo_epi8(Load3(r + i), zero);
            a = _mm_and_si128(_mm_add_epi16(x, PaethPixel(a, b, c)), _mm_set1_epi16(0xFF));
            const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
            r[i] = std::uint8_t(v);
            r[i + 1] = std::uint8_t(v >> 8);
            r[i + 2] = std::uint8_t(v >> 16);
            i += 3;
        }
    }
    // A row that is not a whole number of pixels cannot occur for these strides; finish
    // any rest bytewise all the same.
    for (; i < n; ++i) {
        const int left = i >= S ? r[i - S] : 0;
        const int upLeft = i >= S ? p[i - S] : 0;
        r[i] = std::uint8_t(r[i] + Paeth(left, p[i], upLeft));
    }
}
#endif

template <unsigned S>
void UnfilterPaeth(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
#if defined(__SSE2__)
    if constexpr (S == 3 || S == 4) {
        UnfilterPaethSimd<S>(r, p, n);
        return;
    }
#endif
    UnfilterPaethScalar<S>(r, p, n);
}

template <unsigned S>
void UnfilterWithStride(int filter, std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    switch (filter) {
        case 1: UnfilterSub<S>(r, n); break;
        case 2: UnfilterUp(r, p, n); break;
        case 3: UnfilterAverage<S>(r, p, n); break;
        case 4: UnfilterPaeth<S>(r, p, n); break;
        default: break;  // None, and unknown filter types leave the row as stored
    }
}

// ---- Unpackers. G maps a colour sample through the gamma map when it has one.

template <bool kGamma>
inline std::uint8_t G(const std::uint8_t* gamma, std::uint8_t v) {
    if constexpr (kGamma)
        return gamma[v];
    else
        return v;
}

// A 2-bit sample widened to its nibble: grey repeats its two bits (5 * v), an index stays.
template <bool kPalette>
constexpr std::uint8_t Nibble(unsigned v) {
    return std::uint8_t(kPalette ? v : 5 * v);
}

// One source byte of four 2-bit samples as the two bytes it becomes.
template <bool kPalette>
constexpr std::array<std::array<std::uint8_t, 2>, 256> MakeTwoBitTable() {
    std::array<std::array<std::uint8_t, 2>, 256> t{};
    for (unsigned s = 0; s < 256; ++s) {
        t[s][0] = std::uint8_t((Nibble<kPalette>(s >> 6) << 4) | Nibble<kPalette>((s >> 4) & 3));
        t[s][1] = std::uint8_t((Nibble<kPalette>((s >> 2) & 3) << 4) | Nibble<kPalette>(s & 3));
    }
    return t;
}
constexpr auto kGray2Table = MakeTwoBitTable<false>();
constexpr auto kPalette2Table = MakeTwoBitTable<true>();

void UnpackRowPacked(const std::uint8_t* s, const RowTarget& t, std::uint32_t, std::uint32_t rowSize,
                     const std::uint8_t*) {
    std::memcpy(t.pixels, s, rowSize);
}

template <bool kPalette>
void UnpackRowTwoBit(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                     const std::uint8_t*) {
    const auto& table = kPalette ? kPalette2Table : kGray2Table;
    const std::uint32_t outBytes = (width + 1) / 2;
    std::uint8_t* d = t.pixels;
    std::uint32_t j = 0;
    for (; 2 * j + 2 <= outBytes; ++j) {
        d[2 * j] = table[s[j]][0];
        d[2 * j + 1] = table[s[j]][1];
    }
    if (2 * j < outBytes) d[2 * j] = table[s[j]][0];
}
void UnpackRowGray2(const std::uint8_t* s, const RowTarget& t, std::uint32_t w, std::uint32_t n,
                    const std::uint8_t* g) {
    UnpackRowTwoBit<false>(s, t, w, n, g);
}
void UnpackRowPalette2(const std::uint8_t* s, const RowTarget& t, std::uint32_t w, std::uint32_t n,
                       const std::uint8_t* g) {
    UnpackRowTwoBit<true>(s, t, w, n, g);
}

void UnpackRowIndex16(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                      const std::uint8_t*) {
    for (std::uint32_t x = 0; x < width; ++x, s += 2) {
        t.pixels[x] = s[0];
        t.lowBytes[x] = s[1];
    }
}

template <bool kGamma>
void UnpackRowRgb8(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                   const std::uint8_t* g) {
    std::uint8_t* d = t.pixels;
    for (std::uint32_t x = 0; x < width; ++x, s += 3, d += 3) {
        const std::uint8_t red = s[0], green = s[1], blue = s[2];
        d[0] = G<kGamma>(g, blue);
        d[1] = G<kGamma>(g, green);
        d[2] = G<kGamma>(g, red);
    }
}

template <bool kGamma>
void UnpackRowRgb16(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                    const std::uint8_t* g) {
    std::uint8_t* d = t.pixels;
    std::uint8_t* l = t.lowBytes;
    for (std::uint32_t x = 0; x < width; ++x, s += 6, d += 3, l += 3) {
        d[0] = G<kGamma>(g, s[4]);
        d[1] = G<kGamma>(g, s[2]);
        d[2] = G<kGamma>(g, s[0]);
        l[0] = G<kGamma>(g, s[5]);
        l[1] = G<kGamma>(g, s[3]);
        l[2] = G<kGamma>(g, s[1]);
    }
}

template <bool kGamma>
void UnpackRowRgba8(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                    const std::uint8_t* g) {
    std::uint8_t* d = t.pixels;
    std::uint8_t* a = t.alpha;
    for (std::uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
        const std::uint8_t red = s[0], green = s[1], blue = s[2];
        d[0] = G<kGamma>(g, blue);
        d[1] = G<kGamma>(g, green);
        d[2] = G<kGamma>(g, red);
        a[x] = s[3];
    }
}

template <bool kGamma>
void UnpackRowRgba16(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                     const std::uint8_t* g) {
    std::uint8_t* d = t.pixels;
    std::uint8_t* l = t.lowBytes;
    for (std::uint32_t x = 0; x < width; ++x, s += 8, d += 3, l += 3) {
        d[0] = G<kGamma>(g, s[4]);
        d[1] = G<kGamma>(g, s[2]);
        d[2] = G<kGamma>(g, s[0]);
        l[0] = G<kGamma>(g, s[5]);
        l[1] = G<kGamma>(g, s[3]);
        l[2] = G<kGamma>(g, s[1]);
        t.alpha[x] = s[6];
    }
}

void UnpackRowGrayAlpha8(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                         const std::uint8_t*) {
    for (std::uint32_t x = 0; x < width; ++x, s += 2) {
        t.pixels[x] = s[0];
        t.alpha[x] = s[1];
    }
}

void UnpackRowGrayAlpha16(const std::uint8_t* s, const RowTarget& t, std::uint32_t width, std::uint32_t,
                          const std::uint8_t*) {
    for (std::uint32_t x = 0; x < width; ++x, s += 4) {
        t.pixels[x] = s[0];
        t.lowBytes[x] = s[1];
        t.alpha[x] = s[2];
    }
}

// ---- Pass-row unpackers: pixel k goes to column firstColumn + k * columnStep.

template <unsigned D>
void UnpackPassRowPacked(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                         const std::uint8_t*) {
    const Adam7Pass& p = kAdam7[pass];
    constexpr unsigned kMask = (1u << D) - 1;
    constexpr unsigned kTop = 8 - D;  // bit position of a pixel at the start of a byte
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep) {
        const unsigned v = (s[(k * D) / 8] >> (kTop - (k * D) % 8)) & kMask;
        t.pixels[(D * x) / 8] = std::uint8_t(t.pixels[(D * x) / 8] | (v << (kTop - (D * x) % 8)));
    }
}

template <bool kPalette>
void UnpackPassRowTwoBit(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                         const std::uint8_t*) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep) {
        const unsigned v = (s[k / 4] >> (6 - 2 * (k % 4))) & 3;
        const unsigned nibble = Nibble<kPalette>(v);
        t.pixels[x / 2] = std::uint8_t(t.pixels[x / 2] | (x % 2 == 0 ? nibble << 4 : nibble));
    }
}

void UnpackPassRowIndex16(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                          const std::uint8_t*) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 2) {
        t.pixels[x] = s[0];
        t.lowBytes[x] = s[1];
    }
}

template <bool kGamma>
void UnpackPassRowRgb8(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                       const std::uint8_t* g) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 3) {
        std::uint8_t* d = t.pixels + 3 * std::size_t(x);
        d[0] = G<kGamma>(g, s[2]);
        d[1] = G<kGamma>(g, s[1]);
        d[2] = G<kGamma>(g, s[0]);
    }
}

template <bool kGamma>
void UnpackPassRowRgb16(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                        const std::uint8_t* g) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 6) {
        std::uint8_t* d = t.pixels + 3 * std::size_t(x);
        std::uint8_t* l = t.lowBytes + 3 * std::size_t(x);
        d[0] = G<kGamma>(g, s[4]);
        d[1] = G<kGamma>(g, s[2]);
        d[2] = G<kGamma>(g, s[0]);
        l[0] = G<kGamma>(g, s[5]);
        l[1] = G<kGamma>(g, s[3]);
        l[2] = G<kGamma>(g, s[1]);
    }
}

template <bool kGamma>
void UnpackPassRowRgba8(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                        const std::uint8_t* g) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 4) {
        std::uint8_t* d = t.pixels + 3 * std::size_t(x);
        d[0] = G<kGamma>(g, s[2]);
        d[1] = G<kGamma>(g, s[1]);
        d[2] = G<kGamma>(g, s[0]);
        t.alpha[x] = s[3];
    }
}

template <bool kGamma>
void UnpackPassRowRgba16(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                         const std::uint8_t* g) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 8) {
        std::uint8_t* d = t.pixels + 3 * std::size_t(x);
        std::uint8_t* l = t.lowBytes + 3 * std::size_t(x);
        d[0] = G<kGamma>(g, s[4]);
        d[1] = G<kGamma>(g, s[2]);
        d[2] = G<kGamma>(g, s[0]);
        l[0] = G<kGamma>(g, s[5]);
        l[1] = G<kGamma>(g, s[3]);
        l[2] = G<kGamma>(g, s[1]);
        t.alpha[x] = s[6];
    }
}

void UnpackPassRowGrayAlpha8(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                             const std::uint8_t*) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 2) {
        t.pixels[x] = s[0];
        t.alpha[x] = s[1];
    }
}

void UnpackPassRowGrayAlpha16(int pass, const std::uint8_t* s, const RowTarget& t, std::uint32_t columns,
                              const std::uint8_t*) {
    const Adam7Pass& p = kAdam7[pass];
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep, s += 4) {
        t.pixels[x] = s[0];
        t.lowBytes[x] = s[1];
        t.alpha[x] = s[2];
    }
}

}  // namespace

void Unfilter(std::uint8_t* row, const std::uint8_t* previous, std::uint32_t rowSize, std::uint32_t stride) {
    const int filter = row[0];
    std::uint8_t* r = row + 1;
    const std::uint8_t* p = previous + 1;
    switch (stride) {
        case 1: UnfilterWithStride<1>(filter, r, p, rowSize); break;
        case 2: UnfilterWithStride<2>(filter, r, p, rowSize); break;
        case 3: UnfilterWithStride<3>(filter, r, p, rowSize); break;
        case 4: UnfilterWithStride<4>(filter, r, p, rowSize); break;
        case 6: UnfilterWithStride<6>(filter, r, p, rowSize); break;
        case 8: UnfilterWithStride<8>(filter, r, p, rowSize); break;
        default: break;
    }
}

RowUnpacker ChooseRowUnpacker(int colorType, int bitDepth, bool withGamma) {
    switch (colorType) {
        case 0:
        case 3:
            switch (bitDepth) {
                case 1:
                case 4:
                case 8: return UnpackRowPacked;
                case 2: return colorType == 0 ? UnpackRowGray2 : UnpackRowPalette2;
                case 16: return UnpackRowIndex16;
            }
            break;
        case 2:
            if (bitDepth == 8) return withGamma ? UnpackRowRgb8<true> : UnpackRowRgb8<false>;
            if (bitDepth == 16) return withGamma ? UnpackRowRgb16<true> : UnpackRowRgb16<false>;
            break;
        case 4:
            if (bitDepth == 8) return UnpackRowGrayAlpha8;
            if (bitDepth == 16) return UnpackRowGrayAlpha16;
            break;
        case 6:
            if (bitDepth == 8) return withGamma ? UnpackRowRgba8<true> : UnpackRowRgba8<false>;
            if (bitDepth == 16) return withGamma ? UnpackRowRgba16<true> : UnpackRowRgba16<false>;
            break;
    }
    return nullptr;
}

PassRowUnpacker ChoosePassRowUnpacker(int colorType, int bitDepth, bool withGamma) {
    switch (colorType) {
        case 0:
        case 3:
            switch (bitDepth) {
                case 1: return UnpackPassRowPacked<1>;
                case 4: return UnpackPassRowPacked<4>;
                case 8: return UnpackPassRowPacked<8>;
                case 2: return colorType == 0 ? UnpackPassRowTwoBit<false> : UnpackPassRowTwoBit<true>;
                case 16: return UnpackPassRowIndex16;
            }
            break;
        case 2:
            if (bitDepth == 8) return withGamma ? UnpackPassRowRgb8<true> : UnpackPassRowRgb8<false>;
            if (bitDepth == 16) return withGamma ? UnpackPassRowRgb16<true> : UnpackPassRowRgb16<false>;
            break;
        case 4:
            if (bitDepth == 8) return UnpackPassRowGrayAlpha8;
            if (bitDepth == 16) return UnpackPassRowGrayAlpha16;
            break;
        case 6:
            if (bitDepth == 8) return withGamma ? UnpackPassRowRgba8<true> : UnpackPassRowRgba8<false>;
            if (bitDepth == 16) return withGamma ? UnpackPassRowRgba16<true> : UnpackPassRowRgba16<false>;
            break;
    }
    return nullptr;
}

}  // namespace png_rows
