// Memory device contexts: selection and deletion rules, colours, device capabilities,
// origin and write notification, pixel access.
#include <climits>

#include "raster_fixtures.h"

using namespace rastertest;

namespace {

// Pins the state a memory context starts in before anything is selected. The setter test below
// depends on it, since white and black are the first "previous" values it expects back.
TEST(DeviceContext, FreshContextHoldsAOneByOneMonochromeBitmap) {
    UniqueDC dc(CreateCompatibleDC(SCREEN_DC));
    ASSERT_TRUE(dc);
    HBITMAP stock = static_cast<HBITMAP>(GetCurrentObject(dc.get(), GdiObject::Kind::Bitmap));
    ASSERT_TRUE(stock);
    EXPECT_EQ(stock->width, 1);
    EXPECT_EQ(stock->height, 1);
    EXPECT_TRUE(stock->IsMonochrome());
    EXPECT_EQ(GetBkColor(dc.get()), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc.get()), RGB(0, 0, 0));
}

// A bitmap can be selected into one context at a time, and DeleteObject refuses it while it is
// held. The steps depend on their order: each delete succeeds only after the holder has let go of
// the bitmap.
TEST(DeviceContext, SelectReturnsPreviousAndSelectedBitmapsCannotBeDeleted) {
    UniqueDC a(CreateCompatibleDC(SCREEN_DC)), b(CreateCompatibleDC(a.get()));
    HBITMAP bmp = CreateCompatibleBitmap(SCREEN_DC, 2, 2);
    HBITMAP other = CreateCompatibleBitmap(SCREEN_DC, 2, 2);
    HGDIOBJ stock = SelectObject(a.get(), bmp);
    EXPECT_EQ(stock, a->stockBitmap);
    EXPECT_EQ(SelectObject(b.get(), bmp), nullptr);  // already in a
    EXPECT_EQ(DeleteObject(bmp), 0);
    // Selecting `other` hands back `bmp` and so releases it, which is why the same DeleteObject
    // call that just failed now returns 1.
    EXPECT_EQ(SelectObject(a.get(), other), bmp);
    EXPECT_EQ(DeleteObject(bmp), 1);
    EXPECT_EQ(DeleteObject(bmp), 0);  // gone
    a.reset();                        // deleting the context releases `other`
    EXPECT_EQ(DeleteObject(other), 1);
    EXPECT_EQ(SelectObject(b.get(), nullptr), nullptr);
}

TEST(DeviceContext, IsDCTurnsFalseOnDeletion) {
    // Held as a raw handle because the test deletes it by hand and goes on using the stale value,
    // which an owning wrapper would delete again.
    HDC dc = CreateCompatibleDC(SCREEN_DC);
    EXPECT_TRUE(IsDC(dc));
    EXPECT_EQ(DeleteDC(dc), 1);
    EXPECT_FALSE(IsDC(dc));
    EXPECT_EQ(DeleteDC(dc), 0);
    EXPECT_FALSE(IsDC(nullptr));
    // A stale handle stays "not a DC" while new contexts come and go.
    for (int i = 0; i < 10; ++i) {
        // Each context dies at the end of its pass, so an allocator that reuses freed memory at
        // once could hand back the old address. A repeated handle would make the stale one look
        // alive again.
        UniqueDC fresh(CreateCompatibleDC(SCREEN_DC));
        EXPECT_NE(fresh.get(), dc);
    }
    EXPECT_FALSE(IsDC(dc));
}

TEST(DeviceContext, ColourAndModeSettersReturnThePreviousValue) {
    UniqueDC dc(CreateCompatibleDC(SCREEN_DC));
    EXPECT_EQ(SetBkColor(dc.get(), RGB(1, 2, 3)), RGB(255, 255, 255));
    EXPECT_EQ(SetBkColor(dc.get(), RGB(4, 5, 6)), RGB(1, 2, 3));
    EXPECT_EQ(SetTextColor(dc.get(), RGB(7, 8, 9)), RGB(0, 0, 0));
    EXPECT_EQ(GetTextColor(dc.get()), RGB(7, 8, 9));
    EXPECT_EQ(SetStretchBltMode(dc.get(), COLORONCOLOR), BLACKONWHITE);
    // An unknown mode is refused with 0 and must leave the stored mode alone. The next line checks
    // that through STRETCH_DELETESCANS, another name for the value of COLORONCOLOR.
    EXPECT_EQ(SetStretchBltMode(dc.get(), 99), 0);
    EXPECT_EQ(GetStretchBltMode(dc.get()), STRETCH_DELETESCANS);
    EXPECT_EQ(SetBkColor(nullptr, 0), CLR_INVALID);
}

