// Blits: raster ops on pixel values, colour/monochrome conversion, nearest-neighbour
// stretching with mirroring and clipping, StretchDIBits scan order, MaskBlt, overlap, and
// arguments far outside the bitmaps.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "raster_fixtures.h"

using namespace rastertest;
using i64 = std::int64_t;

namespace {

// As one half of MAKEROP4 it lets a mask choose between drawing a pixel and keeping it.
constexpr DWORD NOP = 0x00AA0029;  // leaves the destination

// ---------------------------------------------------------------- raster ops

struct RopCase {
    // One raster op with its expected results for 1-bit, 8-bit and true-colour pixels. The op
    // works on the stored values, so idx8 is a combination of indices and not of the colours they
    // stand for.
    const char* name;
    DWORD rop;
    std::vector<DWORD> mono;  // S = 0011, D = 0101 (a full truth table)
    DWORD idx8;               // S = 0xB4, D = 0x5C
    DWORD rgb;                // S = 0xF0A050, D = 0xAACC33
};

// SRCERASE, for example, is S AND NOT D: 0xB4 & 0xA3 = 0xA0 for the indices, and {0, 0, 1, 0} for
// the four bit pairs.
const std::vector<RopCase> kRops = {
    {"SRCCOPY", SRCCOPY, {0, 0, 1, 1}, 0xB4, 0xF0A050},    {"SRCAND", SRCAND, {0, 0, 0, 1}, 0x14, 0xA08010},
    {"SRCPAINT", SRCPAINT, {0, 1, 1, 1}, 0xFC, 0xFAEC73},  {"SRCINVERT", SRCINVERT, {0, 1, 1, 0}, 0xE8, 0x5A6C63},
    {"NOTSRCCOPY", NOTSRCCOPY, {1, 1, 0, 0}, 0x4B, 0x0F5FAF}, {"SRCERASE", SRCERASE, {0, 0, 1, 0}, 0xA0, 0x502040},
    {"DSTINVERT", DSTINVERT, {1, 0, 1, 0}, 0xA3, 0x5533CC}, {"BLACKNESS", BLACKNESS, {0, 0, 0, 0}, 0x00, 0x000000},
    {"WHITENESS", WHITENESS, {1, 1, 1, 1}, 0xFF, 0xFFFFFF},
};

// Entry i is the grey level i. Source and destination then have equal tables, so converting
// colours changes no index and the raster op sees the values the test wrote.
BITMAPINFO GreyRamp8(LONG w, LONG h) {
    BITMAPINFO bi = Info(w, h, 8);
    for (int i = 0; i < 256; ++i) bi.bmiColors[i] = Quad(BYTE(i), BYTE(i), BYTE(i));
    return bi;
}

// Makes a section from a complete header and colour table, and keeps the pointer to its pixels,
// which the tests use for filling it or as input to StretchDIBits.
Surface DibFrom(const BITMAPINFO& bi) {
    void* bits = nullptr;
    Surface s = Surface::Of(CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bits));
    s.bits = bits;
    return s;
}

TEST(RasterOps, CombinePixelValuesAtEveryDepth) {
    for (const RopCase& c : kRops) {
        SCOPED_TRACE(c.name);
        Surface ms = Surface::Mono(4, 1), md = Surface::Mono(4, 1);
        ms.SetValues(0, {0, 0, 1, 1});
        md.SetValues(0, {0, 1, 0, 1});
        EXPECT_EQ(BitBlt(*md, 0, 0, 4, 1, *ms, 0, 0, c.rop), 1);
        EXPECT_EQ(md.Values(0), c.mono);

        Surface is = DibFrom(GreyRamp8(1, 1)), id = DibFrom(GreyRamp8(1, 1));
        is.SetValues(0, {0xB4});
        id.SetValues(0, {0x5C});
        BitBlt(*id, 0, 0, 1, 1, *is, 0, 0, c.rop);
        EXPECT_EQ(id.Values(0)[0], c.idx8);

        for (WORD bpp : {WORD(24), WORD(32)}) {
            Surface rs = Surface::Dib(1, 1, bpp);
            // The 32-bit destination is a screen-format bitmap while the 24-bit one is a section.
            // Both sources are sections.
            Surface rd = bpp == 24 ? Surface::Dib(1, 1, 24) : Surface::Screen32(1, 1);
            rs.SetValues(0, {0xF0A050});
            rd.SetValues(0, {0xAACC33});
            BitBlt(*rd, 0, 0, 1, 1, *rs, 0, 0, c.rop);
            // The whole DWORD is compared, so an inverting op must not show in the top byte:
            // NOTSRCCOPY has to read back as 0x0F5FAF, not 0xFF0F5FAF.
            EXPECT_EQ(rd.Values(0)[0], c.rgb) << bpp << " bpp";
        }
    }
}

// ---------------------------------------------------------------- colour <-> monochrome

