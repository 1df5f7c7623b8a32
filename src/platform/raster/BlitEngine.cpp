// The row engine behind every blit: clip, map columns and rows (nearest neighbour, mirrored
// when the extents' signs differ), convert source pixels to destination values, combine
// with the raster op, store. Common cases skip the general path: same-format copies are
// memcpy, conversions into 32-bit rows write straight into the destination, and rows that
// repeat while stretching are copied from the row above.
#include "platform/raster/RasterInternal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// This only says that the SSSE3 routine can be built for the target; HasSsse3 decides at run time
// whether it is called.
#define GW_EXPAND24_SSSE3 1
#endif

namespace gdi::detail {

namespace {

// Touches exactly three bytes, so it is usable even on the last pixel of the source memory, where
// Load32 would read one byte too far.
inline DWORD Load24(const BYTE* p) { return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16); }
inline DWORD Load32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}
inline bool SameColor(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

// Lut serves sources of up to 8 bits. Direct sources use Identity into direct formats, EqualsBk
// into monochrome under the context rules, and Nearest into other indexed destinations.
enum class ConvKind { Lut, Identity, EqualsBk, Nearest };

// Turns raw source values (indices, or 0x00RRGGBB) into destination pixel values.
class Converter {
public:
    // r.src must be set. The destination view is copied because Nearest looks colours up in its
    // table later, when the request may be gone.
    explicit Converter(const BlitRequest& r) : dst_(r.dst) {
        const PixelView& s = *r.src;
        const PixelView& d = r.dst;
        const bool monoToColor = r.dcRules && s.mono && !d.mono;
        const bool colorToMono = r.dcRules && d.mono && !s.mono;
        if (s.bpp <= 8) {
            kind = ConvKind::Lut;
            const int n = 1 << s.bpp;
            // Between two monochrome bitmaps the bits pass through unchanged, whatever their
            // colour tables say.
            if (r.dcRules && s.mono && d.mono) {
                lut[0] = 0;
                lut[1] = 1;
            } else if (monoToColor) {
                // Monochrome into colour: 0 bits take the destination's text colour and 1 bits its
                // background colour.
                lut[0] = d.ValueFor(r.dstText);
                lut[1] = d.ValueFor(r.dstBk);
            } else if (colorToMono) {
                // The background colour is resolved to one source index, and only that index
                // becomes 1. A second entry of the same colour still becomes 0.
                const DWORD bkIndex = s.ValueFor(r.srcBk);
                for (int i = 0; i < n; ++i) lut[i] = DWORD(i) == bkIndex ? 1 : 0;
            } else {
                for (int i = 0; i < n; ++i) {
                    // Indices beyond the source's table count as black, so the whole lut range is
                    // defined.
                    RGBQUAD q = i < s.colorCount ? s.colors[i] : RGBQUAD{0, 0, 0, 0};
                    if (d.bpp > 8)
                        lut[i] = QuadValue(q);
                    else if (i < d.colorCount && SameColor(d.colors[i], q))
                        lut[i] = DWORD(i);  // same table: keep the index even if a duplicate comes first
                    else
                        lut[i] = d.ValueFor(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
                }
            }
            // An identity table between equal depths lets RunBlit copy bytes without converting. A
            // single differing entry clears the flag.
            sameValues = s.bpp == d.bpp;
            for (int i = 0; i < n && sameValues; ++i) sameValues = lut[i] == DWORD(i);
        } else if (d.bpp > 8) {
            kind = ConvKind::Identity;
            // From 24 to 32 bits the values agree but the layouts do not, so the flag needs equal
            // depths.
            sameValues = s.bpp == d.bpp;
        } else if (colorToMono) {
            kind = ConvKind::EqualsBk;
            bk = PackRgb(r.srcBk);
        } else {
            kind = ConvKind::Nearest;
            // The cache is allocated for this kind alone; Nearest must not be called on a
            // converter of another kind.
            cache_.assign(kCacheSize, CacheEntry{0, 0});
        }
    }

    // A direct-mapped cache in front of the table search: the top 12 bits of the product choose
    // one of 4096 slots, and a colliding colour simply overwrites it. The method is const yet
    // writes the cache, so a converter must not be shared between threads.
    DWORD Nearest(DWORD rgb) const {
        CacheEntry& e = cache_[(rgb * 2654435761u) >> (32 - kCacheBits)];
        // rgb uses 24 bits, leaving the top bit free to mark a filled slot. Without it, black
        // would match a slot that is still zero.
        if (e.key == (rgb | kValid)) return e.value;
        e.key = rgb | kValid;
        e.value = dst_.ValueFor(UnpackRgb(rgb));
        return e.value;
    }

    ConvKind kind = ConvKind::Identity;
    DWORD lut[256] = {};
    DWORD bk = 0;
    bool sameValues = false;  // destination values equal the raw source values

private:
    struct CacheEntry {
        DWORD key, value;
    };
    static constexpr int kCacheBits = 12;
    static constexpr std::size_t kCacheSize = std::size_t(1) << kCacheBits;
    static constexpr DWORD kValid = 0x80000000u;
    PixelView dst_;
    mutable std::vector<CacheEntry> cache_;
};

// The depth is a template argument so that the inner loops carry no per-pixel switch.
template <int Bpp>
inline DWORD RawIndex(const BYTE* row, std::int32_t c) {
    if constexpr (Bpp == 1) return (row[c >> 3] >> (7 - (c & 7))) & 1u;
    else if constexpr (Bpp == 4) return (row[c >> 1] >> ((c & 1) ? 0 : 4)) & 15u;
    else return row[c];
}

template <int Bpp>
void FetchIndexed(const Converter& cv, const BYTE* row, const std::int32_t* cols, std::size_t n, bool contiguous,
                  DWORD* out) {
    // cols[0] is read, so n must be at least 1; PlanGeometry ensures that by refusing empty runs.
    if (contiguous) {
        const std::int32_t c0 = cols[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = cv.lut[RawIndex<Bpp>(row, c0 + std::int32_t(i))];
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = cv.lut[RawIndex<Bpp>(row, cols[i])];
    }
}

template <int Bpp>
inline DWORD RawDirect(const BYTE* row, std::int32_t c) {
    if constexpr (Bpp == 24) return Load24(row + 3 * std::ptrdiff_t(c));
    else return Load32(row + 4 * std::ptrdiff_t(c)) & 0xFFFFFFu;
}

// Four 24-bit pixels from 12 bytes with three 32-bit loads.
inline void Expand24x4(const BYTE* p, DWORD* out) {
    // Relies on little-endian loads. Pixel 1 occupies bytes 3 to 5: the top byte of a gives its
    // blue, and the low half of b gives green and red.
    const DWORD a = Load32(p), b = Load32(p + 4), c = Load32(p + 8);
    out[0] = a & 0xFFFFFFu;
    out[1] = (a >> 24) | ((b & 0xFFFFu) << 8);
    out[2] = (b >> 16) | ((c & 0xFFu) << 16);
    out[3] = c >> 8;
}

// The 1:1 copy of a 24-bit picture onto the screen's 32-bit rows is the hot loop of every
// paint: one shuffle turns 12 bytes into four words. Returns how many pixels it did; it
// stops while a 16-byte load still ends inside the run's own bytes.
#ifdef GW_EXPAND24_SSSE3
__attribute__((target("ssse3"))) std::size_t Expand24Ssse3(const BYTE* p, std::size_t n, DWORD* out) {
    // An index with its high bit set makes the shuffle write zero, which clears the fourth byte of
    // each output word.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    std::size_t i = 0;
    // The second load covers bytes 12 to 27 of this step. Ten remaining pixels give 30 bytes,
    // which is enough, while nine would give only 27.
    for (; i + 10 <= n; i += 8, p += 24) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(a, spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_shuffle_epi8(b, spread));
    }
    // One load needs 16 bytes: six remaining pixels provide 18, five only 15.
    for (; i + 6 <= n; i += 4, p += 12)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread));
    return i;
}
const bool HasSsse3 = __builtin_cpu_supports("ssse3");
#endif

