#include "platform/graphics/MatrixShaper.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GW_SHAPER_AVX512 1
#endif

namespace {

using Matrix = double[3][3];

float Light(std::uint32_t bits) {
    float light;
    std::memcpy(&light, &bits, sizeof light);
    return light;
}

#ifdef GW_SHAPER_AVX512
bool CpuHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}
#endif

// The columns are the red, green and blue colorants in the connection space.
bool Colorants(cmsHPROFILE p, Matrix m) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X, m[1][c] = xyz->Y, m[2][c] = xyz->Z;
    }
    return true;
}

bool Invert(const Matrix m, Matrix inverse) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::abs(det) < 1e-9) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r), over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// Lookup tables (a perceptual A2B0 or B2A0) take precedence over the matrix in LittleCMS.
bool PlainMatrixShaper(cmsHPROFILE p, bool input) {
    if (!cmsIsMatrixShaper(p) || cmsGetColorSpace(p) != cmsSigRgbData) return false;
    const cmsTagSignature tables[] = {input ? cmsSigAToB0Tag : cmsSigBToA0Tag, input ? cmsSigDToB0Tag : cmsSigBToD0Tag};
    for (cmsTagSignature t : tables)
        if (cmsIsTag(p, t)) return false;
    return true;
}

}  // namespace

std::unique_ptr<TMatrixShaper> TMatrixShaper::For(cmsHPROFILE in, cmsHPROFILE out, cmsHTRANSFORM reference,
                                                  int stride) {
    if (!PlainMatrixShaper(in, true) || !PlainMatrixShaper(out, false)) return nullptr;
    Matrix from, to, toInverse;
    if (!Colorants(in, from) || !Colorants(out, to) || !Invert(to, toInverse)) return nullptr;
    auto shaper = std::unique_ptr<TMatrixShaper>(new TMatrixShaper);
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    float above[3][255];
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(in, curves[c]));
        const auto* outCurve = static_cast<const cmsToneCurve*>(cmsReadTag(out, curves[c]));
        if (!curve || !outCurve) return nullptr;
        for (int v = 0; v < 256; ++v) shaper->linear_[c][v] = cmsEvalToneCurveFloat(curve, float(v) / 255.0f);
        // Code k is nearest for the light between the curve's values half a code either side
        // of it: 255 evaluations instead of one a step.
        for (int k = 0; k < 255; ++k) above[c][k] = cmsEvalToneCurveFloat(outCurve, (float(k) + 0.5f) / 255.0f);
        int code = 0;
        for (int i = 0; i < kTableSize; ++i) {
            // The middle of the lights that share the entry; 1 is the last alone.
            const float light = Light(std::uint32_t(kTableFirst + i) << (23 - kTableBits) |
                                      (i + 1 < kTableSize ? 1u << (22 - kTableBits) : 0));
            while (code < 255 && light >= above[c][code]) ++code;
            shaper->encode_[c][i] = std::uint8_t(code);
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += toInverse[r][k] * from[k][c];
            shaper->matrix_[r][c] = float(sum);
        }
    shaper->cubicsHold_ = CpuHas(TShaperPath::avx512) && shaper->FitCubics(out, above);

    // Held against LittleCMS's own conversion of the pair on a grid of colours: whatever
    // its path does that this one does not (black point compensation that moves, curves
    // it reads otherwise), the pair then stays with it. Such differences are no single
    // colour's: nine levels a channel find them, at a sixth of the cost of sixteen, which
    // every tagged picture pays before its first row.
    constexpr int kLevels[] = {0, 34, 68, 102, 136, 170, 204, 238, 255};
    std::vector<std::uint8_t> grid;
    for (int b : kLevels)
        for (int g : kLevels)
            for (int r : kLevels) {
                grid.insert(grid.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
                if (stride == 4) grid.push_back(std::uint8_t(r ^ g));
            }
    // And the darkest codes each channel alone, where a curve steep at black strays first.
    for (int v = 1; v < 17; ++v)
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) grid.push_back(std::uint8_t(k == c ? v : 0));
            if (stride == 4) grid.push_back(std::uint8_t(v));
        }
    const std::size_t pixels = grid.size() / std::size_t(stride);
    std::vector<std::uint8_t> theirs(grid.size()), ours(grid.size());
    cmsDoTransform(reference, grid.data(), theirs.data(), cmsUInt32Number(pixels));
    // Every path that may run, as the wide one leaves the rows' last pixels to the portable;
    // the cubics may step aside for the tables.
    for (const TShaperPath path : {TShaperPath::portable, TShaperPath::avx512}) {
        if (!shaper->Runs(path)) continue;
        shaper->ConvertBy(path, grid.data(), ours.data(), pixels, stride);
        for (std::size_t i = 0; i < grid.size(); ++i)
            if (std::abs(int(ours[i]) - int(theirs[i])) > 1) {
                if (path != TShaperPath::avx512) return nullptr;
                shaper->cubicsHold_ = false;
                break;
            }
    }
    return shaper;
}