TEST(MonoConversion, ColourToMonoComparesWithTheSourceBackground) {
    struct Case {
        const char* name;
        COLORREF srcBk;
        std::vector<DWORD> bits;
    };
    const COLORREF a = RGB(200, 10, 10), b = RGB(10, 200, 10);
    // A mono bit becomes 1 where the source pixel equals the source context's background exactly,
    // so 201 against 200 in red gives no match. The fourth pixel is never set and stays black,
    // which is why only a black background selects it.
    for (const Case& c : {Case{"bk = a", a, {1, 0, 1, 0}}, Case{"bk = b", b, {0, 1, 0, 0}},
                          Case{"bk near a, not equal", RGB(201, 10, 10), {0, 0, 0, 0}},
                          Case{"bk = black", RGB(0, 0, 0), {0, 0, 0, 1}}}) {
        SCOPED_TRACE(c.name);
        Surface src = Surface::Screen32(4, 1), dst = Surface::Mono(4, 1);
        SetPixel(*src, 0, 0, a);
        SetPixel(*src, 1, 0, b);
        SetPixel(*src, 2, 0, a);
        SetBkColor(*src, c.srcBk);
        SetBkColor(*dst, RGB(1, 2, 3));  // the destination's colours play no part
        SetTextColor(*dst, a);
        BitBlt(*dst, 0, 0, 4, 1, *src, 0, 0, SRCCOPY);
        EXPECT_EQ(dst.Values(0), c.bits);

        // Stretched the same way.
        Surface wide = Surface::Mono(8, 1);
        // Doubling the width must repeat each converted bit: {1, 0, 1, 0} becomes {1, 1, 0, 0, 1,
        // 1, 0, 0}.
        StretchBlt(*wide, 0, 0, 8, 1, *src, 0, 0, 4, 1, SRCCOPY);
        std::vector<DWORD> twice;
        for (DWORD v : c.bits) twice.push_back(v), twice.push_back(v);
        EXPECT_EQ(wide.Values(0), twice);
    }
}

TEST(MonoConversion, IndexedSourceComparesIndices) {
    // Entries 1 and 2 have the same colour; the background matches entry 1 (the nearest).
    Surface src = Surface::Dib(3, 1, 4, {Quad(0, 0, 0), Quad(50, 50, 50), Quad(50, 50, 50)});
    src.SetValues(0, {1, 2, 0});
    // The background is first resolved to one index, here 1. The pixel with index 2 then gives 0
    // although its colour is the same.
    SetBkColor(*src, RGB(50, 50, 50));
    Surface dst = Surface::Mono(3, 1);
    BitBlt(*dst, 0, 0, 3, 1, *src, 0, 0, SRCCOPY);
    EXPECT_EQ(dst.Values(0), (std::vector<DWORD>{1, 0, 0}));
}

TEST(MonoConversion, MonoToColourTakesTheDestinationColours) {
    const COLORREF text = RGB(10, 20, 30), bk = RGB(200, 150, 100);
    Surface src = Surface::Mono(2, 1);
    src.SetValues(0, {0, 1});
    SetTextColor(*src, RGB(1, 1, 1));  // the source's colours play no part
    SetBkColor(*src, RGB(2, 2, 2));

    Surface d32 = Surface::Screen32(2, 1);
    // A 0 bit takes the text colour and a 1 bit the background colour, both from the destination
    // context.
    SetTextColor(*d32, text);
    SetBkColor(*d32, bk);
    BitBlt(*d32, 0, 0, 2, 1, *src, 0, 0, SRCCOPY);
    EXPECT_EQ(d32.Colors(0), (std::vector<COLORREF>{text, bk}));

    // Into an indexed bitmap: the nearest entries of those colours.
    Surface d8 = Surface::Dib(2, 1, 8, {Quad(0, 0, 0), Quad(12, 20, 30), Quad(200, 150, 99)});
    // The text colour has no exact entry: (12, 20, 30) is the closest, so bit 0 is stored as index
    // 1. The background goes to (200, 150, 99), index 2.
    SetTextColor(*d8, text);
    SetBkColor(*d8, bk);
    BitBlt(*d8, 0, 0, 2, 1, *src, 0, 0, SRCCOPY);
    EXPECT_EQ(d8.Values(0), (std::vector<DWORD>{1, 2}));

    // The mask idiom: AND with a monochrome mask under black text / white background keeps
    // the destination where the mask is 1 and clears it where it is 0.
    Surface d = Surface::Screen32(2, 1);
    // This context keeps its default colours. The mask idiom depends on them: AND with white
    // changes nothing, and AND with black gives zero.
    d.Fill(RGB(77, 88, 99));
    BitBlt(*d, 0, 0, 2, 1, *src, 0, 0, SRCAND);
    EXPECT_EQ(d.Colors(0), (std::vector<COLORREF>{RGB(0, 0, 0), RGB(77, 88, 99)}));
}

TEST(MonoConversion, OneBitSectionsWithOtherColoursAreIndexed) {
    // A 1-bit table that is not black/white converts by colour, in both directions.
    Surface src = Surface::Dib(2, 1, 1, {Quad(255, 0, 0), Quad(0, 0, 255)});
    src.SetValues(0, {0, 1});
    Surface d32 = Surface::Screen32(2, 1);
    // The text colour is set to something absent from the source table, so treating the source as
    // a plain monochrome bitmap would show in pixel 0.
    SetTextColor(*d32, RGB(9, 9, 9));
    BitBlt(*d32, 0, 0, 2, 1, *src, 0, 0, SRCCOPY);
    EXPECT_EQ(d32.Colors(0), (std::vector<COLORREF>{RGB(255, 0, 0), RGB(0, 0, 255)}));

    Surface back = Surface::Dib(2, 1, 1, {Quad(255, 0, 0), Quad(0, 0, 255)});
    // (10, 10, 240) is not in the table and goes to the nearer entry, blue. Pixel 1 is still blue
    // from the blit before, so both indices are 1.
    SetPixel(*d32, 0, 0, RGB(10, 10, 240));
    BitBlt(*back, 0, 0, 2, 1, *d32, 0, 0, SRCCOPY);
    EXPECT_EQ(back.Values(0), (std::vector<DWORD>{1, 1}));
}