void Expand24Run(const BYTE* p, std::size_t n, DWORD* out) {
    std::size_t i = 0;
#ifdef GW_EXPAND24_SSSE3
    // The vector routine advances only its own copy of p, so p is moved here by the pixels it
    // reports. For n = 13 it does 8, Expand24x4 does 4 and the last loop does 1.
    if (HasSsse3) i = Expand24Ssse3(p, n, out);
    p += 3 * i;
#endif
    for (; i + 4 <= n; i += 4, p += 12) Expand24x4(p, out + i);
    for (; i < n; ++i, p += 3) out[i] = Load24(p);
}

// `wide`: a 4-byte load at any pixel of this row stays inside the source memory.
template <int Bpp>
void FetchDirect(const Converter& cv, const BYTE* row, const std::int32_t* cols, std::size_t n, bool contiguous,
                 bool wide, DWORD* out) {
    switch (cv.kind) {
    case ConvKind::Identity:
        if constexpr (Bpp == 32) {
            // Copies between 32-bit planes keep the fourth byte, as a plain row copy does.
            if (contiguous) {
                std::memcpy(out, row + 4 * std::ptrdiff_t(cols[0]), n * 4);
            } else {
                for (std::size_t i = 0; i < n; ++i) out[i] = Load32(row + 4 * std::ptrdiff_t(cols[i]));
            }
        } else if (contiguous) {
            Expand24Run(row + 3 * std::ptrdiff_t(cols[0]), n, out);
        } else if (wide) {
            // Each load also picks up a byte of the next pixel, which the mask removes. At the end
            // of the source memory that byte may not exist, hence the test of `wide`.
            for (std::size_t i = 0; i < n; ++i) out[i] = Load32(row + 3 * std::ptrdiff_t(cols[i])) & 0xFFFFFFu;
        } else {
            for (std::size_t i = 0; i < n; ++i) out[i] = Load24(row + 3 * std::ptrdiff_t(cols[i]));
        }
        break;
    case ConvKind::EqualsBk:
        if (contiguous) {
            const std::int32_t c0 = cols[0];
            // RawDirect strips the fourth byte of 32-bit pixels, so a pixel matches the background
            // on its colour bits alone.
            for (std::size_t i = 0; i < n; ++i) out[i] = RawDirect<Bpp>(row, c0 + std::int32_t(i)) == cv.bk ? 1u : 0u;
        } else {
            for (std::size_t i = 0; i < n; ++i) out[i] = RawDirect<Bpp>(row, cols[i]) == cv.bk ? 1u : 0u;
        }
        break;
    // In practice this is Nearest, because the constructor chooses Lut only for indexed sources,
    // which go to FetchIndexed.
    default:
        for (std::size_t i = 0; i < n; ++i) out[i] = cv.Nearest(RawDirect<Bpp>(row, cols[i]));
        break;
    }
}