// Per output channel and octave of light, a cubic in the octave's mantissa (less 1.5) that
// gives the code (plus a half, for truncation to round) within a fifth of a code of the
// curve's inverse; false when some octave's does not. A curve that changes codes where the
// channel before's does is the same one (as the three mostly are): its cubics are copied.
bool TMatrixShaper::FitCubics(cmsHPROFILE out, const float above[3][255]) {
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int r = 0; r < 3; ++r) {
        if (r > 0 && std::memcmp(above[r], above[r - 1], sizeof above[r]) == 0) {
            std::memcpy(cubic_[r], cubic_[r - 1], sizeof cubic_[r]);
            continue;
        }
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(out, curves[r]));
        const std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> inverse(
            curve ? cmsReverseToneCurve(curve) : nullptr, cmsFreeToneCurve);
        if (!inverse) return false;
        const auto code = [&inverse](double light) { return 255.0 * cmsEvalToneCurveFloat(inverse.get(), float(light)); };
        for (int s = 0; s < kCubics; ++s) {
            double c[4] = {};
            const double low = std::ldexp(1.0, s - 31);  // where octave s starts, for 0 < s < 31
            if (s == 0 || s == kCubics - 1) {
                // Below 2^-30 the light is black; the last is 1 alone.
                c[0] = code(s == 0 ? 0.0 : 1.0);
            } else {
                // Through the curve at four Chebyshev nodes: the monomials' coefficients.
                double a[4][5];
                for (int i = 0; i < 4; ++i) {
                    const double u = 0.5 * std::cos((2 * i + 1) * std::numbers::pi / 8);
                    for (int k = 0; k < 4; ++k) a[i][k] = std::pow(u, k);
                    a[i][4] = code(low * (1.5 + u));
                }
                for (int k = 0; k < 4; ++k) {
                    int pivot = k;
                    for (int i = k + 1; i < 4; ++i)
                        if (std::abs(a[i][k]) > std::abs(a[pivot][k])) pivot = i;
                    std::swap(a[k], a[pivot]);
                    for (int i = 0; i < 4; ++i)
                        if (i != k)
                            for (int j = 4; j >= k; --j) a[i][j] -= a[i][k] / a[k][k] * a[k][j];
                }
                for (int k = 0; k < 4; ++k) c[k] = a[k][4] / a[k][k];
            }
            for (int k = 0; k < 4; ++k) cubic_[r][k][s] = float(c[k] + (k == 0 ? 0.5 : 0.0));
            // Held against the curve across the octave, its ends included.
            const int samples = s == kCubics - 1 ? 0 : 64;
            for (int i = 0; i <= samples; ++i) {
                const double u = -0.5 + double(i) / 64.0;
                const double light = s == 0 ? (i == 0 ? 0.0 : std::ldexp(double(i) / 64.0, -30)) : low * (1.5 + u);
                const double cubic = ((c[3] * u + c[2]) * u + c[1]) * u + c[0];
                if (!(std::abs(cubic - code(light)) <= 0.2)) return false;
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            std::uint8_t bytes[4];
            std::memcpy(bytes, &linear_[c][v], 4);
            for (int b = 0; b < 4; ++b) planes_[c][b][v] = bytes[b];
        }
    return true;
}