// ---------------------------------------------------------------- stretching and clipping

// Source pixel k has a colour of its own; destinations start as the sentinel.
constexpr COLORREF kSentinel = RGB(0xEE, 0xEE, 0xEE);
// For the six pixels used here, k = 0 to 5, the channels stay within a byte, the colours all
// differ, and none equals the sentinel. A pixel's colour therefore tells which source column it
// came from.
COLORREF SourceColour(int k) { return RGB(BYTE(10 + 20 * k), BYTE(100 + k), BYTE(200 - 10 * k)); }
// The 0x00RRGGBB pixel value of a colour.
DWORD Value(COLORREF c) { return (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c); }

// Builds an n x 1 section whose pixel k has SourceColour(k). Indexed depths get exactly those n
// colours as their table, with pixel k holding index k.
Surface MakeSource(WORD bpp, int n) {
    std::vector<RGBQUAD> table;
    for (int k = 0; k < n; ++k)
        table.push_back(Quad(GetRValue(SourceColour(k)), GetGValue(SourceColour(k)), GetBValue(SourceColour(k))));
    BITMAPINFO bi = Info(n, 1, bpp);
    if (bpp <= 8) {
        std::copy(table.begin(), table.end(), bi.bmiColors);
        bi.bmiHeader.biClrUsed = DWORD(n);
    }
    Surface s = DibFrom(bi);
    for (int k = 0; k < n; ++k) {
        if (bpp <= 8) s.B().SetPixelValue(k, 0, DWORD(k));
        else SetPixel(*s, k, 0, SourceColour(k));
    }
    return s;
}

// Builds a w x 1 destination filled with the sentinel. In an indexed table the sentinel is entry 0
// and SourceColour(k) is entry k + 1, so a blit that copied raw indices instead of matching
// colours would show every column shifted by one.
Surface MakeDest(WORD bpp, int w, int n) {
    Surface d;
    if (bpp == 32) {
        d = Surface::Screen32(w, 1);
    } else {
        BITMAPINFO bi = Info(w, 1, bpp);
        if (bpp <= 8) {
            bi.bmiColors[0] = Quad(0xEE, 0xEE, 0xEE);
            for (int k = 0; k < n; ++k)
                bi.bmiColors[k + 1] =
                    Quad(GetRValue(SourceColour(k)), GetGValue(SourceColour(k)), GetBValue(SourceColour(k)));
            bi.bmiHeader.biClrUsed = DWORD(n + 1);
        }
        d = DibFrom(bi);
    }
    d.Fill(kSentinel);
    return d;
}

// x and w place the destination span, sx and sw the source span. A negative extent runs leftwards
// from its start, so x = 4 with w = -4 covers pixels 0 to 3.
struct StretchCase {
    const char* name;
    LONG x, w, sx, sw;
    std::vector<int> expect;  // source column per destination pixel, -1: untouched
};

// Clipping must not change which column a remaining pixel samples. In "3 to 5 truncates", x = 3
// samples trunc(3 * 3 / 5) = 1. In "mirrored, source clipped", start 8 and extent -4 name columns
// 7, 6, 5, 4, of which 7 and 6 do not exist, so the first two pixels stay untouched.
const std::vector<StretchCase> kStretch = {
    {"1:1", 0, 6, 0, 6, {0, 1, 2, 3, 4, 5, -1, -1}},
    {"x2", 0, 8, 0, 4, {0, 0, 1, 1, 2, 2, 3, 3}},
    {"half", 0, 3, 0, 6, {0, 2, 4, -1, -1, -1, -1, -1}},
    {"3 to 5 truncates", 0, 5, 0, 3, {0, 0, 1, 1, 2, -1, -1, -1}},
    {"mirror by destination", 4, -4, 0, 4, {3, 2, 1, 0, -1, -1, -1, -1}},
    {"mirror by source", 0, 4, 4, -4, {3, 2, 1, 0, -1, -1, -1, -1}},
    {"both negative: upright", 4, -4, 4, -4, {0, 1, 2, 3, -1, -1, -1, -1}},
    {"mirrored and stretched", 0, 6, 3, -3, {2, 2, 1, 1, 0, 0, -1, -1}},
    {"destination left of 0", -2, 6, 0, 6, {2, 3, 4, 5, -1, -1, -1, -1}},
    {"destination past the right", 6, 6, 0, 6, {-1, -1, -1, -1, -1, -1, 0, 1}},
    {"source past its right", 0, 6, 3, 6, {3, 4, 5, -1, -1, -1, -1, -1}},
    {"source left of 0", 0, 4, -2, 4, {-1, -1, 0, 1, -1, -1, -1, -1}},
    {"stretched, source clipped", 0, 8, 4, 4, {4, 4, 5, 5, -1, -1, -1, -1}},
    {"mirrored, source clipped", 0, 4, 8, -4, {-1, -1, 5, 4, -1, -1, -1, -1}},
};