TEST(DeviceContext, CapsFollowTheScreen) {
    struct Case {
        int bpp;
        int bitspixel, numcolors, sizepalette;
        bool palette;
    };
    // A copy of the shared screen settings, put back at the end. The checks in between are
    // EXPECTs, so a failure still reaches that line; an ASSERT would return early and leave the
    // wrong depth for later tests.
    const ScreenInfo saved = Screen();
    // Created once, before the depth changes, so the loop shows that a memory context reports the
    // screen's current depth and not the one it was created under.
    UniqueDC mem(CreateCompatibleDC(SCREEN_DC));
    // Palette size is 2 to the depth, 256 at 8 bits and 16 at 4, while NUMCOLORS stays 20 for
    // both. Depths without a palette report -1 and 0.
    for (const Case& c : {Case{32, 32, -1, 0, false}, Case{24, 24, -1, 0, false}, Case{8, 8, 20, 256, true},
                          Case{4, 4, 20, 16, true}}) {
        Screen().bitsPerPixel = c.bpp;
        for (HDC dc : {SCREEN_DC, mem.get()}) {
            EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bitspixel);
            EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
            EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numcolors);
            EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizepalette);
            EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, c.palette) << c.bpp;
        }
    }
    Screen() = saved;
}

TEST(DeviceContext, OriginShiftsDrawingAndOnWriteFollowsWrites) {
    Surface s = Surface::Screen32(4, 4);
    int writes = 0;
    s.dc->onWrite = [&] { ++writes; };
    // Logical (0, 0) now lands on bitmap pixel (2, 1). Drawing calls and GetPixel take logical
    // coordinates, while PixelColor on the bitmap ignores the origin, so comparing the two exposes
    // the shift.
    s.dc->origin = POINT{2, 1};
    RECT r{0, 0, 1, 1};
    FillRect(*s, &r, RGB(9, 9, 9));
    EXPECT_EQ(s.B().PixelColor(2, 1), RGB(9, 9, 9));
    EXPECT_EQ(s.B().PixelColor(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(GetPixel(*s, 0, 0), RGB(9, 9, 9));

    // The origin moves this rectangle to start at (7, 6), wholly outside the 4x4 bitmap.
    RECT outside{5, 5, 9, 9};
    FillRect(*s, &outside, RGB(1, 1, 1));  // clipped away: nothing written, no notice
    EXPECT_EQ(writes, 1);
    // Negative logical coordinates are valid here: -2 + 2 and -1 + 1 give bitmap pixel (0, 0).
    PatBlt(*s, -2, -1, 1, 1, WHITENESS);
    EXPECT_EQ(s.B().PixelColor(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(writes, 2);
    SetPixel(*s, 1, 1, RGB(3, 3, 3));
    EXPECT_EQ(s.B().PixelColor(3, 2), RGB(3, 3, 3));
    EXPECT_EQ(writes, 3);
}

TEST(DeviceContext, PixelsOutsideTheBitmapAreInvalid) {
    Surface s = Surface::Dib(2, 2, 4, {Quad(0, 0, 0), Quad(50, 60, 70)});
    // One point just past each edge, then the extremes, where careless coordinate arithmetic would
    // overflow.
    for (POINT p : {POINT{-1, 0}, POINT{0, -1}, POINT{2, 0}, POINT{0, 2}, POINT{INT_MAX, INT_MAX},
                    POINT{INT_MIN, INT_MIN}}) {
        EXPECT_EQ(GetPixel(*s, p.x, p.y), CLR_INVALID);
        EXPECT_EQ(SetPixel(*s, p.x, p.y, 0), CLR_INVALID);
    }
    // SetPixel answers with the colour it could set.
    EXPECT_EQ(SetPixel(*s, 1, 1, RGB(49, 61, 70)), RGB(50, 60, 70));
    // The bitmap stores a palette index, not a colour. (49, 61, 70) is far closer to entry 1 than
    // to black, so 1 is stored and that entry's colour is what SetPixel returned.
    EXPECT_EQ(s.B().PixelValue(1, 1), 1u);
}

TEST(DeviceContext, PatBltOpsAndRefusals) {
    Surface s = Surface::Dib(3, 1, 8, {Quad(0, 0, 0)});
    // The starting value differs from the result of every operation below, so a skipped one would
    // show.
    s.SetValues(0, {0x0F, 0x0F, 0x0F});
    EXPECT_EQ(PatBlt(*s, 0, 0, 1, 1, DSTINVERT), 1);
    EXPECT_EQ(PatBlt(*s, 2, 0, -1, 1, BLACKNESS), 1);  // negative width covers [1, 2)
    EXPECT_EQ(PatBlt(*s, 2, 0, 1, 1, WHITENESS), 1);
    // The operations work on the stored bits, not on palette colours: inverting 0x0F gives 0xF0,
    // and WHITENESS writes 0xFF although the table was given only a black entry.
    EXPECT_EQ(s.Values(0), (std::vector<DWORD>{0xF0, 0x00, 0xFF}));
    EXPECT_EQ(PatBlt(*s, 0, 0, 1, 1, SRCCOPY), 0);  // needs a source
    EXPECT_EQ(PatBlt(nullptr, 0, 0, 1, 1, BLACKNESS), 0);
}

}  // namespace