#ifdef GW_SHAPER_AVX512
namespace {

// GCC 12 takes the AVX-512 intrinsics' deliberately undefined operands for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define GW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx2,fma")))

// 64 pixels as 3 or 4 registers of 64 bytes. Channel q (B 0, G 1, R 2) of pixel j is at byte
// Stride * j + q; its byte table picks from the first two registers below 128 and from the
// last two above, where the mask holds.
struct TTake {
    std::array<std::uint8_t, 64> index;
    std::uint64_t high;
};
constexpr TTake Take(int stride, int q) {
    TTake t{};
    for (int j = 0; j < 64; ++j) {
        const int at = stride * j + q;
        const bool high = at >= 128;
        t.index[j] = std::uint8_t(high ? at - 128 + (stride == 4 ? 0 : 64) : at);
        if (high) t.high |= std::uint64_t(1) << j;
    }
    return t;
}
// And back: byte i of output register k is channel q of pixel j, from B (index j), G (j + 64),
// R (j, where `red` holds) or the input (alpha, where `alpha` holds).
struct TPut {
    std::array<std::uint8_t, 64> index;
    std::uint64_t red, alpha;
};
constexpr TPut Put(int stride, int k) {
    TPut t{};
    for (int i = 0; i < 64; ++i) {
        const int j = (64 * k + i) / stride, q = (64 * k + i) % stride;
        t.index[i] = std::uint8_t(q == 1 ? j + 64 : j);
        if (q == 2) t.red |= std::uint64_t(1) << i;
        if (q == 3) t.alpha |= std::uint64_t(1) << i;
    }
    return t;
}
template <int Stride>
struct TLayout {
    static constexpr TTake take[3] = {Take(Stride, 0), Take(Stride, 1), Take(Stride, 2)};
    static constexpr TPut put[4] = {Put(Stride, 0), Put(Stride, 1), Put(Stride, 2), Put(Stride, 3)};
};

GW_AVX512 inline __m512i Bytes(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// 64 bytes through a table of 256.
GW_AVX512 inline __m512i Look(const std::uint8_t* table, __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(Bytes(table), v, Bytes(table + 64));
    const __m512i high = _mm512_permutex2var_epi8(Bytes(table + 128), v, Bytes(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The linear light of 64 codes, a float's four bytes looked up apart and put together. The
// unpacking leaves pixel 16 * lane + 4 * k + n in lane `lane`, place n of f[k]; packing
// the codes back undoes it.
GW_AVX512 inline void Linear(const std::uint8_t (*planes)[256], __m512i v, __m512 f[4]) {
    const __m512i p0 = Look(planes[0], v), p1 = Look(planes[1], v), p2 = Look(planes[2], v), p3 = Look(planes[3], v);
    const __m512i low01 = _mm512_unpacklo_epi8(p0, p1), high01 = _mm512_unpackhi_epi8(p0, p1);
    const __m512i low23 = _mm512_unpacklo_epi8(p2, p3), high23 = _mm512_unpackhi_epi8(p2, p3);
    f[0] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(low01, low23));
    f[1] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(low01, low23));
    f[2] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(high01, high23));
    f[3] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(high01, high23));
}

// The codes of 16 lights: the octave from the exponent, the cubic in the mantissa. The
// permutes read the exponent's low 5 bits, which are the octave from 2^-31 (held there for
// anything less) to 1 (held for anything more), whose cubics are constants.
GW_AVX512 inline __m512i Encode(const float (*cubic)[32], __m512 light) {
    const __m512i bits = _mm512_castps_si512(light);
    const __m512i octave = _mm512_min_epi32(
        _mm512_max_epi32(_mm512_srai_epi32(bits, 23), _mm512_set1_epi32(127 - 31)), _mm512_set1_epi32(127));
    // (bits & mantissa) | the exponent of 1: the mantissa as a float in [1, 2).
    const __m512 u = _mm512_sub_ps(_mm512_castsi512_ps(_mm512_ternarylogic_epi32(bits, _mm512_set1_epi32(0x7FFFFF),
                                                                                  _mm512_set1_epi32(0x3F800000), 0xEA)),
                                   _mm512_set1_ps(1.5f));
    __m512 p = _mm512_permutex2var_ps(_mm512_loadu_ps(cubic[3]), octave, _mm512_loadu_ps(cubic[3] + 16));
    for (int k = 2; k >= 0; --k)
        p = _mm512_fmadd_ps(p, u, _mm512_permutex2var_ps(_mm512_loadu_ps(cubic[k]), octave, _mm512_loadu_ps(cubic[k] + 16)));
    return _mm512_cvttps_epi32(p);
}

// Whole groups of 64 pixels; returns how many pixels it converted.
template <int Stride>
GW_AVX512 std::size_t Avx512(const std::uint8_t (*planes)[4][256], const float matrix[3][3], const float (*cubic)[4][32], const std::uint8_t* in, std::uint8_t* out,
                             std::size_t pixels) {
    using L = TLayout<Stride>;
    __m512 m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = _mm512_set1_ps(matrix[r][c]);
    std::size_t i = 0;
    for (; i + 64 <= pixels; i += 64, in += 64 * Stride, out += 64 * Stride) {
        __m512i z[Stride];
#pragma GCC unroll 4
        for (int k = 0; k < Stride; ++k) z[k] = Bytes(in + 64 * k);
        __m512i channel[3];  // B, G, R
#pragma GCC unroll 3
        for (int q = 0; q < 3; ++q) {
            const __m512i index = Bytes(L::take[q].index.data());
            const __m512i low = _mm512_permutex2var_epi8(z[0], index, z[1]);
            const __m512i high = _mm512_permutex2var_epi8(z[Stride - 2], index, z[Stride - 1]);
            channel[q] = _mm512_mask_blend_epi8(L::take[q].high, low, high);
        }
        __m512 linear[3][4];  // R, G, B
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) Linear(planes[c], channel[2 - c], linear[c]);
        __m512i codes[3];  // B, G, R
#pragma GCC unroll 3
        for (int q = 0; q < 3; ++q) {
            const int r = 2 - q;
            __m512i e[4];
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                e[k] = Encode(cubic[r], _mm512_fmadd_ps(m[r][0], linear[0][k],
                                                        _mm512_fmadd_ps(m[r][1], linear[1][k],
                                                                        _mm512_mul_ps(m[r][2], linear[2][k]))));
            codes[q] = _mm512_packus_epi16(_mm512_packus_epi32(e[0], e[1]), _mm512_packus_epi32(e[2], e[3]));
        }
        // Exactly the group's bytes: `out` may be `in`, whose next group is still to read.
#pragma GCC unroll 4
        for (int k = 0; k < Stride; ++k) {
            const __m512i index = Bytes(L::put[k].index.data());
            __m512i v = _mm512_permutex2var_epi8(codes[0], index, codes[1]);
            v = _mm512_mask_permutexvar_epi8(v, L::put[k].red, index, codes[2]);
            if constexpr (Stride == 4) v = _mm512_mask_mov_epi8(v, L::put[k].alpha, z[k]);
            _mm512_storeu_si512(out + 64 * k, v);
        }
    }
    return i;
}
#pragma GCC diagnostic pop

}  // namespace
#endif