TEST(Stretch, NearestNeighbourMirrorAndClipForEveryFormatPair) {
    struct Pair {
        WORD src, dst;
    };
    for (Pair p : {Pair{32, 32}, Pair{24, 32}, Pair{8, 32}, Pair{4, 32}, Pair{24, 24}, Pair{32, 24}, Pair{8, 8},
                   Pair{24, 8}, Pair{4, 4}}) {
        for (const StretchCase& c : kStretch) {
            SCOPED_TRACE(::testing::Message() << p.src << "->" << p.dst << " " << c.name);
            Surface src = MakeSource(p.src, 6);
            Surface dst = MakeDest(p.dst, 8, 6);
            // The call reports success even where part of the span falls outside either bitmap.
            ASSERT_EQ(StretchBlt(*dst, c.x, 0, c.w, 1, *src, c.sx, 0, c.sw, 1, SRCCOPY), 1);
            std::vector<COLORREF> want;
            for (int k : c.expect) want.push_back(k < 0 ? kSentinel : SourceColour(k));
            EXPECT_EQ(dst.Colors(0), want);

            // StretchDIBits from the source's bits gives the same picture.
            Surface again = MakeDest(p.dst, 8, 6);
            BITMAPINFO bi = Info(6, 1, p.src);
            // The bits alone carry no colours, so the source's table has to go into the header.
            // For true-colour sources the pixels themselves hold the colours.
            std::copy(src.B().colors.begin(), src.B().colors.end(), bi.bmiColors);
            StretchDIBits(*again, c.x, 0, c.w, 1, c.sx, 0, c.sw, 1, src.bits, &bi, DIB_RGB_COLORS, SRCCOPY);
            EXPECT_EQ(again.Colors(0), want);
        }
    }
}

TEST(Stretch, RowsRepeatAndMirrorVertically) {
    // A 1 x 3 source, rows 0..2 from the top.
    Surface src = Surface::Screen32(1, 3);
    for (int k = 0; k < 3; ++k) SetPixel(*src, 0, k, SourceColour(k));
    struct Case {
        const char* name;
        LONG y, h, sy, sh;
        std::vector<int> expect;
    };
    // The row rule matches the column rule. In "starting above the top", 8 rows begin at -4, so
    // destination row 0 is the fifth of them and samples trunc(4 * 3 / 8) = 1. Rows 4 and 5 lie
    // past the end and keep the sentinel.
    for (const Case& c : {Case{"x2", 0, 6, 0, 3, {0, 0, 1, 1, 2, 2}},
                          Case{"mirror", 3, -3, 0, 3, {2, 1, 0, -1, -1, -1}},
                          Case{"mirror by source, x2", 0, 6, 3, -3, {2, 2, 1, 1, 0, 0}},
                          Case{"starting above the top", -4, 8, 0, 3, {1, 1, 2, 2, -1, -1}}}) {
        SCOPED_TRACE(c.name);
        Surface dst = Surface::Screen32(1, 6);
        dst.Fill(kSentinel);
        StretchBlt(*dst, 0, c.y, 1, c.h, *src, 0, c.sy, 1, c.sh, SRCCOPY);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(dst.B().PixelColor(0, y), c.expect[y] < 0 ? kSentinel : SourceColour(c.expect[y])) << y;
    }
}

