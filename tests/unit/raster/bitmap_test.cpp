// Bitmaps: memory layout per depth and orientation, creation flavours, GetObject, DIB
// transfers, colour tables, copy-on-write and size limits.
#include <climits>
#include <cstring>

#include "raster_fixtures.h"

using namespace rastertest;

namespace {

// One pixel write and the memory it must produce. x and y count from the picture's top left in
// both orientations, so only the expected offset differs between bottom-up and top-down. value is
// a table index up to 8 bits and 0x00RRGGBB above. rowBytes includes padding: five 24-bit pixels
// take 15 bytes and occupy 16.
struct LayoutCase {
    WORD bpp;
    bool topDown;
    LONG x, y;
    DWORD value;
    std::size_t offset;           // of the first byte the pixel lives in
    std::vector<BYTE> bytes;      // expected bytes from there
    LONG rowBytes;
};

class DibLayout : public ::testing::TestWithParam<LayoutCase> {};

// A 5 x 3 section: one pixel written must land at exactly the expected bytes, nothing else.
TEST_P(DibLayout, PixelLandsAtItsBytes) {
    const LayoutCase& c = GetParam();
    Surface s = Surface::Dib(5, c.topDown ? -3 : 3, c.bpp, {Quad(0, 0, 0), Quad(255, 255, 255)});
    ASSERT_TRUE(s.bmp);
    EXPECT_EQ(s.B().rowBytes, c.rowBytes);
    EXPECT_EQ(s.B().topDown, c.topDown);
    s.B().SetPixelValue(c.x, c.y, c.value);
    EXPECT_EQ(s.B().PixelValue(c.x, c.y), c.value);
    const auto* mem = static_cast<const BYTE*>(s.bits);
    // The scan covers all three rows with their padding and expects zero outside the pixel's own
    // bytes. It therefore relies on a new section being zero-filled, and catches a write that
    // spills into a neighbour.
    for (std::size_t i = 0; i < std::size_t(c.rowBytes * 3); ++i) {
        BYTE want = 0;
        if (i >= c.offset && i < c.offset + c.bytes.size()) want = c.bytes[i - c.offset];
        EXPECT_EQ(mem[i], want) << "byte " << i;
    }
}

// Each offset is memory row * rowBytes plus the byte within the row. Pixel (1, 0) of the bottom-up
// 24-bit case lies in memory row 2, so 2 * 16 + 1 * 3 = 35, blue byte first. At 1 bit the leftmost
// pixel is the high bit, so x = 2 gives 0x80 >> 2 = 0x20.
INSTANTIATE_TEST_SUITE_P(
    AllDepths, DibLayout,
    ::testing::Values(LayoutCase{1, false, 2, 0, 1, 8, {0x20}, 4},  // bottom-up: top row is the last in memory
                      LayoutCase{1, true, 4, 0, 1, 0, {0x08}, 4},
                      LayoutCase{4, false, 3, 1, 0xA, 5, {0x0A}, 4},  // odd pixel: low nibble
                      LayoutCase{4, true, 2, 2, 0x7, 9, {0x70}, 4},
                      LayoutCase{8, false, 4, 2, 0xC3, 4, {0xC3}, 8},
                      LayoutCase{8, true, 4, 2, 0xC3, 20, {0xC3}, 8},
                      LayoutCase{24, false, 1, 0, 0x112233, 35, {0x33, 0x22, 0x11}, 16},
                      LayoutCase{24, true, 4, 1, 0x112233, 28, {0x33, 0x22, 0x11}, 16},
                      LayoutCase{32, false, 0, 2, 0x445566, 0, {0x66, 0x55, 0x44, 0x00}, 20},
                      LayoutCase{32, true, 3, 1, 0x445566, 32, {0x66, 0x55, 0x44, 0x00}, 20}));

TEST(Bitmap, ColourTableGivesPixelColours) {
    Surface s = Surface::Dib(3, 1, 4, {Quad(10, 20, 30), Quad(40, 50, 60)});
    s.SetValues(0, {0, 1, 9});
    // Entries past biClrUsed exist and are black.
    EXPECT_EQ(s.Colors(0), (std::vector<COLORREF>{RGB(10, 20, 30), RGB(40, 50, 60), RGB(0, 0, 0)}));
    EXPECT_EQ(s.B().colors.size(), 16u);
    // The match is by closeness of colour: entry 1 is off by 2, 2 and 0, entry 0 by 28, 32 and 30.
    EXPECT_EQ(s.B().NearestValue(RGB(38, 52, 60)), 1u);
}

TEST(Bitmap, CreateBitmapMonochromeReadsWordAlignedRows) {
    // 20 pixels need 3 bytes; device-dependent rows are padded to 4 (16-bit multiples).
    const BYTE rows[2][4] = {{0xF0, 0x0F, 0xA0, 0xEE}, {0x01, 0x80, 0x50, 0xEE}};
    // The third byte, 0xA0, supplies pixels 16 to 19 as 1, 0, 1, 0, and 0xEE is padding. A reader
    // stepping 3 bytes per row would start the second row at the first 0xEE and fail the check on
    // r1.
    UniqueBitmap b(CreateBitmap(20, 2, 1, 1, rows));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->IsMonochrome());
    EXPECT_FALSE(b->isDIB);
    std::vector<DWORD> r0, r1;
    for (LONG x = 0; x < 20; ++x) r0.push_back(b->PixelValue(x, 0)), r1.push_back(b->PixelValue(x, 1));
    EXPECT_EQ(r0, (std::vector<DWORD>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(r1, (std::vector<DWORD>{0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(b->PixelColor(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(b->PixelColor(4, 0), RGB(0, 0, 0));
}

TEST(Bitmap, GetObjectReportsSectionsAndDeviceBitmaps) {
    // The height is passed as -2 for top-down rows, yet GetObject must report 2: the orientation
    // does not show in bmHeight.
    Surface dib = Surface::Dib(5, -2, 24);
    BITMAP bm;
    ASSERT_EQ(GetObject(&dib.B(), sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 5);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmWidthBytes, 16);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    EXPECT_EQ(bm.bmBits, dib.bits);

    UniqueBitmap mono(CreateBitmap(20, 3, 1, 1, nullptr));
    ASSERT_EQ(GetObject(mono.get(), sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidthBytes, 4);  // 16-bit padding of device bits
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmBits, nullptr);
    // With a null buffer the call is a size query and returns the bytes a BITMAP needs.
    EXPECT_EQ(GetObject(mono.get(), 0, nullptr), int(sizeof bm));
}

TEST(Bitmap, CompatibleBitmapTakesTheContextsFormat) {
    UniqueDC fresh(CreateCompatibleDC(SCREEN_DC));
    UniqueBitmap a(CreateCompatibleBitmap(fresh.get(), 4, 4));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->IsMonochrome());  // a fresh memory context holds a 1x1 monochrome bitmap

    UniqueBitmap b(CreateCompatibleBitmap(SCREEN_DC, 4, 4));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bitCount, 32);
    EXPECT_FALSE(b->isDIB);

    // An indexed context hands on its depth and its colour table. The new bitmap's pixels start at
    // index 0, so they show entry 0's colour.
    Surface pal = Surface::Dib(2, 2, 8, {Quad(1, 2, 3), Quad(4, 5, 6)});
    UniqueBitmap c(CreateCompatibleBitmap(*pal, 3, 3));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bitCount, 8);
    EXPECT_EQ(c->PixelColor(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(c->colors[1].rgbRed, 4);

    // Zero size gives the shared 1x1 monochrome bitmap, whose deletion is a no-op.
    HBITMAP z = CreateCompatibleBitmap(SCREEN_DC, 0, 5);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->width, 1);
    EXPECT_TRUE(z->IsMonochrome());
    // The handle is shared, so it stays raw instead of going into a UniqueBitmap. Deletion reports
    // success and must leave the object readable, which the next line checks.
    EXPECT_EQ(DeleteObject(z), 1);
    EXPECT_EQ(z->width, 1);
}

TEST(Bitmap, CreateDIBitmapConvertsToTheContextsFormat) {
    // 2 x 2 bottom-up 24-bit: memory row 0 is the bottom row.
    BITMAPINFO bi = Info(2, 2, 24);
    // Pixels are stored blue, green, red. Two of them take 6 bytes, and the last 2 of each row are
    // padding.
    const BYTE bits[2][8] = {{0, 0, 255, 0, 255, 0, 0, 0},        // bottom: red, green
                             {255, 0, 0, 255, 255, 255, 0, 0}};   // top: blue, white
    UniqueBitmap screen(CreateDIBitmap(SCREEN_DC, &bi.bmiHeader, CBM_INIT, bits, &bi, DIB_RGB_COLORS));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->bitCount, 32);
    EXPECT_EQ(screen->PixelColor(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(screen->PixelColor(1, 0), RGB(255, 255, 255));
    EXPECT_EQ(screen->PixelColor(0, 1), RGB(255, 0, 0));
    EXPECT_EQ(screen->PixelColor(1, 1), RGB(0, 255, 0));

    // Compatible with a fresh memory context: monochrome, each colour to the nearer of
    // black and white.
    UniqueDC fresh(CreateCompatibleDC(SCREEN_DC));
    UniqueBitmap mono(CreateDIBitmap(fresh.get(), &bi.bmiHeader, CBM_INIT, bits, &bi, DIB_RGB_COLORS));
    ASSERT_TRUE(mono);
    EXPECT_TRUE(mono->IsMonochrome());
    // White becomes 1. Pure red becomes 0, because it differs from black in one channel and from
    // white in two.
    EXPECT_EQ(mono->PixelValue(1, 0), 1u);
    EXPECT_EQ(mono->PixelValue(0, 1), 0u);

    // Without CBM_INIT the bits are ignored even though a pointer is passed, so the bitmap stays
    // black.
    UniqueBitmap blank(CreateDIBitmap(SCREEN_DC, &bi.bmiHeader, 0, bits, &bi, DIB_RGB_COLORS));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->PixelColor(1, 0), RGB(0, 0, 0));
}

TEST(Bitmap, SetDIBitsCountsScansFromTheBottom) {
    UniqueBitmap b(CreateCompatibleBitmap(SCREEN_DC, 1, 4));
    // An 8-bit bottom-up DIB of height 4; we pass scans 1 and 2 only.
    BITMAPINFO bi = Info(1, 4, 8, {Quad(0, 0, 0), Quad(11, 0, 0), Quad(22, 0, 0)});
    const BYTE rows[2][4] = {{1, 0, 0, 0}, {2, 0, 0, 0}};  // scan 1, scan 2
    // The buffer begins at the first scan passed, not at scan 0 of the DIB, so rows[0] is scan 1.
    // The result is the number of scans set.
    EXPECT_EQ(SetDIBits(nullptr, b.get(), 1, 2, rows, &bi, DIB_RGB_COLORS), 2);
    // Scan s of a bottom-up DIB is top row 3 - s.
    EXPECT_EQ(b->PixelColor(0, 2), RGB(11, 0, 0));
    EXPECT_EQ(b->PixelColor(0, 1), RGB(22, 0, 0));
    EXPECT_EQ(b->PixelColor(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(b->PixelColor(0, 3), RGB(0, 0, 0));
    // The DIB's scans are 0 to 3, so a start of 4 sets nothing and returns 0.
    EXPECT_EQ(SetDIBits(nullptr, b.get(), 4, 1, rows, &bi, DIB_RGB_COLORS), 0);
}

TEST(Bitmap, GetDIBitsConvertsAndReportsFormat) {
    Surface s = Surface::Screen32(3, 2);
    SetPixel(*s, 0, 0, RGB(1, 2, 3));
    SetPixel(*s, 2, 0, RGB(4, 5, 6));
    SetPixel(*s, 1, 1, RGB(7, 8, 9));

    BITMAPINFO bi{};
    // A null buffer with a zero biBitCount asks for the bitmap's format. The result is then 1 for
    // success, not a scan count.
    EXPECT_EQ(GetDIBits(*s, &s.B(), 0, 2, nullptr, &bi, DIB_RGB_COLORS), 1);  // header only
    EXPECT_EQ(bi.bmiHeader.biWidth, 3);
    EXPECT_EQ(bi.bmiHeader.biHeight, 2);
    EXPECT_EQ(bi.bmiHeader.biBitCount, 32);

    // As a bottom-up 24-bit DIB, rows padded to 12 bytes: first the bottom row.
    bi = Info(3, 2, 24);
    // The 0xEE fill shows which bytes the call leaves alone: the 3 padding bytes after each row's
    // 9 pixel bytes must keep it.
    std::vector<BYTE> out(24, 0xEE);
    EXPECT_EQ(GetDIBits(*s, &s.B(), 0, 2, out.data(), &bi, DIB_RGB_COLORS), 2);
    const std::vector<BYTE> want = {0, 0, 0, 9, 8, 7, 0, 0, 0, 0xEE, 0xEE, 0xEE,
                                    3, 2, 1, 0, 0, 0, 6, 5, 4, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(out, want);

    // A top-down request counts scans from the top: scan 1 is the second row.
    bi = Info(3, -2, 24);
    std::vector<BYTE> one(12, 0xEE);
    EXPECT_EQ(GetDIBits(*s, &s.B(), 1, 1, one.data(), &bi, DIB_RGB_COLORS), 1);
    EXPECT_EQ(one, (std::vector<BYTE>{0, 0, 0, 9, 8, 7, 0, 0, 0, 0xEE, 0xEE, 0xEE}));
}

TEST(Bitmap, GetDIBitsKeepsIndicesOfTheSameDepth) {
    Surface s = Surface::Dib(4, 1, 8, {Quad(9, 9, 9), Quad(9, 9, 9), Quad(200, 0, 0)});
    s.SetValues(0, {1, 0, 2, 1});  // entries 0 and 1 share a colour: indices must survive
    BITMAPINFO bi = Info(4, 1, 8);
    BYTE out[4] = {};
    // Equal depths must copy the indices themselves. Matching by colour could not tell entry 0
    // from entry 1.
    ASSERT_EQ(GetDIBits(*s, &s.B(), 0, 1, out, &bi, DIB_RGB_COLORS), 1);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{1, 0, 2, 1}));
    EXPECT_EQ(bi.bmiColors[2].rgbRed, 200);
}

TEST(Bitmap, DibColorTableOfTheSelectedBitmap) {
    Surface s = Surface::Dib(2, 1, 1, {Quad(0, 0, 0), Quad(255, 255, 255)});
    s.SetValues(0, {0, 1});
    const RGBQUAD table[2] = {Quad(10, 20, 30), Quad(40, 50, 60)};
    int writes = 0;
    s.dc->onWrite = [&] { ++writes; };
    // Five entries are requested but a 1-bit table has two, so the count is cut to 2. The source
    // array also holds only two, so nothing past them may be read.
    EXPECT_EQ(SetDIBColorTable(*s, 0, 5, table), 2u);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(s.Colors(0), (std::vector<COLORREF>{RGB(10, 20, 30), RGB(40, 50, 60)}));
    RGBQUAD back[2] = {};
    // Starting at entry 1 leaves one entry to read, and it lands in back[0], not back[1].
    EXPECT_EQ(GetDIBColorTable(*s, 1, 4, back), 1u);
    EXPECT_EQ(back[0].rgbGreen, 50);
    EXPECT_EQ(GetDIBColorTable(*s, 2, 1, back), 0u);

    Surface rgb = Surface::Dib(1, 1, 24);
    EXPECT_EQ(SetDIBColorTable(*rgb, 0, 1, table), 0u);
}

TEST(Bitmap, CopiesShareMemoryUntilWritten) {
    Surface orig = Surface::Screen32(2, 2);
    orig.Fill(RGB(1, 2, 3));
    UniqueBitmap copy(CopyBitmap(&orig.B()));
    ASSERT_TRUE(copy);
    // Equal store pointers prove that the copy did not duplicate the pixels. The first write to
    // either bitmap has to separate them.
    EXPECT_EQ(copy->store, orig.B().store);

    // Writing the original through its context leaves the copy alone, and back.
    RECT r{0, 0, 1, 1};
    FillRect(*orig, &r, RGB(9, 9, 9));
    EXPECT_NE(copy->store, orig.B().store);
    EXPECT_EQ(copy->PixelColor(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(orig.B().PixelColor(0, 0), RGB(9, 9, 9));

    UniqueBitmap second(CopyBitmap(copy.get()));
    // A direct pixel write, without any context, must detach the shared memory too.
    second->SetPixelValue(1, 1, 0x00FF0000);
    EXPECT_EQ(copy->PixelColor(1, 1), RGB(1, 2, 3));
    EXPECT_EQ(second->PixelColor(1, 1), RGB(255, 0, 0));
}

TEST(Bitmap, CopyOfASectionIsIndependentAtOnce) {
    Surface dib = Surface::Dib(1, 1, 32);
    UniqueBitmap copy(CopyBitmap(&dib.B()));
    // The section's memory can be written through a raw pointer that no call sees, so sharing
    // until the first write would let this byte show in the copy. Hence the pixels are copied at
    // once.
    static_cast<BYTE*>(dib.bits)[0] = 0x7F;  // written behind the layer's back
    EXPECT_EQ(copy->PixelValue(0, 0), 0u);
    EXPECT_FALSE(copy->isDIB);
}

TEST(Bitmap, SealedSectionsShareLikeOtherBitmaps) {
    Surface dib = Surface::Dib(2, 1, 32);
    // Sealing lets the section's copies share its store. From here the test writes only through
    // the context, where the write can detach the copy first.
    SealDIBSection(&dib.B());
    UniqueBitmap copy(CopyBitmap(&dib.B()));
    EXPECT_EQ(copy->store, dib.B().store);
    SetPixel(*dib, 0, 0, RGB(1, 2, 3));
    EXPECT_EQ(copy->PixelColor(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(dib.B().PixelColor(0, 0), RGB(1, 2, 3));
}

TEST(Bitmap, SharedSectionsShowOnePixelMemory) {
    Surface dib = Surface::Dib(2, 2, 8, {Quad(0, 0, 0), Quad(10, 20, 30)});
    UniqueBitmap shared(ShareDIBSection(&dib.B()));
    ASSERT_TRUE(shared);
    BITMAP a{}, b{};
    GetObject(&dib.B(), sizeof a, &a);
    GetObject(shared.get(), sizeof b, &b);
    EXPECT_EQ(b.bmBits, a.bmBits);
    EXPECT_EQ(b.bmBitsPixel, 8);
    // Byte 0 of a bottom-up section belongs to the bottom row, hence the check at (0, 1).
    static_cast<BYTE*>(dib.bits)[0] = 1;  // the owner's last write shows in both
    EXPECT_EQ(shared->PixelColor(0, 1), RGB(10, 20, 30));

    Surface device = Surface::Screen32(1, 1);
    Surface sealed = Surface::Dib(1, 1, 32);
    SealDIBSection(&sealed.B());
    // Only an unsealed section can be shared this way: null, a device bitmap and a sealed section
    // each give null.
    for (HBITMAP refused : {static_cast<HBITMAP>(nullptr), &device.B(), &sealed.B()})
        EXPECT_EQ(ShareDIBSection(refused), nullptr);
}

TEST(Bitmap, RefusesBadAndAbsurdSizes) {
    struct Case {
        LONG w, h;
        WORD bpp;
    };
    // The cases cover zero and negative widths, a zero height, INT_MIN, which has no positive
    // counterpart, depths that are not supported, and sizes whose byte count is absurd: 100000 x
    // 100000 at 32 bits needs 40 GB.
    for (const Case& c : {Case{0, 1, 8}, Case{-1, 1, 8}, Case{1, 0, 8}, Case{1, INT_MIN, 8}, Case{1, 1, 16},
                          Case{1, 1, 2}, Case{100000, 100000, 32}, Case{INT_MAX, 1, 32}, Case{INT_MAX, -INT_MAX, 1}}) {
        BITMAPINFO bi = Info(c.w, c.h, c.bpp);
        // The pointer starts non-null so that the test can see a failed call reset it to null.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bits), nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(bits, nullptr);
    }
    EXPECT_EQ(CreateBitmap(-1, 1, 1, 1, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 2, 1, nullptr), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(SCREEN_DC, 70000, 70000), nullptr);
}

TEST(Bitmap, LargePlanesAreHugePageAligned) {
    auto store = PixelStore::Allocate(std::size_t(5) << 20);
    ASSERT_TRUE(store);
    // A 5 MiB plane must start on a 2 MiB boundary. Its last byte must be zero, so the fill
    // reaches the end of the block.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(store->data()) % (std::uintptr_t(2) << 20), 0u);
    EXPECT_EQ(store->data()[(std::size_t(5) << 20) - 1], 0);
    auto small = PixelStore::Allocate(100, true);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->data()[99], 0);
}

}  // namespace