// bpp must be the depth of the source the converter was built from, as its kind and lut depend on
// it.
void Fetch(const Converter& cv, int bpp, const BYTE* row, const std::int32_t* cols, std::size_t n, bool contiguous,
           bool wide, DWORD* out) {
    switch (bpp) {
    case 1: FetchIndexed<1>(cv, row, cols, n, contiguous, out); break;
    case 4: FetchIndexed<4>(cv, row, cols, n, contiguous, out); break;
    case 8: FetchIndexed<8>(cv, row, cols, n, contiguous, out); break;
    case 24: FetchDirect<24>(cv, row, cols, n, contiguous, wide, out); break;
    default: FetchDirect<32>(cv, row, cols, n, contiguous, wide, out); break;
    }
}

// Reads destination pixels raw, without conversion, so raster ops combine table indices in indexed
// formats. At 32 bits the fourth byte takes part too.
void ReadRow(int bpp, const BYTE* row, i64 x0, std::size_t n, DWORD* out) {
    switch (bpp) {
    case 1:
        for (std::size_t i = 0; i < n; ++i) {
            const i64 x = x0 + i64(i);
            out[i] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
        }
        break;
    case 4:
        for (std::size_t i = 0; i < n; ++i) {
            const i64 x = x0 + i64(i);
            out[i] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
        }
        break;
    case 8:
        for (std::size_t i = 0; i < n; ++i) out[i] = row[x0 + i64(i)];
        break;
    case 24: {
        const BYTE* p = row + 3 * x0;
        for (std::size_t i = 0; i < n; ++i, p += 3) out[i] = Load24(p);
        break;
    }
    default: std::memcpy(out, row + 4 * x0, n * 4); break;
    }
}