TEST(Stretch, FastPathsAgreeWithTheSamplingRule) {
    // Odd sizes and a random picture; each destination pixel x samples trunc(x * sw / dw).
    const LONG sw = 37, sh = 23;
    // A fixed seed repeats the same picture on each run with the same C library, so a failure can
    // be reproduced.
    std::srand(7);
    for (WORD bpp : {WORD(24), WORD(8), WORD(32)}) {
        BITMAPINFO bi = Info(sw, sh, bpp);
        for (int i = 0; i < 256; ++i) bi.bmiColors[i] = Quad(BYTE(i), BYTE(255 - i), BYTE(i * 7));
        Surface src = DibFrom(bi);
        const std::size_t bytes = std::size_t(src.B().rowBytes) * sh;
        for (std::size_t i = 0; i < bytes; ++i) static_cast<BYTE*>(src.bits)[i] = BYTE(std::rand());
        struct Size {
            LONG w, h;
        };
        // The sizes cover a plain copy, moderate enlarging and shrinking, mirroring on either
        // axis, and a strong stretch in width combined with a strong shrink in height.
        for (Size d : {Size{37, 23}, Size{46, 28}, Size{27, 17}, Size{-46, 28}, Size{37, -23}, Size{100, 3}}) {
            SCOPED_TRACE(::testing::Message() << bpp << " bpp to " << d.w << "x" << d.h);
            const LONG aw = std::abs(d.w), ah = std::abs(d.h);
            Surface dst = Surface::Screen32(aw, ah);
            // A mirrored span starts at the far edge and runs back, so x is aw when the width is
            // negative and y is ah when the height is. The whole destination is still covered.
            StretchDIBits(*dst, d.w < 0 ? aw : 0, d.h < 0 ? ah : 0, d.w, d.h, 0, 0, sw, sh, src.bits, &bi,
                          DIB_RGB_COLORS, SRCCOPY);
            int wrong = 0;
            for (LONG y = 0; y < ah; ++y) {
                for (LONG x = 0; x < aw; ++x) {
                    // The upright sample is computed first and then flipped. At width 46, x = 45
                    // gives trunc(45 * 37 / 46) = 36, and the mirrored picture takes column 36 -
                    // 36 = 0 there.
                    LONG sx = LONG(std::int64_t(x) * sw / aw), sy = LONG(std::int64_t(y) * sh / ah);
                    if (d.w < 0) sx = sw - 1 - sx;
                    if (d.h < 0) sy = sh - 1 - sy;
                    // Mismatches are counted, so a broken path gives one failure per size instead
                    // of one per pixel.
                    if (dst.B().PixelColor(x, y) != src.B().PixelColor(sx, sy)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(Stretch, OneToOneFrom24BitsMatchesTheSourceBytesForEveryRun) {
    // The paint's hot path works on runs of pixels in blocks; every run length and start
    // around the block sizes, runs that end at the source's last byte in memory (the top
    // row of a bottom-up DIB), and runs clipped by the destination, against the raw bytes.
    constexpr LONG sw = 43, sh = 3, dw = 48;
    std::srand(11);
    for (bool topDown : {false, true}) {
        BITMAPINFO bi = Info(sw, topDown ? -sh : sh, 24);
        Surface src = DibFrom(bi);
        const LONG stride = src.B().rowBytes;
        auto* bytes = static_cast<BYTE*>(src.bits);
        // Random bytes go into the row padding as well: 43 pixels take 129 bytes of a 132-byte
        // row. A run that read past its last pixel would then be likely to show a wrong colour.
        for (LONG i = 0; i < stride * sh; ++i) bytes[i] = BYTE(std::rand());
        // The expected colour is read straight from the bytes, without the bitmap's own pixel
        // reader, so an error common to both paths cannot hide.
        auto sourceAt = [&](LONG x, LONG y) {  // y from the top
            const BYTE* p = bytes + std::ptrdiff_t(topDown ? y : sh - 1 - y) * stride + 3 * x;
            return RGB(p[2], p[1], p[0]);
        };
        struct Run {
            LONG dx, sx, w;
        };
        // The first run loses 5 pixels on the left, and the second has room for 8 of its 20. The
        // third asks for source columns 40 to 51, of which 40 to 42 exist and fall on destination
        // -3 to -1, so nothing may be drawn.
        std::vector<Run> runs = {{-5, 0, 20}, {40, 0, 20}, {-3, 40, 12}};  // clipped left, right, both sides
        // Each width is tried from source columns 0 to 3 and from sw - w, where the run ends at
        // the row's last pixel. The formula for dx varies the destination start too: sx = 0, 1, 2,
        // 3 gives 0, 5, 3, 1.
        for (LONG w = 1; w <= 19; ++w)
            for (LONG sx : {LONG(0), LONG(1), LONG(2), LONG(3), sw - w}) runs.push_back({(sx * 5) % 7, sx, w});
        runs.push_back({0, 0, sw});
        // Starting at 5, the 43 pixels end exactly at the destination's width of 48.
        runs.push_back({5, 0, sw});
        for (const Run& r : runs) {
            SCOPED_TRACE(::testing::Message() << (topDown ? "top-down" : "bottom-up") << " dx " << r.dx << " sx "
                                              << r.sx << " w " << r.w);
            Surface dst = Surface::Screen32(dw, sh);
            dst.Fill(kSentinel);
            StretchDIBits(*dst, r.dx, 0, r.w, sh, r.sx, 0, r.w, sh, src.bits, &bi, DIB_RGB_COLORS, SRCCOPY);
            int wrong = 0;
            for (LONG y = 0; y < sh; ++y)
                for (LONG x = 0; x < dw; ++x) {
                    // The 1:1 mapping turned round: destination column x comes from this source
                    // column. A pixel counts as drawn only if x lies in the run and the column
                    // exists, and all others must still hold the sentinel.
                    const LONG from = x - r.dx + r.sx;
                    const bool inside = x >= r.dx && x < r.dx + r.w && from >= 0 && from < sw;
                    DWORD word;  // the whole word: no stray fourth byte either
                    std::memcpy(&word, dst.B().RowTop(y) + 4 * x, 4);
                    if (word != Value(inside ? sourceAt(from, y) : kSentinel)) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// ---------------------------------------------------------------- StretchDIBits scan order

TEST(StretchDIBits, SourceYCountsFromTheBottomOfBottomUpDibs) {
    // A 1 x 4 picture, rows R0..R3 from the top, as bottom-up and as top-down bits.
    struct Case {
        // sy and sh use the call's own scan numbering, while rows names picture rows from the top.
        const char* name;
        bool bottomUp;
        LONG sy, sh;
        std::vector<int> rows;  // picture rows landing at destination rows 0.., from the top
    };
    // Picture row r of the bottom-up DIB is scan 3 - r. Start 2 and height 2 cover scans 2 and 3,
    // which are rows 1 and 0, drawn upright as {0, 1}. Start 3 with height -2 covers scans 2 and
    // 1, rows 1 and 2, and mirroring gives {2, 1}.
    for (const Case& c : {Case{"bottom-up, the bottom row", true, 0, 1, {3}},
                          Case{"bottom-up, lowest three", true, 0, 3, {1, 2, 3}},
                          Case{"bottom-up, top two", true, 2, 2, {0, 1}},
                          Case{"bottom-up, mirrored", true, 3, -2, {2, 1}},
                          Case{"top-down, the top row", false, 0, 1, {0}},
                          Case{"top-down, rows 2 and 3", false, 2, 2, {2, 3}}}) {
        SCOPED_TRACE(c.name);
        BITMAPINFO bi = Info(1, c.bottomUp ? 4 : -4, 32);
        DWORD bits[4];
        // The same picture goes into memory in either order: with bottom-up bits, row 0 is the
        // last DWORD.
        for (int r = 0; r < 4; ++r) bits[c.bottomUp ? 3 - r : r] = Value(SourceColour(r));
        Surface dst = Surface::Screen32(1, 4);
        dst.Fill(kSentinel);
        const LONG h = std::abs(c.sh);
        // The result is the number of source scans, positive even when the source height is
        // negative.
        EXPECT_EQ(StretchDIBits(*dst, 0, 0, 1, h, 0, c.sy, 1, c.sh, bits, &bi, DIB_RGB_COLORS, SRCCOPY), h);
        for (int y = 0; y < 4; ++y) {
            const COLORREF want = y < int(c.rows.size()) ? SourceColour(c.rows[y]) : kSentinel;
            EXPECT_EQ(dst.B().PixelColor(0, y), want) << "row " << y;
        }
    }
}

TEST(StretchDIBits, EveryDepthReadsItsBits) {
    // One row of four pixels per depth, bits written by hand.
    struct Case {
        WORD bpp;
        std::vector<BYTE> row;  // padded to 4 bytes
        std::vector<COLORREF> want;
    };
    const std::initializer_list<RGBQUAD> table = {Quad(0, 0, 0), Quad(255, 0, 0), Quad(0, 255, 0), Quad(0, 0, 255)};
    // The leftmost pixel sits in the highest bits: 0x50 begins 0, 1, 0, 1 at 1 bit, and 0x12, 0x30
    // gives 1, 2, 3, 0 at 4 bits. True-colour bytes run blue, green, red, so 1, 2, 3 is RGB(3, 2,
    // 1).
    for (const Case& c : {Case{1, {0x50, 0, 0, 0}, {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 0, 0), RGB(255, 0, 0)}},
                          Case{4, {0x12, 0x30, 0, 0}, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 0, 0)}},
                          Case{8, {3, 2, 1, 0}, {RGB(0, 0, 255), RGB(0, 255, 0), RGB(255, 0, 0), RGB(0, 0, 0)}},
                          Case{24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                               {RGB(3, 2, 1), RGB(6, 5, 4), RGB(9, 8, 7), RGB(12, 11, 10)}},
                          Case{32, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0},
                               {RGB(3, 2, 1), RGB(6, 5, 4), RGB(9, 8, 7), RGB(12, 11, 10)}}}) {
        SCOPED_TRACE(c.bpp);
        BITMAPINFO bi = Info(4, 1, c.bpp, c.bpp <= 8 ? table : std::initializer_list<RGBQUAD>{});
        Surface dst = Surface::Screen32(4, 1);
        StretchDIBits(*dst, 0, 0, 4, 1, 0, 0, 4, 1, c.row.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(dst.Colors(0), c.want);
    }
}

// ---------------------------------------------------------------- MaskBlt

TEST(MaskBlt, MaskBitsChooseForegroundOrBackgroundOp) {
    struct Case {
        const char* name;
        std::vector<DWORD> mask;
        LONG mx;
        DWORD rop;
        std::vector<char> from;  // 'S' source, 'D' destination kept
    };
    // MAKEROP4 takes the op for mask bits of 1 first and the op for 0 second. Mask positions wrap
    // in both directions: with offset -1, pixel 0 uses bit 3 of the four-pixel mask, and with
    // offset 1, pixel 3 uses bit 0.
    for (const Case& c : {Case{"copy where set", {1, 0, 1, 0}, 0, MAKEROP4(SRCCOPY, NOP), {'S', 'D', 'S', 'D'}},
                          Case{"keep where set", {1, 0, 1, 0}, 0, MAKEROP4(NOP, SRCCOPY), {'D', 'S', 'D', 'S'}},
                          Case{"mask offset", {1, 0, 1, 0}, 1, MAKEROP4(SRCCOPY, NOP), {'D', 'S', 'D', 'S'}},
                          Case{"small mask repeats", {1, 0}, 0, MAKEROP4(SRCCOPY, NOP), {'S', 'D', 'S', 'D'}},
                          Case{"negative offset wraps", {1, 1, 1, 0}, -1, MAKEROP4(SRCCOPY, NOP), {'D', 'S', 'S', 'S'}}}) {
        SCOPED_TRACE(c.name);
        Surface src = Surface::Screen32(4, 1), dst = Surface::Screen32(4, 1);
        src.Fill(RGB(1, 2, 3));
        dst.Fill(RGB(7, 8, 9));
        // The mask is exactly as wide as the case's list, so the two-entry case really has to
        // repeat to cover four pixels.
        UniqueBitmap mask(CreateBitmap(LONG(c.mask.size()), 1, 1, 1, nullptr));
        for (std::size_t i = 0; i < c.mask.size(); ++i) mask->SetPixelValue(LONG(i), 0, c.mask[i]);
        EXPECT_EQ(MaskBlt(*dst, 0, 0, 4, 1, *src, 0, 0, mask.get(), c.mx, 0, c.rop), 1);
        std::vector<COLORREF> want;
        for (char f : c.from) want.push_back(f == 'S' ? RGB(1, 2, 3) : RGB(7, 8, 9));
        EXPECT_EQ(dst.Colors(0), want);
    }
}

TEST(MaskBlt, NullMaskIsABitBltAndColourMasksAreRefused) {
    Surface src = Surface::Screen32(2, 1), dst = Surface::Screen32(2, 1);
    src.Fill(RGB(1, 2, 3));
    // With no mask the foreground op applies to the whole area. The background op, which would
    // keep the destination, is not used.
    EXPECT_EQ(MaskBlt(*dst, 0, 0, 2, 1, *src, 0, 0, nullptr, 0, 0, MAKEROP4(SRCCOPY, NOP)), 1);
    EXPECT_EQ(dst.Colors(0), (std::vector<COLORREF>{RGB(1, 2, 3), RGB(1, 2, 3)}));
    UniqueBitmap colourMask(CreateCompatibleBitmap(SCREEN_DC, 2, 1));
    // A 32-bit bitmap cannot serve as a mask, and the call returns 0.
    EXPECT_EQ(MaskBlt(*dst, 0, 0, 2, 1, *src, 0, 0, colourMask.get(), 0, 0, MAKEROP4(SRCCOPY, NOP)), 0);
}

// ---------------------------------------------------------------- overlap, shared memory, absurd arguments

TEST(Blit, OverlappingCopyWithinOneBitmapActsLikeMemmove) {
    for (WORD bpp : {WORD(32), WORD(8), WORD(1)}) {
        SCOPED_TRACE(bpp);
        BITMAPINFO bi = bpp == 8 ? GreyRamp8(4, 1) : Info(4, 1, bpp, {Quad(0, 0, 0), Quad(255, 255, 255)});
        Surface s = DibFrom(bi);
        const std::vector<DWORD> v = bpp == 1 ? std::vector<DWORD>{1, 0, 0, 1} : std::vector<DWORD>{10, 20, 30, 40};
        s.SetValues(0, {v[0], v[1], v[2], v[3]});
        // A copy that went left to right in place would read pixels it had already overwritten and
        // spread v[0] over the row. The 1-bit case checks this for pixels that share a byte: {1,
        // 0, 0, 1} must become {1, 1, 0, 0}.
        BitBlt(*s, 1, 0, 3, 1, *s, 0, 0, SRCCOPY);
        EXPECT_EQ(s.Values(0), (std::vector<DWORD>{v[0], v[0], v[1], v[2]}));
        s.SetValues(0, {v[0], v[1], v[2], v[3]});
        // The opposite direction needs the opposite order, so a fixed copying direction would fail
        // one of the two checks.
        BitBlt(*s, 0, 0, 3, 1, *s, 1, 0, SRCCOPY);
        EXPECT_EQ(s.Values(0), (std::vector<DWORD>{v[1], v[2], v[3], v[3]}));
    }
}

TEST(Blit, WritingASharedBitmapLeavesItsCopy) {
    Surface dst = Surface::Screen32(2, 1), src = Surface::Screen32(2, 1);
    src.Fill(RGB(5, 5, 5));
    // The copy shares the destination's memory, so the stretch below must detach it before
    // writing. The copy then keeps the black it had.
    UniqueBitmap before(CopyBitmap(&dst.B()));
    StretchBlt(*dst, 0, 0, 2, 1, *src, 0, 0, 1, 1, SRCCOPY);
    EXPECT_EQ(dst.B().PixelColor(1, 0), RGB(5, 5, 5));
    EXPECT_EQ(before->PixelColor(1, 0), RGB(0, 0, 0));
}

TEST(Blit, ArgumentsFarOutsideTheBitmapsStayInside) {
    struct Case {
        LONG x, y, w, h, sx, sy, sw, sh;
    };
    const LONG M = INT_MAX, m = INT_MIN;
    // The cases mix the extreme LONG values as positions and extents. Sums such as x + w, or the
    // negation of INT_MIN, do not fit in 32 bits, so clipping has to work in a wider type.
    for (const Case& c : {Case{m, m, M, M, 0, 0, M, M}, Case{0, 0, M, M, m, m, 1, 1}, Case{-1, -1, m, m, 0, 0, 2, 2},
                          Case{0, 0, 4, 4, 0, 0, m, m}, Case{3, 3, M, 1, 0, 0, -M, 1}, Case{M, M, M, M, M, M, M, M},
                          Case{m, m, m, m, m, m, m, m}, Case{-3, -3, 10, 10, -2, -2, 3, 3}, Case{2, 2, 1, 1, M, M, 1, 1},
                          Case{0, 0, M, 1, 0, 0, 1, M}, Case{1, 1, -M, -M, 1, 1, M, M}}) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " <- " << c.sx << ","
                                          << c.sy << " " << c.sw << "x" << c.sh);
        for (WORD bpp : {WORD(32), WORD(24), WORD(4), WORD(1)}) {
            Surface src = Surface::Dib(3, 3, bpp, {Quad(0, 0, 0), Quad(255, 255, 255)});
            Surface dst = Surface::Dib(4, 4, bpp, {Quad(0, 0, 0), Quad(255, 255, 255)});
            src.Fill(RGB(255, 255, 255));
            // The pictures drawn here are not compared. The calls must return without touching
            // memory outside the bitmaps, which a memory checker would make visible.
            StretchBlt(*dst, c.x, c.y, c.w, c.h, *src, c.sx, c.sy, c.sw, c.sh, SRCCOPY);
            StretchBlt(*dst, c.x, c.y, c.w, c.h, *src, c.sx, c.sy, c.sw, c.sh, SRCINVERT);
            BitBlt(*dst, c.x, c.y, c.w, c.h, *src, c.sx, c.sy, SRCCOPY);
            BITMAPINFO bi = Info(3, 3, bpp, {Quad(0, 0, 0), Quad(255, 255, 255)});
            StretchDIBits(*dst, c.x, c.y, c.w, c.h, c.sx, c.sy, c.sw, c.sh, src.bits, &bi, DIB_RGB_COLORS, SRCCOPY);
            UniqueBitmap mask(CreateBitmap(2, 2, 1, 1, nullptr));
            // The source extents serve here as the mask offset, so the wrapping of mask positions
            // also meets INT_MIN and INT_MAX.
            MaskBlt(*dst, c.x, c.y, c.w, c.h, *src, c.sx, c.sy, mask.get(), c.sw, c.sh, MAKEROP4(SRCCOPY, NOP));
            PatBlt(*dst, c.x, c.y, c.w, c.h, DSTINVERT);
            RECT r{c.x, c.y, c.sw, c.sh};
            FillRect(*dst, &r, RGB(1, 1, 1));
            // The origin moves only now, so the calls above ran with the context's initial origin
            // and the next blit adds a second extreme offset to its position.
            dst.dc->origin = POINT{c.sx, c.sy};
            BitBlt(*dst, c.x, c.y, c.w, c.h, *src, c.sx, c.sy, SRCCOPY);
            // GetPixel adds the origin to its coordinates and reports CLR_INVALID outside the 4 x
            // 4 bitmap. The expected side adds in 64 bits, since INT_MAX + INT_MAX would overflow
            // a LONG. For example, -3 with origin -2 is -5, outside.
            EXPECT_EQ(GetPixel(*dst, c.x, c.y) == CLR_INVALID,
                      i64(c.x) + c.sx < 0 || i64(c.y) + c.sy < 0 || i64(c.x) + c.sx >= 4 || i64(c.y) + c.sy >= 4);
        }
    }
}

TEST(StretchDIBits, AbsurdHeadersAreRefused) {
    Surface dst = Surface::Screen32(2, 2);
    const BYTE bits[16] = {};
    // The 16 bytes of bits would not cover the larger sizes, so each header has to be refused
    // before any pixel is read.
    for (BITMAPINFO bi : {Info(INT_MAX, INT_MAX, 32), Info(INT_MAX, -INT_MAX, 24), Info(70000, 70000, 32),
                          Info(4, 0, 32), Info(0, 4, 32), Info(4, INT_MIN, 8), Info(4, 4, 16)})
        EXPECT_EQ(StretchDIBits(*dst, 0, 0, 2, 2, 0, 0, 2, 2, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 0);
    BITMAPINFO rle = Info(2, 2, 8);
    // The size and depth are valid here, so the compression field alone must cause the refusal.
    rle.bmiHeader.biCompression = 1;
    EXPECT_EQ(StretchDIBits(*dst, 0, 0, 2, 2, 0, 0, 2, 2, bits, &rle, DIB_RGB_COLORS, SRCCOPY), 0);
    BITMAPINFO ok = Info(2, 2, 32);
    EXPECT_EQ(StretchDIBits(*dst, 0, 0, 2, 2, 0, 0, 2, 2, bits, &ok, 7, SRCCOPY), 0);  // unknown usage
}

// ---------------------------------------------------------------- a reader's colour-keyed drawing

// The transparent-colour drawing a picture reader performs with these calls: a monochrome
// mask from the key colour, the destination cut out with it, the source's key pixels
// cleared, both combined, here stretched 2 x 2.
TEST(Blit, ColourKeyedDrawingThroughMonochromeMasks) {
    const COLORREF key = RGB(255, 0, 255), ink = RGB(0, 0, 200);
    Surface canvas = Surface::Screen32(4, 2);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y) SetPixel(*canvas, x, y, RGB(BYTE(x * 60), BYTE(y * 100), 30));
    // The snapshot is taken before any drawing. The final check compares the key-coloured area
    // with it.
    Surface before = Surface::Of(CopyBitmap(&canvas.B()));

    BITMAPINFO bi = Info(2, 1, 24);
    const BYTE bits[8] = {255, 0, 255, 200, 0, 0, 0, 0};  // key, ink
    Surface src = Surface::Of(CreateDIBitmap(*canvas, &bi.bmiHeader, CBM_INIT, bits, &bi, DIB_RGB_COLORS));
    Surface back = Surface::Mono(4, 2), mask = Surface::Mono(4, 2);
    Surface work = Surface::Of(CreateCompatibleBitmap(*canvas, 4, 2));

    // The background colour decides which source pixels become 1 in the mask, so it is the key for
    // this one blit and is restored before the source is drawn on.
    COLORREF old = SetBkColor(*src, key);
    StretchBlt(*mask, 0, 0, 4, 2, *src, 0, 0, 2, 1, SRCCOPY);
    SetBkColor(*src, old);
    // The mask is {1, 1, 0, 0} in each row, 1 for the key colour. The inverse, {0, 0, 1, 1}, marks
    // the ink.
    BitBlt(*back, 0, 0, 4, 2, *mask, 0, 0, NOTSRCCOPY);
    BitBlt(*work, 0, 0, 4, 2, *canvas, 0, 0, SRCCOPY);
    // Under the default black text and white background this keeps the canvas where the key was
    // and blackens the place for the ink.
    BitBlt(*work, 0, 0, 4, 2, *mask, 0, 0, SRCAND);
    // Shrinking 4 x 2 to 2 x 1 samples columns 0 and 2 of the inverse mask, giving {0, 1}. The key
    // pixel turns black and the ink stays.
    StretchBlt(*src, 0, 0, 2, 1, *back, 0, 0, 4, 2, SRCAND);
    // OR can combine the two because wherever one side has a picture the other is black. Skipping
    // either AND step would mix the colours.
    StretchBlt(*work, 0, 0, 4, 2, *src, 0, 0, 2, 1, SRCPAINT);
    BitBlt(*canvas, 0, 0, 4, 2, *work, 0, 0, SRCCOPY);

    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(canvas.B().PixelColor(x, y), x < 2 ? before.B().PixelColor(x, y) : ink) << x << "," << y;
}

}  // namespace
