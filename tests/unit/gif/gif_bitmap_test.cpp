// Frame bitmaps, transparency masks, palettes and dithering.
#include <gtest/gtest.h>

#include "gif_test_util.h"

using namespace giftest;

namespace {

// Flattens the colours to red, green, blue byte triples, the order in which a GIF colour table
// stores them.
Bytes TableOf(std::initializer_list<TGIFColor> colors) {
    Bytes b;
    for (const TGIFColor& c : colors) b.insert(b.end(), {c.Red, c.Green, c.Blue});
    return b;
}

// A 2^(bits+1)-entry global table given explicitly.
GifBuilder HeaderWith(int w, int h, int bits, const Bytes& table) {
    GifBuilder b;
    // Sizes go low byte first. 0x80 announces a global table whose entry count is given by the low
    // three bits; the last two zeros are the background index and the aspect ratio.
    b.Raw({'G', 'I', 'F', '8', '9', 'a', w & 0xFF, w >> 8, h & 0xFF, h >> 8, 0x80 | bits, 0, 0});
    Bytes full = table;
    // Pads with black up to the announced size: bits = 1 needs 3 << 2 = 12 bytes, so three given
    // colours get a fourth. With a shorter table, the bytes of the next block would be read as
    // colours.
    full.resize(std::size_t(3) << (bits + 1), 0);
    return b.Append(full);
}

TEST(GifBitmap, FrameBitmapHoldsTheIndicesAndTheTable) {
    // The rows differ from each other and use all four indices, so a swapped or flipped row shows
    // up in the pixel loop below.
    const Bytes pixels = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(4, 3, 1).Image(0, 0, 4, 3, pixels).Trailer().bytes()).error, "");
    TBitmap* bmp = image.Images[0]->FrameBitmap();
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->GetWidth(), 4);
    EXPECT_EQ(bmp->GetHeight(), 3);
    const gdi::Bitmap* h = bmp->Handle();
    EXPECT_EQ(h->bitCount, 8);
    ASSERT_GE(h->colors.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h->colors[std::size_t(i)].rgbRed, TableColor(i).Red);
        EXPECT_EQ(h->colors[std::size_t(i)].rgbBlue, TableColor(i).Blue);
    }
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(h->PixelValue(x, y), pixels[std::size_t(y) * 4 + x]);
    EXPECT_EQ(image.Images[0]->FrameBitmap(), bmp) << "built once";
    EXPECT_EQ(image.Images[0]->TransparencyMask(), nullptr);
}

struct MaskCase {
    const char* name;
    int transparentIndex;  // -1: not transparent
    Bytes pixels;          // 3 x 2
    bool hasMask;
};

// The last case declares index 2 transparent although no pixel has it. A mask is expected only
// where a transparent pixel occurs, not wherever an index is declared.
const MaskCase kMasks[] = {
    {"OpaqueFrame", -1, {0, 1, 2, 3, 0, 1}, false},
    {"TransparentIndexUsed", 1, {0, 1, 2, 3, 0, 1}, true},
    {"TransparentIndexUnused", 2, {0, 1, 3, 3, 0, 1}, false},
};

class Masks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masks, MaskMarksTheTransparentPixels) {
    const MaskCase& c = GetParam();
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(3, 2, 1).Gce(1, 0, c.transparentIndex).Image(0, 0, 3, 2, c.pixels).Trailer().bytes()).error, "");
    TGIFSubImage* f = image.Images[0];
    EXPECT_EQ(f->HasMask(), c.hasMask);
    if (!c.hasMask) return;
    const gdi::Bitmap* m = f->TransparencyMask();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bitCount, 1);
    // A set bit means transparent. In TransparentIndexUsed those are the pixels (1,0) and (2,1),
    // the two places that hold index 1.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(m->PixelValue(x, y), c.pixels[std::size_t(y) * 3 + x] == c.transparentIndex ? 1u : 0u) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Gif, Masks, ::testing::ValuesIn(kMasks), [](const auto& info) { return std::string(info.param.name); });

TEST(GifBitmap, LargeFrameIsStillEightBits) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(1000, 600, 1).Image(0, 0, 1000, 600, Bytes(600000, 2)).Trailer().bytes()).error, "");
    TBitmap* bmp = image.Images[0]->FrameBitmap();
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Handle()->bitCount, 8);
    // The last pixel of the last row is reached correctly only if the row stride and the height
    // are both right.
    EXPECT_EQ(bmp->Handle()->PixelValue(999, 599), 2u);
}