// Single bits are merged up to a byte boundary, then whole bytes are built, then the rest is
// merged. With x0 = 5 and n = 14 that is 3 bits, one byte and 3 bits. Only the merged ends
// preserve pixels outside the run.
void WriteBits(BYTE* row, i64 x0, std::size_t n, const DWORD* v) {
    std::size_t i = 0;
    i64 x = x0;
    auto one = [&] {
        const BYTE bit = BYTE(0x80u >> (x & 7));
        row[x >> 3] = (v[i] & 1) ? BYTE(row[x >> 3] | bit) : BYTE(row[x >> 3] & ~bit);
        ++i, ++x;
    };
    while (i < n && (x & 7)) one();
    for (; i + 8 <= n; i += 8, x += 8) {
        BYTE b = 0;
        for (int k = 0; k < 8; ++k) b = BYTE(b | ((v[i + k] & 1u) << (7 - k)));
        row[x >> 3] = b;
    }
    while (i < n) one();
}

// Values are cut to the width of the format, so the high bits that an inverting raster op sets do
// no harm in narrow formats. At 32 bits the full word is stored.
void WriteRow(int bpp, BYTE* row, i64 x0, std::size_t n, const DWORD* v) {
    switch (bpp) {
    case 1: WriteBits(row, x0, n, v); break;
    case 4:
        for (std::size_t i = 0; i < n; ++i) {
            const i64 x = x0 + i64(i);
            BYTE& b = row[x >> 1];
            b = (x & 1) ? BYTE((b & 0xF0) | (v[i] & 15)) : BYTE((b & 0x0F) | ((v[i] & 15) << 4));
        }
        break;
    case 8:
        for (std::size_t i = 0; i < n; ++i) row[x0 + i64(i)] = BYTE(v[i]);
        break;
    case 24: {
        BYTE* p = row + 3 * x0;
        for (std::size_t i = 0; i < n; ++i, p += 3) {
            p[0] = BYTE(v[i]);
            p[1] = BYTE(v[i] >> 8);
            p[2] = BYTE(v[i] >> 16);
        }
        break;
    }
    default: std::memcpy(row + 4 * x0, v, n * 4); break;
    }
}

