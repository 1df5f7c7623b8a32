// Row filters and row unpackers: the decoder's inner loops.
#include "png/unPngRows.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace png_rows {

namespace {

// ---- Filters. r and p point at the row data (after the filter byte); n bytes each.

template <unsigned S>
void UnfilterSub(std::uint8_t* r, std::uint32_t n) {
    for (std::uint32_t i = S; i < n; ++i) r[i] = std::uint8_t(r[i] + r[i - S]);
}

void UnfilterUp(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), sum);
    }
#endif
    for (; i < n; ++i) r[i] = std::uint8_t(r[i] + p[i]);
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
// Sub, Average and Paeth on whole pixels of 3, 4, 6 or 8 bytes at once, every channel in
// its own lane; the chain from pixel to pixel stays sequential, so its latency is what
// counts. Pixels move as 4- or 8-byte words: a pixel's word is loaded before the store of
// the pixel to its left spills into it; the last pixel is stored exactly.
template <unsigned S>
constexpr unsigned kWordBytes = S <= 4 ? 4 : 8;

template <unsigned S>
inline __m128i LoadWord(const std::uint8_t* p) {
    if constexpr (kWordBytes<S> == 4) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <unsigned S>
inline void StoreWord(std::uint8_t* p, __m128i v) {
    if constexpr (kWordBytes<S> == 4) {
        const std::int32_t w = _mm_cvtsi128_si32(v);
        std::memcpy(p, &w, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

// The Paeth predictor for one pixel in 16-bit lanes. Everything that does not depend on
// a (the reconstructed pixel to the left) comes in precomputed, so the chain from one
// pixel to the next is short: pa = |b - c| and d = b - c, bc = b ^ c.
inline __m128i PaethPixel(__m128i a, __m128i b, __m128i c, __m128i pa, __m128i d, __m128i bc) {
    const __m128i e = _mm_sub_epi16(a, c);
    const __m128i minusE = _mm_sub_epi16(c, a);
    const __m128i pb = _mm_max_epi16(e, minusE);                                          // |a - c|
    const __m128i pc = _mm_max_epi16(_mm_add_epi16(e, d), _mm_sub_epi16(minusE, d));  // |a + b - 2c|
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_xor_si128(b, _mm_and_si128(useC, bc));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

enum class Kind { Sub, Average, Paeth };

template <Kind K, unsigned S>
void UnfilterPixels(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i a = zero;    // the reconstructed pixel to the left
    __m128i notA = ones;  // Average: its complement
    __m128i a16 = zero;  // Paeth: a in 16-bit lanes
    __m128i c16 = zero;  // and the pixel above-left
    const __m128i low8 = _mm_set1_epi16(0xFF);
    __m128i x = LoadWord<S>(r);
    for (std::uint32_t i = 0; i < n; i += S) {
        const __m128i next = LoadWord<S>(r + i + S);
        if constexpr (K == Kind::Sub) {
            a = _mm_add_epi8(x, a);
        } else if constexpr (K == Kind::Average) {
            // With complements the rounding-up average gives the floor one PNG wants,
            // floor((a + b) / 2) = ~avg(~a, ~b), and ~(x + ~v) = v - x: the chain carries
            // ~a and costs two operations per pixel.
            notA = _mm_sub_epi8(_mm_avg_epu8(notA, _mm_xor_si128(LoadWord<S>(p + i), ones)), x);
            a = _mm_xor_si128(notA, ones);
        } else {
            // The chain carries a in 16-bit lanes, so no widening or narrowing sits on it.
            const __m128i b16 = _mm_unpacklo_epi8(LoadWord<S>(p + i), zero);
            const __m128i d = _mm_sub_epi16(b16, c16);
            const __m128i pa = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
            const __m128i predicted = PaethPixel(a16, b16, c16, pa, d, _mm_xor_si128(b16, c16));
            a16 = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(x, zero), predicted), low8);
            c16 = b16;
            a = _mm_packus_epi16(a16, a16);
        }
        if (i + S < n) {
            StoreWord<S>(r + i, a);
        } else {
            // The last pixel is stored exactly: the next row may follow right behind.
            alignas(16) std::uint8_t last[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(last), a);
            std::memcpy(r + i, last, n - i);
        }
        x = next;
    }
}

template <unsigned S>
constexpr bool kWholePixels = S == 3 || S == 4 || S == 6 || S == 8;
#else
template <unsigned S>
constexpr bool kWholePixels = false;
#endif

template <unsigned S>
void UnfilterSubAny(std::uint8_t* r, std::uint32_t n) {
#if defined(__SSE2__)
    if constexpr (kWholePixels<S>) return UnfilterPixels<Kind::Sub, S>(r, nullptr, n);
#endif
    UnfilterSub<S>(r, n);
}

template <unsigned S>
void UnfilterAverageAny(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
#if defined(__SSE2__)
    if constexpr (kWholePixels<S>) return UnfilterPixels<Kind::Average, S>(r, p, n);
#endif
    UnfilterAverage<S>(r, p, n);
}

template <unsigned S>
void UnfilterPaeth(std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
#if defined(__SSE2__)
    if constexpr (kWholePixels<S>) return UnfilterPixels<Kind::Paeth, S>(r, p, n);
#endif
    UnfilterPaethScalar<S>(r, p, n);
}

template <unsigned S>
void UnfilterWithStride(int filter, std::uint8_t* r, const std::uint8_t* p, std::uint32_t n) {
    switch (filter) {
        case 1: UnfilterSubAny<S>(r, n); break;
        case 2: UnfilterUp(r, p, n); break;
        case 3: UnfilterAverageAny<S>(r, p, n); break;
        case 4: UnfilterPaeth<S>(r, p, n); break;
        default: break;  // None, and unknown filter types leave the row as stored (Tolerance T7)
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

#if defined(__x86_64__) || defined(__i386__)
// Without gamma the 8-bit RGB(A) rows only reorder bytes: one byte shuffle moves four
// pixels at a time. Each 16-byte store spills into the next group's place, which the next
// store overwrites; the last groups are done bytewise so that nothing lands past the row.
#define GW_PNG_SHUFFLE_ROWS 1

__attribute__((target("ssse3"))) void UnpackRowRgb8Shuffled(const std::uint8_t* s, const RowTarget& t,
                                                             std::uint32_t width, std::uint32_t,
                                                             const std::uint8_t*) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint8_t* d = t.pixels;
    std::uint32_t x = 0;
    for (; x + 6 <= width; x += 4) {  // a 16-byte load reads 5 1/3 pixels
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * std::size_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * std::size_t(x)), _mm_shuffle_epi8(v, order));
    }
    for (; x < width; ++x) {
        const std::uint8_t* p = s + 3 * std::size_t(x);
        std::uint8_t* q = d + 3 * std::size_t(x);
        const std::uint8_t red = p[0];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = red;
    }
}

__attribute__((target("ssse3"))) void UnpackRowRgba8Shuffled(const std::uint8_t* s, const RowTarget& t,
                                                              std::uint32_t width, std::uint32_t,
                                                              const std::uint8_t*) {
    // Four pixels become 12 colour bytes followed by their 4 alpha bytes.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
    std::uint8_t* d = t.pixels;
    std::uint32_t x = 0;
    for (; x + 6 <= width; x += 4) {  // the store's spill of 4 bytes stays within 6 pixels
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * std::size_t(x))), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * std::size_t(x)), v);
        const std::int32_t alpha = _mm_cvtsi128_si32(_mm_srli_si128(v, 12));
        std::memcpy(t.alpha + x, &alpha, 4);
    }
    for (; x < width; ++x) {
        const std::uint8_t* p = s + 4 * std::size_t(x);
        std::uint8_t* q = d + 3 * std::size_t(x);
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        t.alpha[x] = p[3];
    }
}

