// Logical palettes: the halftone palette's shape, entry access, resizing, nearest index and
// selection bookkeeping.
#include <cstring>

#include "raster_fixtures.h"

using namespace rastertest;

namespace {

// Compares the three colour channels and leaves peFlags out, so a test that cares about the flags
// has to check them itself.
bool Same(const PALETTEENTRY& e, BYTE r, BYTE g, BYTE b) { return e.peRed == r && e.peGreen == g && e.peBlue == b; }

// Checks the layout of the 256 entries by position. A cube colour sits at 10 + 36r + 6g + b with
// steps of 51 per channel: r=1, g=2, b=3 gives entry 61, which is (51, 102, 153), and r=g=b=5
// gives 225, the last one.
TEST(Palette, HalftoneHasStaticColoursCubeAndGreys) {
    UniquePalette pal(CreateHalftonePalette(SCREEN_DC));
    ASSERT_TRUE(pal);
    PALETTEENTRY e[256];
    ASSERT_EQ(GetPaletteEntries(pal.get(), 0, 256, e), 256u);
    // With a count of zero and no buffer the call copies nothing and returns the palette's size;
    // later tests use it as a size query.
    EXPECT_EQ(GetPaletteEntries(pal.get(), 0, 0, nullptr), 256u);

    // Static colours at both ends, where palette devices keep them.
    struct Fixed {
        int index;
        BYTE r, g, b;
    };
    for (const Fixed& f : {Fixed{0, 0, 0, 0}, Fixed{1, 128, 0, 0}, Fixed{7, 192, 192, 192}, Fixed{8, 192, 220, 192},
                           Fixed{9, 166, 202, 240}, Fixed{246, 255, 251, 240}, Fixed{248, 128, 128, 128},
                           Fixed{249, 255, 0, 0}, Fixed{252, 0, 0, 255}, Fixed{255, 255, 255, 255}})
        EXPECT_TRUE(Same(e[f.index], f.r, f.g, f.b)) << "entry " << f.index;

    // The 6x6x6 cube in 10..225, red varying slowest.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                ASSERT_TRUE(Same(e[10 + 36 * r + 6 * g + b], BYTE(51 * r), BYTE(51 * g), BYTE(51 * b)));

    // 226..245: greys strictly rising, none repeating a cube grey.
    for (int i = 226; i < 246; ++i) {
        EXPECT_TRUE(e[i].peRed == e[i].peGreen && e[i].peGreen == e[i].peBlue) << i;
        // Cube greys are the multiples of 51 from 0 to 255, so a non-zero remainder proves that
        // this grey is not already in the cube.
        EXPECT_NE(e[i].peRed % 51, 0) << i;
        // Entry 226 follows entry 225, the cube's white, so the rise can only be checked from 227
        // on.
        if (i > 226) {
            EXPECT_GT(e[i].peRed, e[i - 1].peRed) << i;
        }
    }
    for (const auto& x : e) EXPECT_EQ(x.peFlags, 0);
}

TEST(Palette, EntriesAreReadAndWrittenWithinRange) {
    LOGPALETTE lp;
    lp.palNumEntries = 3;
    lp.palPalEntry[0] = {1, 2, 3, 0};
    lp.palPalEntry[1] = {4, 5, 6, 0};
    lp.palPalEntry[2] = {7, 8, 9, 0};
    UniquePalette pal(CreatePalette(&lp));
    ASSERT_TRUE(pal);

    PALETTEENTRY in[4] = {{10, 10, 10, 0}, {20, 20, 20, 0}, {30, 30, 30, 0}, {40, 40, 40, 0}};
    // Starting at 1 in a palette of three leaves room for two, so in[2] and in[3] are dropped and
    // the result counts what was written.
    EXPECT_EQ(SetPaletteEntries(pal.get(), 1, 4, in), 2u);  // clipped to the palette
    PALETTEENTRY out[4] = {};
    EXPECT_EQ(GetPaletteEntries(pal.get(), 0, 4, out), 3u);
    EXPECT_TRUE(Same(out[0], 1, 2, 3));
    EXPECT_TRUE(Same(out[1], 10, 10, 10));
    EXPECT_TRUE(Same(out[2], 20, 20, 20));
    // Index 3 is one past the last entry: reading and writing there both return 0 instead of
    // failing loudly.
    EXPECT_EQ(GetPaletteEntries(pal.get(), 3, 1, out), 0u);
    EXPECT_EQ(SetPaletteEntries(pal.get(), 3, 1, in), 0u);

    WORD count = 0;
    // For a palette GetObject delivers the entry count as a WORD and returns the bytes written,
    // here 2.
    EXPECT_EQ(GetObject(pal.get(), sizeof count, &count), 2);
    EXPECT_EQ(count, 3);

    // Creation refuses sizes just outside 1 to 256, although ResizePalette below accepts 300.
    lp.palNumEntries = 0;
    EXPECT_EQ(CreatePalette(&lp), nullptr);
    lp.palNumEntries = 257;
    EXPECT_EQ(CreatePalette(&lp), nullptr);
}

TEST(Palette, ResizeKeepsHeadAndAddsBlack) {
    UniquePalette pal(CreateHalftonePalette(SCREEN_DC));
    ASSERT_EQ(ResizePalette(pal.get(), 16), 1);
    EXPECT_EQ(GetPaletteEntries(pal.get(), 0, 0, nullptr), 16u);
    // Sized for the larger of the two palettes read back below.
    PALETTEENTRY e[300];
    GetPaletteEntries(pal.get(), 0, 16, e);
    EXPECT_TRUE(Same(e[1], 128, 0, 0));
    // 10 + 1 is the cube's second blue step, so the head survived the cut to 16 entries.
    EXPECT_TRUE(Same(e[11], 0, 0, 51));
    ASSERT_EQ(ResizePalette(pal.get(), 300), 1);
    ASSERT_EQ(GetPaletteEntries(pal.get(), 0, 300, e), 300u);
    // Entry 15 was the last one kept by the shrink; entries from 16 up are new after growing and
    // must not bring back the old halftone colours.
    EXPECT_TRUE(Same(e[15], 0, 0, 255));
    EXPECT_TRUE(Same(e[299], 0, 0, 0));
    EXPECT_EQ(ResizePalette(pal.get(), 0), 0);
}

TEST(Palette, NearestIndex) {
    LOGPALETTE lp;
    lp.palNumEntries = 4;
    lp.palPalEntry[0] = {0, 0, 0, 0};
    lp.palPalEntry[1] = {255, 0, 0, 0};
    lp.palPalEntry[2] = {255, 0, 0, 0};  // duplicate: the first one wins
    lp.palPalEntry[3] = {200, 200, 200, 0};
    UniquePalette pal(CreatePalette(&lp));
    struct Case {
        COLORREF c;
        UINT index;
    };
    // In squared RGB distance, (200, 30, 30) is 4825 from red, 41800 from black and 57800 from the
    // grey, hence index 1. (60, 60, 60) is 10800 from black and 58800 from the grey, hence 0.
    for (const Case& c : {Case{RGB(0, 0, 0), 0}, Case{RGB(255, 0, 0), 1}, Case{RGB(200, 30, 30), 1},
                          Case{RGB(255, 255, 255), 3}, Case{RGB(60, 60, 60), 0}})
        EXPECT_EQ(GetNearestPaletteIndex(pal.get(), c.c), c.index) << std::hex << c.c;
    EXPECT_EQ(GetNearestPaletteIndex(nullptr, 0), CLR_INVALID);
}

TEST(Palette, SelectionIsBookkeptAndBlocksDeletion) {
    UniqueDC dc(CreateCompatibleDC(SCREEN_DC));
    // Held as a raw handle because the test deletes it itself and checks each result.
    HPALETTE pal = CreateHalftonePalette(dc.get());
    HPALETTE def = SelectPalette(dc.get(), pal, 0);
    ASSERT_NE(def, nullptr);  // the default palette, never "none"
    EXPECT_EQ(GetCurrentObject(dc.get(), GdiObject::Kind::Palette), pal);
    EXPECT_EQ(RealizePalette(dc.get()), 0u);
    EXPECT_EQ(DeleteObject(pal), 0);  // selected
    // Selecting the default again hands back pal and releases it, which is what lets the next
    // deletion succeed.
    EXPECT_EQ(SelectPalette(dc.get(), def, 0), pal);
    EXPECT_EQ(DeleteObject(pal), 1);
    EXPECT_EQ(DeleteObject(def), 1);  // stock: accepted, nothing happens
    // The default palette still answers with its 20 entries after the accepted deletion.
    EXPECT_EQ(GetPaletteEntries(def, 0, 0, nullptr), 20u);

    // Through SelectObject as well, and DeleteDC releases it.
    HPALETTE p2 = CreateHalftonePalette(dc.get());
    EXPECT_EQ(SelectObject(dc.get(), p2), def);
    dc.reset();
    EXPECT_EQ(DeleteObject(p2), 1);
}

TEST(Palette, PaletteIndexedDibColoursComeFromTheContextsPalette) {
    Surface s = Surface::Screen32(2, 1);
    LOGPALETTE lp;
    lp.palNumEntries = 3;
    lp.palPalEntry[0] = {0, 0, 0, 0};
    lp.palPalEntry[1] = {10, 20, 30, 0};
    lp.palPalEntry[2] = {40, 50, 60, 0};
    UniquePalette pal(CreatePalette(&lp));
    HPALETTE old = SelectPalette(*s, pal.get(), 0);

    BITMAPINFO bi = Info(2, 1, 8);
    // Info was given no colours and left the count at 0, so the size of the index table is set by
    // hand.
    bi.bmiHeader.biClrUsed = 2;
    const WORD idx[2] = {2, 1};  // table entry 0 -> palette 2, entry 1 -> palette 1
    // Under DIB_PAL_COLORS the colour table holds 16-bit palette indices instead of RGBQUADs, so
    // both fit in the first four bytes.
    std::memcpy(bi.bmiColors, idx, sizeof idx);
    // One 8 bpp row padded to four bytes. Pixel value 1 goes through table entry 1 to palette
    // entry 1, (10, 20, 30); value 0 goes through table entry 0 to palette entry 2, (40, 50, 60).
    const BYTE bits[4] = {1, 0, 0, 0};
    EXPECT_NE(StretchDIBits(*s, 0, 0, 2, 1, 0, 0, 2, 1, bits, &bi, DIB_PAL_COLORS, SRCCOPY), 0);
    EXPECT_EQ(s.Colors(0), (std::vector<COLORREF>{RGB(10, 20, 30), RGB(40, 50, 60)}));
    // pal is destroyed before s, and a selected palette cannot be deleted, so the old one has to
    // go back first.
    SelectPalette(*s, old, 0);
}

}  // namespace
