// Image data decoding: every format with every row filter, sequential and Adam7, against
// images written by libpng; the bitmap layout; how the data may be split, cut short or
// broken.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>

#include "png/unPngTexts.h"
#include "png_test_util.h"

using namespace pngtest;

namespace {

struct Format {
    int colorType, depth;
};
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

int ChannelsOf(int colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

// Random samples with some runs, so that every filter sees both noise and flat areas.
OracleImage RandomImage(Format f, std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
    OracleImage img;
    img.width = w;
    img.height = h;
    img.colorType = f.colorType;
    img.depth = f.depth;
    img.channels = ChannelsOf(f.colorType);
    const unsigned maxSample = f.depth == 16 ? 0xFFFF : (1u << f.depth) - 1;
    if (f.colorType == 3)
        for (unsigned i = 0; i <= maxSample; ++i)
            for (int c = 0; c < 3; ++c) img.paletteRgb.push_back(std::uint8_t(rng()));
    for (std::uint32_t y = 0; y < h; ++y) {
        Bytes row;
        for (std::uint32_t i = 0; i < w * std::uint32_t(img.channels); ++i) {
            const unsigned v = (rng() % 4 == 0 && y > 0) ? 0 : unsigned(rng()) & maxSample;
            if (f.depth == 16) {
                row.push_back(std::uint8_t(v >> 8));
                row.push_back(std::uint8_t(v));
            } else {
                row.push_back(std::uint8_t(v));
            }
        }
        img.rows.push_back(row);
    }
    return img;
}

// Raw filtered rows (filter byte 0) of a 1 × h or w × 1 image given as bytes.
Bytes Unfiltered(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const auto& r : rows) {
        out.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

}  // namespace

TEST(PngDecode, EveryFormatFilterAndInterlaceMatchesLibpngsEncoding) {
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    std::mt19937 rng(1234);
    int cases = 0;
    for (Format f : kFormats) {
        for (int filter : filters) {
            for (int interlace : {0, 1}) {
                for (std::uint32_t w : {1u, 3u, 9u, 33u}) {
                    for (std::uint32_t h : {1u, 11u}) {
                        SCOPED_TRACE(::testing::Message() << "colour type " << f.colorType << ", depth " << f.depth
                                                          << ", filter " << filter << ", interlace " << interlace
                                                          << ", " << w << " x " << h);
                        const OracleImage img = RandomImage(f, w, h, rng);
                        const Bytes file = EncodeWithLibpng(img, interlace, filter);
                        std::unique_ptr<TPNGObject> png;
                        ASSERT_NO_THROW(png = Load(file));
                        ASSERT_EQ(CompareWithOracle(*png, img), "");
                        ++cases;
                    }
                }
            }
        }
    }
    EXPECT_EQ(cases, 15 * 5 * 2 * 4 * 2);
}

TEST(PngDecode, BitmapLayout) {
    // 1 x 1 RGB: a 4-byte row holding blue, green, red.
    auto rgb = Load(SimplePng(1, 1, 8, 2, {0, 10, 20, 30}));
    const TChunkIHDR* h = rgb->HeaderChunk();
    EXPECT_EQ(h->DibRowBytes, 4u);
    EXPECT_EQ(h->DibInfo.bmiHeader.biBitCount, 24);
    EXPECT_EQ(h->DibInfo.bmiHeader.biHeight, 1);
    EXPECT_EQ(h->PixelPlane[0], 30);
    EXPECT_EQ(h->PixelPlane[1], 20);
    EXPECT_EQ(h->PixelPlane[2], 10);
    EXPECT_FALSE(h->IsIndexed);
    EXPECT_EQ(rgb->GetPalette(), nullptr);

    // 16-bit RGB: high bytes as blue, green, red; the low bytes likewise in their own plane.
    auto wide = Load(SimplePng(1, 1, 16, 2, {0, 0x11, 0x12, 0x21, 0x22, 0x31, 0x32}));
    const TChunkIHDR* w = wide->HeaderChunk();
    EXPECT_EQ(Bytes(w->PixelPlane, w->PixelPlane + 3), (Bytes{0x31, 0x21, 0x11}));
    EXPECT_EQ(Bytes(w->LowBytePlane, w->LowBytePlane + 3), (Bytes{0x32, 0x22, 0x12}));

    // Grey + alpha: the grey in the pixel plane, alpha in its own top-down plane.
    auto ga = Load(SimplePng(1, 2, 8, 4, {0, 200, 17, 0, 5, 6}));
    EXPECT_EQ(ga->RowPixels(0)[0], 200);
    EXPECT_EQ(ga->RowAlpha(0)[0], 17);
    EXPECT_EQ(ga->RowAlpha(1)[0], 6);
    EXPECT_EQ(ga->HeaderChunk()->AlphaPlane[0], 17) << "alpha rows run top-down";
    EXPECT_EQ(DisplayedRgb(*ga, 0, 0), 0xC8C8C8u);

    // Bottom-up pixel rows: the image's top row is the last row in memory.
    auto tall = Load(SimplePng(1, 2, 8, 0, {0, 1, 0, 2}));
    EXPECT_EQ(tall->HeaderChunk()->PixelPlane[0], 2);
    EXPECT_EQ(tall->HeaderChunk()->PixelPlane[4], 1);
}

TEST(PngDecode, TwoBitGreyShowsFourEvenLevels) {
    // Samples 0, 1, 2, 3 in one byte; also as an Adam7 image written by libpng.
    OracleImage img;
    img.width = 4;
    img.height = 1;
    img.depth = 2;
    img.colorType = 0;
    img.channels = 1;
    img.rows = {{0, 1, 2, 3}};
    for (const Bytes& file : {SimplePng(4, 1, 2, 0, {0, 0x1B}), EncodeWithLibpng(img, 1, PNG_FILTER_NONE)}) {
        auto png = Load(file);
        const std::uint32_t levels[] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(DisplayedRgb(*png, x, 0), levels[x]) << x;
        EXPECT_EQ(png->HeaderChunk()->PixelPlane[0], 0x05);
        EXPECT_EQ(png->HeaderChunk()->PixelPlane[1], 0xAF);
    }
}

TEST(PngDecode, RowFiltersAtTheirEdges) {
    struct Case {
        const char* name;
        Bytes raw;       // two rows of a 2 x 2 RGB image, with filter bytes
        Bytes topRow;    // expected R G B R G B of the top row
        Bytes lowerRow;  // and of the second row
    } cases[] = {
        {"unknown filter 5 leaves the row", {5, 1, 2, 3, 4, 5, 6, 0, 9, 9, 9, 9, 9, 9},
         {1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}},
        {"Sub keeps the first pixel", {1, 10, 20, 30, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
         {10, 20, 30, 11, 21, 31}, {0, 0, 0, 0, 0, 0}},
        {"Up on the first row adds zero", {2, 7, 8, 9, 1, 2, 3, 2, 1, 1, 1, 1, 1, 1},
         {7, 8, 9, 1, 2, 3}, {8, 9, 10, 2, 3, 4}},
        {"Average without overflow", {0, 255, 255, 255, 255, 255, 255, 3, 1, 1, 1, 0, 0, 0},
         {255, 255, 255, 255, 255, 255}, {128, 128, 128, 191, 191, 191}},
        {"Paeth: the first pixel takes the byte above", {0, 50, 60, 70, 80, 90, 100, 4, 1, 1, 1, 0, 0, 0},
         {50, 60, 70, 80, 90, 100}, {51, 61, 71, 80, 90, 100}},
        {"Sub wraps modulo 256", {1, 200, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {200, 0, 0, 44, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = Load(SimplePng(2, 2, 8, 2, c.raw));
        for (std::uint32_t y = 0; y < 2; ++y) {
            const Bytes& want = y == 0 ? c.topRow : c.lowerRow;
            for (std::uint32_t x = 0; x < 2; ++x)
                EXPECT_EQ(DisplayedRgb(*png, x, y),
                          std::uint32_t(want[3 * x] << 16 | want[3 * x + 1] << 8 | want[3 * x + 2]))
                    << x << "," << y;
        }
    }
}

TEST(PngDecode, ImageDataSplitIntoManyChunks) {
    std::mt19937 rng(7);
    const OracleImage img = RandomImage({2, 8}, 20, 20, rng);
    const Bytes reference = EncodeWithLibpng(img, 0, PNG_FILTER_PAETH);
    Bytes raw;  // the same rows, unfiltered
    for (const auto& r : img.rows) {
        raw.push_back(0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    // One byte per IDAT chunk, with an empty IDAT chunk in the middle.
    const Bytes z = Zlib(raw);
    std::vector<Bytes> chunks = {Ihdr(20, 20, 8, 2)};
    for (std::size_t i = 0; i < z.size(); ++i) {
        chunks.push_back(Chunk("IDAT", {z[i]}));
        if (i == z.size() / 2) chunks.push_back(Chunk("IDAT", {}));
    }
    chunks.push_back(Chunk("IEND", {}));
    const Bytes split = Png(chunks);
    EXPECT_EQ(CompareWithOracle(*Load(split), img), "");
    EXPECT_EQ(CompareWithOracle(*Load(split, 3), img), "");

    // Every chunk's CRC is checked while the image needs data, the empty one's too.
    for (std::size_t which : {std::size_t(3), z.size() / 2 + 2}) {
        std::vector<Bytes> broken = chunks;
        broken[which].back() ^= 0x40;
        EXPECT_THROW(Load(Png(broken)), EPngInvalidCRC) << which;
    }
    // The last chunk holds only the zlib trailer, which the image does not need: it is
    // passed over like any IDAT chunk after the image.
    std::vector<Bytes> trailer = chunks;
    trailer[chunks.size() - 2].back() ^= 0x40;
    EXPECT_NO_THROW(Load(Png(trailer)));
}

TEST(PngDecode, DataThatEndsEarlyOrRunsOn) {
    const Bytes rows = Unfiltered({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});  // 3 x 3 grey
    const Bytes z = Zlib(rows);

    // zlib's stream ends after two rows: those stay, the third row is zero, the load succeeds.
    {
        auto png = Load(SimplePng(3, 3, 8, 0, Bytes(rows.begin(), rows.begin() + 8)));
        EXPECT_EQ(png->RowPixels(1)[2], 6);
        EXPECT_EQ(png->RowPixels(2)[0], 0);
        EXPECT_EQ(png->RowPixels(2)[2], 0);
    }
    // A row cut short by the stream's end is dropped rather than half decoded.
    {
        auto png = Load(SimplePng(3, 3, 8, 0, Bytes(rows.begin(), rows.begin() + 6)));
        EXPECT_EQ(png->RowPixels(0)[2], 3);
        EXPECT_EQ(png->RowPixels(1)[0], 0);
    }
    // The image is complete long before its chunk's data ends (beyond several input
    // blocks): the remainder is read so that the chunk's own CRC is checked.
    {
        Bytes padded = z;
        padded.resize(z.size() + 200000, 0xAB);
        const Bytes file = Png({Ihdr(3, 3, 8, 0), Chunk("IDAT", padded), Chunk("IEND", {})});
        auto png = Load(file);
        EXPECT_EQ(png->RowPixels(2)[2], 9);
        Bytes broken = file;
        broken[broken.size() - 13] ^= 1;  // the IDAT chunk's CRC
        EXPECT_THROW(Load(broken), EPngInvalidCRC);
    }
    // The image needs more data but the next chunk is not IDAT.
    {
        const Bytes file = Png({Ihdr(3, 3, 8, 0), Chunk("IDAT", Bytes(z.begin(), z.begin() + 4)),
                                Chunk("tEXt", {'a', 0, 'b'}), Chunk("IEND", {})});
        try {
            Load(file);
            ADD_FAILURE() << "loaded";
        } catch (const EPNGMissingMultipleIDAT& e) {
            EXPECT_EQ(e.Message(),
                      "This \"Portable Network Graphics\" image is invalid because it has missing image parts.");
        }
    }
    // The file ends inside the image data.
    {
        const Bytes file = SimplePng(3, 3, 8, 0, rows);
        EXPECT_THROW(Load(Bytes(file.begin(), file.end() - 12 - 6)), EPngInvalidCRC);
    }
}

TEST(PngDecode, BrokenCompressedData) {
    struct Case {
        const char* name;
        Bytes idat;
        const char* description;
    } cases[] = {
        {"corrupt deflate data", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "data error (-3)"},
        {"wrong zlib header", {0x78, 0x9D, 0x01, 0x00}, "data error (-3)"},
        // A preset dictionary can never be supplied; this must end, not wait forever.
        {"needs a dictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x63, 0, 0}, "need dictionary (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Png({Ihdr(3, 3, 8, 0), Chunk("IDAT", c.idat), Chunk("IEND", {})});
        try {
            Load(file);
            ADD_FAILURE() << "loaded";
        } catch (const EPNGZLIBError& e) {
            EXPECT_EQ(e.Message(), std::string("Could not decompress the image because it contains invalid compressed "
                                               "data.\r\n Description: ") +
                                       c.description);
        }
    }
}

TEST(PngDecode, Adam7EdgeSizes) {
    // A 1-pixel-wide 1-bit image writes nothing beyond the first byte of each row.
    OracleImage img;
    img.width = 1;
    img.height = 9;
    img.depth = 1;
    img.colorType = 0;
    img.channels = 1;
    for (int y = 0; y < 9; ++y) img.rows.push_back({1});
    auto png = Load(EncodeWithLibpng(img, 1, PNG_FILTER_NONE));
    for (std::uint32_t y = 0; y < 9; ++y) {
        EXPECT_EQ(png->RowPixels(y)[0], 0x80);
        EXPECT_EQ(png->RowPixels(y)[1] | png->RowPixels(y)[2] | png->RowPixels(y)[3], 0);
    }
    // 1 x 1: only pass 0 has data, so the stream holds exactly one filtered byte pair.
    auto single = Load(SimplePng(1, 1, 8, 0, {0, 77}, {}, 0, 1));
    EXPECT_EQ(single->RowPixels(0)[0], 77);
    // 3 x 3: passes 0, 3, 4, 5, 6 (one row each of 1, 1, 2, 1, 3 pixels ... in pass order).
    const Bytes passes = {0, 1,                   // pass 0: (0,0)
                          0, 2,                   // pass 3: (2,0)
                          0, 3, 4,                // pass 4: (0,2) (2,2)
                          0, 5, 0, 6,             // pass 5: (1,0), (1,2)
                          0, 7, 8, 9};            // pass 6: row 1
    auto nine = Load(SimplePng(3, 3, 8, 0, passes, {}, 0, 1));
    const std::uint8_t want[3][3] = {{1, 5, 2}, {7, 8, 9}, {3, 6, 4}};
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(nine->RowPixels(y)[x], want[y][x]) << x << "," << y;
}

TEST(PngDecode, PaletteAndGammaOrder) {
    const Bytes plte = {10, 20, 30, 40, 50, 60};
    // PLTE after the image data still becomes the palette.
    auto late = Load(Png({Ihdr(2, 1, 8, 3), Chunk("IDAT", Zlib({0, 0, 1})), Chunk("PLTE", plte), Chunk("IEND", {})}));
    EXPECT_EQ(DisplayedRgb(*late, 0, 0), 0x0A141Eu);
    EXPECT_EQ(DisplayedRgb(*late, 1, 0), 0x28323Cu);
    // Without PLTE the provisional halftone palette shows.
    auto none = Load(SimplePng(2, 1, 8, 3, {0, 0, 255}));
    gdi::UniquePalette halftone(gdi::CreateHalftonePalette(gdi::SCREEN_DC));
    gdi::PALETTEENTRY entries[256];
    ASSERT_EQ(gdi::GetPaletteEntries(halftone.get(), 0, 256, entries), 256u);
    EXPECT_EQ(DisplayedRgb(*none, 1, 0),
              std::uint32_t(entries[255].peRed << 16 | entries[255].peGreen << 8 | entries[255].peBlue));

    // gAMA after IDAT changes neither RGB pixels nor the grey ramp.
    auto rgbLate = Load(Png({Ihdr(1, 1, 8, 2), Chunk("IDAT", Zlib({0, 64, 64, 64})), Chunk("gAMA", Be32(100000)),
                             Chunk("IEND", {})}));
    EXPECT_EQ(DisplayedRgb(*rgbLate, 0, 0), 0x404040u);
    auto greyLate = Load(Png({Ihdr(1, 1, 8, 0), Chunk("IDAT", Zlib({0, 64})), Chunk("gAMA", Be32(100000)),
                              Chunk("IEND", {})}));
    EXPECT_EQ(DisplayedRgb(*greyLate, 0, 0), 0x404040u);
    // Before IDAT it reaches both, grey through the ramp rebuilt at IDAT.
    auto greyEarly = Load(SimplePng(1, 1, 8, 0, {0, 64}, {Chunk("gAMA", Be32(100000))}));
    EXPECT_EQ(DisplayedRgb(*greyEarly, 0, 0), 0x888888u);
    EXPECT_EQ(greyEarly->RowPixels(0)[0], 64) << "grey is stored unchanged";
}

TEST(PngDecode, PlanesAreReleasedWithTheirImage) {
    // Loading again, copying and clearing must not keep the old image's memory or leave
    // dangling planes behind (the sanitizer build checks the rest).
    auto png = Load(SimplePng(2, 2, 16, 6, Bytes(2 * (1 + 16), 9)));
    TPNGObject copy;
    copy.Assign(png.get());
    png->ClearAll();
    EXPECT_EQ(copy.HeaderChunk()->AlphaPlane[0], 0x09);
    EXPECT_EQ(copy.RowLowBytes(1)[0], 0x09);
    EXPECT_EQ(copy.ImageCanvas->Handle(), copy.HeaderChunk()->DibContext);
    png.reset();
    EXPECT_EQ(copy.RowPixels(0)[0], 0x09);
}