// Ternary raster op on whole pixel values: P (the brush, white here), S, D.
void ApplyRop(BYTE code, const DWORD* s, const DWORD* d, DWORD p, std::size_t n, DWORD* out) {
    // The listed codes read only the operands they use, so s or d may be null when the op ignores
    // it. The general loop below replaces a null operand with zeros.
    switch (code) {
    case 0xCC: std::copy_n(s, n, out); return;
    case 0x88: for (std::size_t i = 0; i < n; ++i) out[i] = s[i] & d[i]; return;
    case 0xEE: for (std::size_t i = 0; i < n; ++i) out[i] = s[i] | d[i]; return;
    case 0x66: for (std::size_t i = 0; i < n; ++i) out[i] = s[i] ^ d[i]; return;
    case 0x33: for (std::size_t i = 0; i < n; ++i) out[i] = ~s[i]; return;
    case 0x44: for (std::size_t i = 0; i < n; ++i) out[i] = s[i] & ~d[i]; return;
    case 0x55: for (std::size_t i = 0; i < n; ++i) out[i] = ~d[i]; return;
    case 0xAA: std::copy_n(d, n, out); return;
    case 0x00: std::fill_n(out, n, 0u); return;
    case 0xFF: std::fill_n(out, n, ~0u); return;
    default: break;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const DWORD sv = s ? s[i] : 0, dv = d ? d[i] : 0;
        DWORD r = 0;
        // Bit m of the code is the result where P, S and D equal bits 2, 1 and 0 of m; each set
        // bit adds its term. Code 0xC0 has bits 6 and 7 set, which together give P & S.
        for (int m = 0; m < 8; ++m) {
            if (!(code & (1 << m))) continue;
            r |= ((m & 4) ? p : ~p) & ((m & 2) ? sv : ~sv) & ((m & 1) ? dv : ~dv);
        }
        out[i] = r;
    }
}

// Source and destination in the same memory (a blit within one bitmap): read from a
// snapshot of the source rows involved, so that overlapping areas copy like memmove.
bool Overlaps(const PixelView& a, const PixelView& b) {
    // With a negative stride, top is the highest row, so the ends are sorted before one row length
    // is added. Whole planes are compared, not rectangles, so distant areas of one bitmap also
    // count as overlapping.
    auto span = [](const PixelView& v, const BYTE*& lo, const BYTE*& hi) {
        const BYTE* first = v.top;
        const BYTE* last = v.top + std::ptrdiff_t(v.height - 1) * v.stride;
        lo = std::min(first, last);
        hi = std::max(first, last) + (v.stride < 0 ? -v.stride : v.stride);
    };
    const BYTE *alo, *ahi, *blo, *bhi;
    span(a, alo, ahi);
    span(b, blo, bhi);
    return alo < bhi && blo < ahi;
}

// The remainder keeps the sign of v in C++, so negative results are shifted up: Wrap(-1, 8) is 7.
inline i64 Wrap(i64 v, i64 m) {
    i64 r = v % m;
    return r < 0 ? r + m : r;
}

// Where a blit lands and what it reads: the rectangles made positive (a negative extent
// mirrors), clipped to the destination and trimmed to the pixels whose source lies in
// the source bitmap.
struct BlitGeometry {
    i64 dx, dy, dw, dh, sx, sy, sw, sh;
    bool mirrorX = false, mirrorY = false;
    i64 x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // destination pixels written

    i64 SrcCol(i64 x) const {
        // Offsets are non-negative after clipping, so the division rounds down. Stretching 2
        // columns to 4 yields offsets 0, 0, 1, 1, and mirrored with sx = 0 the columns are 1, 1,
        // 0, 0. dw must already be positive.
        const i64 j = (x - dx) * sw / dw;
        return mirrorX ? sx + sw - 1 - j : sx + j;
    }
    i64 SrcRow(i64 y) const {
        const i64 j = (y - dy) * sh / dh;
        return mirrorY ? sy + sh - 1 - j : sy + j;
    }
};