TEST(GifBitmap, NeedsDitherFollowsTheOptionsAndTheScreen) {
    struct Row {
        TGIFPaintOptions options;
        bool lowColor, dither;
    };
    // With the default options dithering follows the screen. Without PaintDithered even a
    // low-colour screen gets none, and without PaintAutoDither the screen no longer matters, so a
    // full-colour one is dithered too.
    const Row rows[] = {
        {DefaultPaintOptions, false, false},
        {DefaultPaintOptions, true, true},
        {TGIFPaintOptions(DefaultPaintOptions & ~PaintDithered), true, false},
        {TGIFPaintOptions(DefaultPaintOptions & ~PaintAutoDither), false, true},
    };
    for (const Row& r : rows) {
        TGIFImage image({.lowColorScreen = r.lowColor});
        image.PaintOptions = r.options;
        EXPECT_EQ(image.NeedsDither(), r.dither) << std::hex << r.options << " low " << r.lowColor;
    }
}

TEST(GifBitmap, LowColorScreenGetsTheColourCube) {
    // Entry 0 lies on the cube, entry 1 between its levels, entry 2 is transparent.
    const Bytes table = TableOf({{51, 102, 153}, {128, 128, 128}, {255, 0, 0}});
    // Row 0 gets the cube colour and the rest the grey, except position 17, which is x = 1, y = 1
    // in a 16-wide frame and holds the transparent index.
    Bytes pixels(16 * 16, 1);
    for (int x = 0; x < 16; ++x) pixels[std::size_t(x)] = 0;
    pixels[17] = 2;
    TGIFImage image({.lowColorScreen = true});
    ASSERT_EQ(Load(image, HeaderWith(16, 16, 1, table).Gce(1, 0, 2).Image(0, 0, 16, 16, pixels, 2).Trailer().bytes()).error, "");
    TGIFSubImage* f = image.Images[0];
    gdi::PALETTEENTRY e[256];
    // The cube has six levels per channel, 6 * 6 * 6 = 216 entries, spaced 51 apart. Colour (51,
    // 102, 153) is therefore levels 1, 2 and 3, at index 36 + 12 + 3 = 51.
    ASSERT_EQ(gdi::GetPaletteEntries(f->FramePalette(), 0, 256, e), 216u);
    EXPECT_EQ(e[36 * 1 + 6 * 2 + 3].peRed, 51);
    EXPECT_EQ(e[36 * 1 + 6 * 2 + 3].peBlue, 153);
    ASSERT_EQ(gdi::GetPaletteEntries(image.ImagePalette(), 0, 256, e), 216u);

    const gdi::Bitmap* h = f->FrameBitmap()->Handle();
    for (int x = 0; x < 16; ++x) EXPECT_EQ(h->PixelValue(x, 0), 36u * 1 + 6 * 2 + 3) << "a cube colour stays exact";
    // The grey dithers between levels 102 and 153 and keeps its mean.
    long sum = 0, n = 0;
    // Starts at row 2 to leave out the exact colours of row 0 and the transparent pixel in row 1.
    // A mean of 128 needs about half of the pixels at 153, since 128 lies 26 of the 51 steps above
    // 102; the tolerance allows for the small sample.
    for (int y = 2; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const gdi::COLORREF c = h->PixelColor(x, y);
            EXPECT_TRUE(gdi::GetRValue(c) == 102 || gdi::GetRValue(c) == 153) << x << "," << y;
            sum += gdi::GetRValue(c), ++n;
        }
    EXPECT_NEAR(double(sum) / double(n), 128.0, 3.0);
    ASSERT_TRUE(f->HasMask());
    // The mask has to follow the frame's own indices, because after dithering the bitmap holds
    // cube indices and index 2 no longer means transparent.
    EXPECT_EQ(f->TransparencyMask()->PixelValue(1, 1), 1u);
    EXPECT_EQ(f->TransparencyMask()->PixelValue(2, 1), 0u);
}

TEST(GifBitmap, PalettesComeFromTheNearestTable) {
    // Global table: the image palette; a frame without a local table uses it.
    TGIFImage image;
    // The last argument of the second Image call is its local table's size field: 0 gives 2
    // entries, while the global table with field 1 gives 4. The different counts show which table
    // a palette came from.
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 1, 1).Image(0, 0, 2, 1, {0, 1}).Image(0, 0, 2, 1, {0, 1}, 2, false, 0).Trailer().bytes()).error, "");
    gdi::PALETTEENTRY e[256];
    EXPECT_EQ(gdi::GetPaletteEntries(image.ImagePalette(), 0, 256, e), 4u);
    EXPECT_EQ(image.Images[0]->FramePalette(), image.ImagePalette());
    EXPECT_EQ(gdi::GetPaletteEntries(image.Images[1]->FramePalette(), 0, 256, e), 2u);
    EXPECT_EQ(image.GetPalette(), image.ImagePalette());

    // No global table: the first frame's local one stands for the image.
    TGIFImage local;
    // A header size of -1 writes no global table. The local size field 2 gives the 8 entries
    // expected below.
    ASSERT_EQ(Load(local, GifBuilder().Header(2, 1, -1).Image(0, 0, 2, 1, {0, 1}, 2, false, 2).Trailer().bytes()).error, "");
    EXPECT_EQ(gdi::GetPaletteEntries(local.ImagePalette(), 0, 256, e), 8u);
    EXPECT_NE(local.Images[0]->FrameBitmap(), nullptr);
}