bool TMatrixShaper::CpuHas(TShaperPath path) {
    switch (path) {
        case TShaperPath::portable:
            return true;
#ifdef GW_SHAPER_AVX512
        case TShaperPath::avx512:
            return CpuHasAvx512();
#endif
        default:
            return false;
    }
}

bool TMatrixShaper::Runs(TShaperPath path) const {
    return CpuHas(path) && (path != TShaperPath::avx512 || cubicsHold_);
}

void TMatrixShaper::Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int stride) const {
    ConvertBy(Runs(TShaperPath::avx512) ? TShaperPath::avx512 : TShaperPath::portable, in, out, pixels, stride);
}

void TMatrixShaper::ConvertBy(TShaperPath path, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels,
                              int stride) const {
#ifdef GW_SHAPER_AVX512
    if (path == TShaperPath::avx512) {
        const std::size_t done = stride == 4 ? Avx512<4>(planes_, matrix_, cubic_, in, out, pixels)
                                             : Avx512<3>(planes_, matrix_, cubic_, in, out, pixels);
        in += done * std::size_t(stride), out += done * std::size_t(stride), pixels -= done;
    }
#endif
    if (stride == 4)
        Portable<4>(in, out, pixels);
    else
        Portable<3>(in, out, pixels);
}

template <int Stride>
void TMatrixShaper::Portable(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
    const auto index = [](float v) {
        std::uint32_t bits;
        const float light = std::clamp(v, 0.0f, 1.0f);
        std::memcpy(&bits, &light, sizeof bits);
        return std::max(int(bits >> (23 - kTableBits)) - kTableFirst, 0);
    };
    for (std::size_t i = 0; i < pixels; ++i, in += Stride, out += Stride) {
        const float r = linear_[0][in[2]], g = linear_[1][in[1]], b = linear_[2][in[0]];
        const float R = matrix_[0][0] * r + matrix_[0][1] * g + matrix_[0][2] * b;
        const float G = matrix_[1][0] * r + matrix_[1][1] * g + matrix_[1][2] * b;
        const float B = matrix_[2][0] * r + matrix_[2][1] * g + matrix_[2][2] * b;
        out[0] = encode_[2][index(B)];
        out[1] = encode_[1][index(G)];
        out[2] = encode_[0][index(R)];
        if constexpr (Stride == 4) out[3] = in[3];
    }
}