bool HasShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// ---- Scattering a pass row: pixel k goes to column firstColumn + k * columnStep.

template <unsigned B>
void ScatterBytes(const std::uint8_t* from, std::uint8_t* to, const Adam7Pass& p, std::uint32_t columns) {
    to += std::size_t(B) * p.firstColumn;
    const std::size_t step = std::size_t(B) * p.columnStep;
    for (std::uint32_t k = 0; k < columns; ++k, from += B, to += step) std::memcpy(to, from, B);
}

template <unsigned D>
void ScatterBits(const std::uint8_t* from, std::uint8_t* to, const Adam7Pass& p, std::uint32_t columns) {
    constexpr unsigned kMask = (1u << D) - 1;
    constexpr unsigned kTop = 8 - D;  // bit position of a pixel at the start of a byte
    for (std::uint32_t k = 0, x = p.firstColumn; k < columns; ++k, x += p.columnStep) {
        const unsigned v = (from[(k * D) / 8] >> (kTop - (k * D) % 8)) & kMask;
        to[(D * x) / 8] = std::uint8_t(to[(D * x) / 8] | (v << (kTop - (D * x) % 8)));
    }
}

void ScatterPlane(const std::uint8_t* from, std::uint8_t* to, const Adam7Pass& p, std::uint32_t columns,
                  int pixelBits) {
    switch (pixelBits) {
        case 1: ScatterBits<1>(from, to, p, columns); break;
        case 4: ScatterBits<4>(from, to, p, columns); break;
        case 8: ScatterBytes<1>(from, to, p, columns); break;
        case 24: ScatterBytes<3>(from, to, p, columns); break;
        default: break;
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
        case ctGrayscale:
        case ctPalette:
            switch (bitDepth) {
                case 1:
                case 4:
                case 8: return UnpackRowPacked;
                case 2: return colorType == ctGrayscale ? UnpackRowGray2 : UnpackRowPalette2;
                case 16: return UnpackRowIndex16;  // Tolerance T10 for palette images
            }
            break;
        case ctRGB:
#if defined(GW_PNG_SHUFFLE_ROWS)
            if (bitDepth == 8 && !withGamma && HasShuffle()) return UnpackRowRgb8Shuffled;
#endif
            if (bitDepth == 8) return withGamma ? UnpackRowRgb8<true> : UnpackRowRgb8<false>;
            if (bitDepth == 16) return withGamma ? UnpackRowRgb16<true> : UnpackRowRgb16<false>;
            break;
        case ctGrayscaleAlpha:
            if (bitDepth == 8) return UnpackRowGrayAlpha8;
            if (bitDepth == 16) return UnpackRowGrayAlpha16;
            break;
        case ctRGBAlpha:
#if defined(GW_PNG_SHUFFLE_ROWS)
            if (bitDepth == 8 && !withGamma && HasShuffle()) return UnpackRowRgba8Shuffled;
#endif
            if (bitDepth == 8) return withGamma ? UnpackRowRgba8<true> : UnpackRowRgba8<false>;
            if (bitDepth == 16) return withGamma ? UnpackRowRgba16<true> : UnpackRowRgba16<false>;
            break;
    }
    return nullptr;
}

void ScatterPassRow(int pass, const RowTarget& from, const RowTarget& to, std::uint32_t columns, int pixelBits) {
    const Adam7Pass& p = kAdam7[pass];
    ScatterPlane(from.pixels, to.pixels, p, columns, pixelBits);
    if (to.lowBytes) ScatterPlane(from.lowBytes, to.lowBytes, p, columns, pixelBits);
    if (to.alpha) ScatterBytes<1>(from.alpha, to.alpha, p, columns);
}

}  // namespace png_rows