TEST(GifBitmap, NoTableAnywhereFailsWhenABitmapIsNeeded) {
    TGIFImage image;
    // Loading succeeds without a table, since the indices alone can be decoded. The error comes
    // only when FrameBitmap needs colours.
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 1, -1).Image(0, 0, 2, 1, {0, 1}).Trailer().bytes()).error, "");
    try {
        image.Images[0]->FrameBitmap();
        FAIL() << "no exception";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), "No global or local color table defined");
    }
    TGIFImage dithered({.lowColorScreen = true});
    ASSERT_EQ(Load(dithered, GifBuilder().Header(2, 1, -1).Image(0, 0, 2, 1, {0, 1}).Trailer().bytes()).error, "");
    EXPECT_NE(dithered.Images[0]->FrameBitmap(), nullptr) << "the cube needs no table";
}

TEST(GifBitmap, RenderingReportsProgress) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 70, 1).Image(0, 0, 2, 70, Bytes(140, 1)).Trailer().bytes()).error, "");
    std::vector<std::pair<TProgressStage, int>> seen;
    // Attached after the load, so that only the messages of the rendering arrive here.
    image.OnProgress = [&](TGraphic*, TProgressStage st, int pct, bool, const TRect&, const std::string& m) {
        EXPECT_EQ(m, "Rendering...");
        seen.push_back({st, pct});
    };
    image.Images[0]->FrameBitmap();
    // The percentages are whole-number shares of the 70 rows and fit a report every 32 rows: 32 *
    // 100 / 70 = 45 and 64 * 100 / 70 = 91.
    const std::vector<std::pair<TProgressStage, int>> want = {{TProgressStage::psStarting, 0},
                                                              {TProgressStage::psRunning, 0},
                                                              {TProgressStage::psRunning, 45},
                                                              {TProgressStage::psRunning, 91},
                                                              {TProgressStage::psEnding, 100}};
    EXPECT_EQ(seen, want);
}

TEST(GifBitmap, DecodeOnLoadBuildsTheBitmapsAtOnce) {
    TGIFImage image({.decodeOnLoad = true});
    const LoadResult r = Load(image, GifBuilder().Header(2, 1, 1).Image(0, 0, 2, 1, {0, 1}).Trailer().bytes());
    ASSERT_EQ(r.error, "");
    std::vector<std::string> stages;
    // Attached after the load on purpose: a bitmap that was still to be built would report its
    // rendering now, as RenderingReportsProgress shows, and fill the list.
    image.OnProgress = [&](TGraphic*, TProgressStage, int, bool, const TRect&, const std::string& m) { stages.push_back(m); };
    EXPECT_NE(image.Images[0]->FrameBitmap(), nullptr);
    EXPECT_TRUE(stages.empty()) << "already built";
}

TEST(GifBitmap, ReplacingThePaletteMarksItAndTellsThePicture) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 1, 1).Image(0, 0, 2, 1, {0, 1}).Trailer().bytes()).error, "");
    int changes = 0;
    // Set after the load so that the count covers the palette change alone.
    image.OnChange = [&](TGraphic*) { ++changes; };
    gdi::LOGPALETTE lp;
    lp.palNumEntries = 2;
    lp.palPalEntry[0] = {1, 2, 3, 0};
    lp.palPalEntry[1] = {4, 5, 6, 0};
    gdi::UniquePalette mine(gdi::CreatePalette(&lp));
    image.SetPalette(mine.get());
    EXPECT_TRUE(image.PaletteModified);
    EXPECT_EQ(changes, 1);
    gdi::PALETTEENTRY e[4];
    // The loaded table had four entries, so a count of 2 shows that the image palette is the new
    // one.
    ASSERT_EQ(gdi::GetPaletteEntries(image.ImagePalette(), 0, 4, e), 2u);
    EXPECT_EQ(e[1].peGreen, 5);
}

}  // namespace