// False when nothing is to be written. `srcView` receives the source when it is needed.
bool PlanGeometry(const BlitRequest& r, bool needS, BlitGeometry* geometry, PixelView* srcView) {
    const PixelView& d = r.dst;
    BlitGeometry& g = *geometry;
    g = BlitGeometry{r.dx, r.dy, r.dw, r.dh, r.sx, r.sy, r.sw, r.sh};
    if (g.dw == 0 || g.dh == 0) return false;
    // dx = 10 with dw = -4 becomes dx = 6 with dw = 4, covering 6 to 9. The flag is toggled, so
    // negative extents on both source and destination cancel out.
    if (g.dw < 0) g.dx += g.dw, g.dw = -g.dw, g.mirrorX = !g.mirrorX;
    if (g.dh < 0) g.dy += g.dh, g.dh = -g.dh, g.mirrorY = !g.mirrorY;
    if (needS) {
        // The source is examined only when a raster op reads it; otherwise r.src may be null and
        // its extents may be zero.
        if (!r.src || !r.src->top || r.src->width <= 0 || r.src->height <= 0 || g.sw == 0 || g.sh == 0) return false;
        *srcView = *r.src;
        if (g.sw < 0) g.sx += g.sw, g.sw = -g.sw, g.mirrorX = !g.mirrorX;
        if (g.sh < 0) g.sy += g.sh, g.sh = -g.sh, g.mirrorY = !g.mirrorY;
    }
    const PixelView* s = needS ? srcView : nullptr;

    // Beyond clipping, x0 >= dx and y0 >= dy keep the offsets in SrcCol and SrcRow from going
    // negative. The ends x1 and y1 are exclusive.
    g.x0 = std::max<i64>(g.dx, 0), g.x1 = std::min<i64>(g.dx + g.dw, d.width);
    g.y0 = std::max<i64>(g.dy, 0), g.y1 = std::min<i64>(g.dy + g.dh, d.height);
    if (g.x0 >= g.x1 || g.y0 >= g.y1) return false;
    if (s) {
        // The mappings are monotonic, so the pixels with a source inside the source bitmap
        // form one run; trim to it.
        auto colIn = [&](i64 x) { i64 c = g.SrcCol(x); return c >= 0 && c < s->width; };
        auto rowIn = [&](i64 y) { i64 c = g.SrcRow(y); return c >= 0 && c < s->height; };
        while (g.x0 < g.x1 && !colIn(g.x0)) ++g.x0;
        while (g.x1 > g.x0 && !colIn(g.x1 - 1)) --g.x1;
        while (g.y0 < g.y1 && !rowIn(g.y0)) ++g.y0;
        while (g.y1 > g.y0 && !rowIn(g.y1 - 1)) --g.y1;
        if (g.x0 >= g.x1 || g.y0 >= g.y1) return false;
    }
    return true;
}

// The source columns of the `n` pixels written from x0; true when they are contiguous.
bool MapColumns(const BlitGeometry& g, std::size_t n, std::vector<std::int32_t>* cols) {
    cols->resize(n);
    // Equal widths without mirroring mean that each step right moves one source column. Fetch and
    // the raw copy then need only the first entry of cols.
    const bool contiguous = !g.mirrorX && g.sw == g.dw;
    if (contiguous) {  // a strip's blit is short: no division per column
        const std::int32_t c0 = std::int32_t(g.SrcCol(g.x0));
        for (std::size_t i = 0; i < n; ++i) (*cols)[i] = c0 + std::int32_t(i);
    } else {
        for (std::size_t i = 0; i < n; ++i) (*cols)[i] = std::int32_t(g.SrcCol(g.x0 + i64(i)));
    }
    return contiguous;
}

// A source that overlaps the destination is read from a copy of the rows it gives.
void SnapshotOverlap(const PixelView& d, const BlitGeometry& g, PixelView* srcView, std::vector<BYTE>* snapshot) {
    const PixelView* s = srcView;
    if (!Overlaps(d, *s)) return;
    // The mapping is monotonic, so the first and last written rows bound all source rows used.
    // Mirroring reverses them, hence the min and max.
    const i64 ra = g.SrcRow(g.y0), rb = g.SrcRow(g.y1 - 1);
    const i64 lo = std::min(ra, rb), hi = std::max(ra, rb);
    const std::size_t rowBytes = std::size_t(DibRowBytes(s->width, s->bpp));
    snapshot->resize(rowBytes * std::size_t(hi - lo + 1));
    for (i64 y = lo; y <= hi; ++y)
        std::memcpy(snapshot->data() + std::size_t(y - lo) * rowBytes, s->Row(y), rowBytes);
    // Rebase the view so that Row(lo) is the first snapshot row.
    srcView->stride = std::ptrdiff_t(rowBytes);
    srcView->top = snapshot->data() - std::ptrdiff_t(lo) * srcView->stride;
}

