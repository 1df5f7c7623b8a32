// CRC-32 of the PNG standard (reflected polynomial 0xEDB88320) over chunk data. The image
// data is tens of megabytes per picture, so on processors with carry-less multiplication
// the bulk is folded 64 bytes at a time; zlib's table-driven crc32 (the same polynomial)
// takes the rest and every other processor.
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "png/unPngStreamIo.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define GW_PNG_FOLDED_CRC 1
#endif

namespace {

// zlib takes and returns the finished (inverted) value.
std::uint32_t TableCrc(std::uint32_t crcRegister, const std::uint8_t* p, std::size_t n) {
    auto crc = static_cast<uLong>(~crcRegister);
    while (n > 0) {
        const auto step = static_cast<uInt>(n > 0x40000000u ? 0x40000000u : n);
        crc = crc32(crc, p, step);
        p += step;
        n -= step;
    }
    return ~static_cast<std::uint32_t>(crc);
}

#if defined(GW_PNG_FOLDED_CRC)
#define GW_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

GW_FOLD_TARGET inline __m128i Load(const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// a * k folded onto the next block b
GW_FOLD_TARGET inline __m128i Fold(__m128i a, __m128i k, __m128i b) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// Folding with carry-less multiplication (constants: x^k mod P for the distances folded,
// bit-reflected, and the Barrett pair for the final reduction). `n` is a multiple of 16,
// at least 64; works on the register as it stands between bytes.
GW_FOLD_TARGET std::uint32_t FoldedCrc(std::uint32_t crcRegister, const std::uint8_t* p,
                                                                   std::size_t n) {
    const __m128i fold512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i fold128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(crcRegister)));
    __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = Fold(x0, fold512, Load(p));
        x1 = Fold(x1, fold512, Load(p + 16));
        x2 = Fold(x2, fold512, Load(p + 32));
        x3 = Fold(x3, fold512, Load(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, fold128, x1), fold128, x2), fold128, x3);
    for (; n >= 16; p += 16, n -= 16) x = Fold(x, fold128, Load(p));

    // 128 bits to 64, then to 32 bits by Barrett reduction.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, fold128, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), fold64, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return std::uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

}  // namespace

std::uint32_t png_io::UpdateCrc(std::uint32_t crcRegister, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
#if defined(GW_PNG_FOLDED_CRC)
    if (n >= 256 && HasCarrylessMultiply()) {
        const std::size_t bulk = n & ~std::size_t(15);
        crcRegister = FoldedCrc(crcRegister, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return n ? TableCrc(crcRegister, p, n) : crcRegister;
}