// End of the source memory, for loads that read a byte past a 24-bit pixel.
const BYTE* SourceEnd(const PixelView* s, const std::vector<BYTE>& snapshot) {
    // A null result turns wide loads off, as for depths other than 24, which have no use for them.
    if (!s || s->bpp != 24) return nullptr;
    if (!snapshot.empty()) return snapshot.data() + snapshot.size();
    const BYTE* last = s->top + std::ptrdiff_t(s->height - 1) * s->stride;
    return std::max<const BYTE*>(s->top, last) + (s->stride < 0 ? -s->stride : s->stride);
}

}  // namespace

// Returns false when there is nothing to write, such as a missing destination or a fully clipped
// rectangle, and true once the rows are done.
bool RunBlit(const BlitRequest& r) {
    const PixelView& d = r.dst;
    if (!d.top || d.width <= 0 || d.height <= 0) return false;
    // A mask without pixels counts as no mask: foreRop then applies everywhere and backRop is
    // ignored.
    const bool useMask = r.mask && r.mask->top && r.mask->width > 0 && r.mask->height > 0;
    const bool needS = RopUsesSource(r.foreRop) || (useMask && RopUsesSource(r.backRop));
    const bool needD = RopUsesDest(r.foreRop) || (useMask && RopUsesDest(r.backRop));

    BlitGeometry g;
    PixelView srcView;
    if (!PlanGeometry(r, needS, &g, &srcView)) return false;
    const PixelView* s = needS ? &srcView : nullptr;
    const i64 x0 = g.x0, y0 = g.y0, y1 = g.y1, dy = g.dy, dx = g.dx;
    auto srcRow = [&](i64 y) { return g.SrcRow(y); };
    const std::size_t n = std::size_t(g.x1 - x0);

    std::vector<std::int32_t> cols;
    bool contiguous = false;
    std::vector<BYTE> snapshot;
    if (s) {
        // MapColumns can run first because the snapshot moves rows only, never columns. SourceEnd
        // has to follow the snapshot, since it must measure the memory that will be read.
        contiguous = MapColumns(g, n, &cols);
        SnapshotOverlap(d, g, &srcView, &snapshot);
    }
    const BYTE* srcEnd = SourceEnd(s, snapshot);
    // A 4-byte load at the last pixel ends at 3 * (width - 1) + 4 = 3 * width + 1 bytes from the
    // row start.
    auto wide = [&](const BYTE* row) { return srcEnd && row + 3 * s->width + 1 <= srcEnd; };

    Converter* cv = nullptr;
    std::optional<Converter> cvStore;
    if (s) {
        // The request is copied so that the converter sees the view in use here. It keeps no
        // pointer to the copy, which can therefore end with this block.
        BlitRequest withSource = r;
        withSource.src = s;
        cvStore.emplace(withSource);
        cv = &*cvStore;
    }
    const DWORD brush = d.ValueFor(RGB(255, 255, 255));

    std::vector<DWORD> sv(s ? n : 0), dv(needD ? n : 0), out(n), back(useMask ? n : 0);
    const bool plainCopy = r.foreRop == 0xCC && !useMask && s;
    const int bytesPer = d.bpp / 8;  // 0 for sub-byte formats
    // Formats below 8 bits are left out because a run may start in the middle of a byte. Stretched
    // or mirrored columns are not adjacent in memory.
    const bool rawCopy = plainCopy && cv->sameValues && bytesPer > 0 && contiguous;

    // Trimmed source rows are never negative, so -1 cannot match and the first row is always
    // converted.
    i64 prevSrcRow = -1;
    const BYTE* prevDstRow = nullptr;
    for (i64 y = y0; y < y1; ++y) {
        BYTE* drow = d.Row(y);
        if (plainCopy) {
            const i64 srow = srcRow(y);
            // Stretching 2 rows to 4 converts destination rows 0 and 2 and copies rows 1 and 3
            // from the one above. Narrow formats convert every time, as their runs may not start
            // on a byte.
            if (srow == prevSrcRow && bytesPer > 0) {
                std::memcpy(drow + x0 * bytesPer, prevDstRow + x0 * bytesPer, n * std::size_t(bytesPer));
                prevDstRow = drow;
                continue;
            }
            prevSrcRow = srow;
            prevDstRow = drow;
            const BYTE* srowp = s->Row(srow);
            if (rawCopy) {
                std::memcpy(drow + x0 * bytesPer, srowp + std::ptrdiff_t(cols[0]) * bytesPer, n * std::size_t(bytesPer));
            } else if (d.bpp == 32 && (reinterpret_cast<std::uintptr_t>(drow) & 3) == 0) {
                // Writing straight through a DWORD pointer needs the aligned row tested above.
                // Other rows, and other depths, go through sv and WriteRow.
                Fetch(*cv, s->bpp, srowp, cols.data(), n, contiguous, wide(srowp), reinterpret_cast<DWORD*>(drow) + x0);
            } else {
                Fetch(*cv, s->bpp, srowp, cols.data(), n, contiguous, wide(srowp), sv.data());
                WriteRow(d.bpp, drow, x0, n, sv.data());
            }
            continue;
        }
        if (s) {
            const BYTE* srowp = s->Row(srcRow(y));
            Fetch(*cv, s->bpp, srowp, cols.data(), n, contiguous, wide(srowp), sv.data());
        }
        // The destination row is read before anything is stored, so both raster ops work on its
        // original pixels.
        if (needD) ReadRow(d.bpp, drow, x0, n, dv.data());
        const DWORD* sp = s ? sv.data() : nullptr;
        const DWORD* dp = needD ? dv.data() : nullptr;
        ApplyRop(r.foreRop, sp, dp, brush, n, out.data());
        if (useMask) {
            ApplyRop(r.backRop, sp, dp, brush, n, back.data());
            const PixelView& m = *r.mask;
            // The mask is anchored to the unclipped rectangle: with dx = -3 and mx = 0, the first
            // visible pixel uses mask column 3, so clipping does not shift the pattern. It repeats
            // past its edges.
            const BYTE* mrow = m.Row(Wrap(r.my + (y - dy), m.height));
            for (std::size_t i = 0; i < n; ++i) {
                const i64 mx = Wrap(r.mx + (x0 + i64(i) - dx), m.width);
                // A set mask bit keeps the foreRop result and a clear one takes backRop's. The
                // mask is read as 1 bit per pixel whatever its view says.
                if (!((mrow[mx >> 3] >> (7 - (mx & 7))) & 1u)) out[i] = back[i];
            }
        }
        WriteRow(d.bpp, drow, x0, n, out.data());
    }
    return true;
}

// x1 and y1 are exclusive. The value is a raw pixel value, so a colour has to go through ValueFor
// first. False means that clipping left nothing.
bool FillValue(const PixelView& d, i64 x0, i64 y0, i64 x1, i64 y1, DWORD value) {
    x0 = std::max<i64>(x0, 0);
    y0 = std::max<i64>(y0, 0);
    x1 = std::min<i64>(x1, d.width);
    y1 = std::min<i64>(y1, d.height);
    if (!d.top || x0 >= x1 || y0 >= y1) return false;
    const std::size_t n = std::size_t(x1 - x0);
    // One row of values is built and reused for each line; only the 8-bit path below does without
    // it.
    std::vector<DWORD> row(n, value);
    for (i64 y = y0; y < y1; ++y) {
        if (d.bpp == 8) std::memset(d.Row(y) + x0, int(value & 0xFF), n);
        else WriteRow(d.bpp, d.Row(y), x0, n, row.data());
    }
    return true;
}

}  // namespace gdi::detail
