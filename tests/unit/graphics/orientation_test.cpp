// Exif orientation: the value read from an Exif block, and JPEG pictures turned upright
// while they decode, against the stored picture turned by an independent table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"
#include "platform/graphics/Orientation.h"
#include "unit/graphics/jpeg_test_util.h"
#include "unit/OrientationTable.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    unsigned tag, type;
    std::uint32_t count, value;
};

// Appends the low n bytes of v, lowest first when little, else highest first: 42 in two bytes is
// 2A 00 or 00 2A.
void Put(Bytes& b, std::uint32_t v, int n, bool little) {
    for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(little ? v >> (8 * i) : v >> (8 * (n - 1 - i))));
}

// A TIFF header and IFD0 with the entries; a SHORT value sits in the field's first bytes.
Bytes Tiff(const std::vector<Entry>& entries, bool little = true, std::uint32_t ifd = 8) {
    Bytes b = little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    Put(b, 42, 2, little);
    // The entries start at byte 8 whatever ifd says, so any other value makes a header that points
    // away from them: 4000 is past the block, 2 inside the header.
    Put(b, ifd, 4, little);
    Put(b, unsigned(entries.size()), 2, little);
    for (const Entry& e : entries) {
        Put(b, e.tag, 2, little);
        Put(b, e.type, 2, little);
        Put(b, e.count, 4, little);
        // In big-endian order the position matters: a SHORT of 6 is stored as 00 06 00 00, whereas
        // four bytes of 6 would be 00 00 00 06 and a reader of the first two would see 0.
        if (e.type == 3)
            Put(b, e.value, 2, little), Put(b, 0, 2, little);
        else
            Put(b, e.value, 4, little);
    }
    Put(b, 0, 4, little);  // no next IFD
    return b;
}

TEST(ExifOrientation, ReadsTheValueOrShowsAsStored) {
    const Entry width{0x0100, 3, 1, 640};
    Bytes truncated = Tiff({width, {0x0112, 3, 1, 6}});
    // Two entries make 8 + 2 + 24 + 4 = 38 bytes, with the second at bytes 22 to 33. Cutting to 30
    // keeps its tag, type and count but drops its value, so a reader that checks just the start of
    // an entry would run past the end.
    truncated.resize(truncated.size() - 8);  // the orientation entry cut short
    Bytes badMagic = Tiff({{0x0112, 3, 1, 6}});
    badMagic[2] = 43;
    const struct {
        const char* name;
        Bytes tiff;
        int expected;
    } cases[] = {
        {"little-endian", Tiff({width, {0x0112, 3, 1, 6}}), 6},
        {"big-endian", Tiff({width, {0x0112, 3, 1, 8}}, false), 8},
        {"LONG value", Tiff({{0x0112, 4, 1, 3}}), 3},
        {"every value 1-8 is one", Tiff({{0x0112, 3, 1, 5}}), 5},
        {"no orientation tag", Tiff({width}), 1},
        {"value 0", Tiff({{0x0112, 3, 1, 0}}), 1},
        {"value 9", Tiff({{0x0112, 3, 1, 9}}), 1},
        {"value 65535", Tiff({{0x0112, 3, 1, 65535}}, false), 1},
        {"ASCII type", Tiff({{0x0112, 2, 1, 6}}), 1},
        {"count 2", Tiff({{0x0112, 3, 2, 6}}), 1},
        {"IFD offset past the block", Tiff({{0x0112, 3, 1, 6}}, true, 4000), 1},
        {"IFD pointing into the header", Tiff({{0x0112, 3, 1, 6}}, true, 2), 1},
        {"entry past the block", truncated, 1},
        {"wrong byte order mark", [] { Bytes b = Tiff({{0x0112, 3, 1, 6}}); b[0] = 'X'; return b; }(), 1},
        {"wrong magic number", badMagic, 1},
        {"empty", Bytes{}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ExifOrientation(c.tiff.data(), c.tiff.size()), c.expected) << c.name;
}

TEST(ExifOrientation, IsTakenFromTheJpegExifSegment) {
    auto app1 = [](const Bytes& tiff, const char* id = "Exif") {
        // The length field counts itself, the six identifier bytes and the body, but not the FF E1
        // before it: for a one-entry block of 26 bytes it is 34, or 00 22, high byte first.
        const std::size_t length = 2 + 6 + tiff.size();
        Bytes seg = {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
        for (std::size_t i = 0; i < 6; ++i) seg.push_back(i < std::strlen(id) ? std::uint8_t(id[i]) : 0);
        for (std::uint8_t b : tiff) seg.push_back(b);
        return seg;
    };
    const Bytes six = app1(Tiff({{0x0112, 3, 1, 6}}));
    const Bytes soi = {0xFF, 0xD8}, sos = {0xFF, 0xDA, 0, 2};
    auto file = [&](std::vector<Bytes> parts) {
        Bytes b = soi;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const Bytes app0 = {0xFF, 0xE0, 0, 4, 'J', 'F'};
    // Here file() runs twice, once for the pointer and once for the size. Both temporaries live
    // until the whole expression ends, so the pointer stays valid during the call, and equal parts
    // give equal sizes.
    EXPECT_EQ(JpegFileOrientation(file({app0, six, sos}).data(), file({app0, six, sos}).size()), 6);
    const Bytes notExif = app1(Tiff({{0x0112, 3, 1, 6}}), "XMP");
    EXPECT_EQ(JpegFileOrientation(file({notExif, sos}).data(), file({notExif, sos}).size()), 1);
    const Bytes afterScan = file({sos, six});
    EXPECT_EQ(JpegFileOrientation(afterScan.data(), afterScan.size()), 1);
    Bytes cut = file({six});
    // The file shrinks from 38 bytes to 28 while the segment still claims 34 from byte 4, which
    // would end at 38.
    cut.resize(cut.size() - 10);  // the segment runs past the end of the file
    EXPECT_EQ(JpegFileOrientation(cut.data(), cut.size()), 1);
}

// ---- Pictures.

constexpr int kW = 48, kH = 64;  // not square, four bands of 16 rows

// A lumaAcross of 2 leaves libjpeg's default sampling, two luma samples per chroma sample both
// ways, hence coded rows of 16 lines; other values drop to one down and rows of 8. Both branches
// set the same configure, so a progressive file here has the default sampling.
Bytes Encode(const Bytes& app1Body = {}, bool progressive = false, int width = kW, int height = kH,
             int lumaAcross = 2) {
    jpegtest::Encoding e;
    e.width = width, e.height = height;
    if (progressive) e.configure = [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); };
    if (lumaAcross != 2) e.configure = [lumaAcross](jpeg_compress_struct& c) {
        c.comp_info[0].h_samp_factor = lumaAcross, c.comp_info[0].v_samp_factor = 1;
    };
    if (!app1Body.empty()) e.markers.push_back({JPEG_APP0 + 1, app1Body});
    // Red grows across, green grows down and blue mixes the two, so a mirrored or turned picture
    // cannot pass for the stored one. The casts wrap above 255: x = 52 gives 260, stored as 4.
    return jpegtest::Encode(e, [width](int y, JSAMPLE* row) {
        for (int x = 0; x < width; ++x) row[x * 3] = JSAMPLE(x * 5), row[x * 3 + 1] = JSAMPLE(y * 4), row[x * 3 + 2] = JSAMPLE((x * y) & 255);
    });
}

// Even orientations are written little-endian and odd ones big-endian, so a loop over 1 to 8 goes
// through both byte orders. The six identifier bytes put the TIFF block at offset 6 of the body.
Bytes ExifBody(int orientation) {
    Bytes body = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = Tiff({{0x0112, 3, 1, std::uint32_t(orientation)}}, orientation % 2 == 0);
    body.insert(body.end(), tiff.begin(), tiff.end());
    return body;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<Bytes> rows;  // BGR
    const std::uint8_t* At(int x, int y) const { return &rows[std::size_t(y)][std::size_t(x) * 3]; }
};

// Copies the finished bitmap, so with rows left to the background the handle must not be given out
// before they are all in. The copy assumes three bytes a pixel.
Picture Load(const Bytes& jpeg, TJpegOptions options = {}) {
    TMemoryStream s(jpeg);
    TJPEGImage image(options);
    image.LoadFromStream(s);
    Picture p;
    p.width = image.GetWidth(), p.height = image.GetHeight();
    const gdi::Bitmap* b = image.Bitmap().Handle();
    for (int y = 0; y < b->height; ++y) p.rows.emplace_back(b->RowTop(y), b->RowTop(y) + std::size_t(b->width) * 3);
    return p;
}

// The first upright pixel that is not the stored one the table names, or "".
std::string Mismatch(const Picture& upright, const Picture& stored, int orientation) {
    // Orientations 5 to 8 exchange the sides: 48 x 64 stored is 64 x 48 upright. Sizes are
    // compared first because the loop below would otherwise index rows or columns that stored does
    // not have.
    const bool swaps = orientation >= 5;
    if (upright.width != (swaps ? stored.height : stored.width) || upright.height != (swaps ? stored.width : stored.height))
        return "size " + std::to_string(upright.width) + " x " + std::to_string(upright.height);
    const auto from = StoredOf(orientation, stored.width, stored.height);
    for (int y = 0; y < upright.height; ++y)
        for (int x = 0; x < upright.width; ++x) {
            const auto [sx, sy] = from(x, y);
            if (std::memcmp(upright.At(x, y), stored.At(sx, sy), 3) != 0)
                return "pixel " + std::to_string(x) + ", " + std::to_string(y);
        }
    return "";
}

TEST(JpegOrientation, EveryOrientationDecodesUprightInOnePassAndInBands) {
    const Picture stored = Load(Encode());
    const struct {
        const char* name;
        TJpegBanding banding;
        bool banded;
    } ways[] = {{"one pass", {1, 0}, false}, {"bands", {4, 0}, true}};
    for (const auto& way : ways) {
        for (int o = 1; o <= 8; ++o) {
            const Picture upright = Load(Encode(ExifBody(o)), {way.banding});
            // The band count describes the latest decode, so it is checked before anything else is
            // loaded. Without this check the banded case could pass while decoding in a single
            // pass.
            EXPECT_EQ(JpegBandsOfLastDecode() > 1, way.banded) << way.name << ", orientation " << o;
            EXPECT_EQ(Mismatch(upright, stored, o), "") << way.name << ", orientation " << o;
        }
    }
}

TEST(JpegOrientation, ProgressivePicturesDecodeUprightToo) {
    const Picture stored = Load(Encode({}, true));
    for (int o = 1; o <= 8; ++o) EXPECT_EQ(Mismatch(Load(Encode(ExifBody(o), true)), stored, o), "") << o;
}

TEST(JpegOrientation, BadExifShowsThePictureAsStored) {
    const Picture stored = Load(Encode());
    Bytes pastTheBlock = ExifBody(6);
    pastTheBlock[6 + 4] = 0x70;  // IFD0 offset far past the block
    Bytes nine = ExifBody(6);
    // ExifBody(6) is little-endian, so the value's first byte, at 6 + 8 + 2 + 8 = 24, is the low
    // one: 06 00 becomes 09 00, out of the range 1 to 8.
    nine[6 + 8 + 2 + 8] = 9;  // the value, big-endian SHORT: its low byte
    for (const Bytes& body : {pastTheBlock, nine}) EXPECT_EQ(Mismatch(Load(Encode(body)), stored, 1), "");
}

// The rows [first, first + count) as drawing the picture at its size shows them.
Picture Drawn(TJPEGImage& image, int first, int count) {
    TBitmap target;
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetSize(image.GetWidth(), count);
    // Moving the picture up by first puts that row on target row 0, and the target's height clips
    // the rest, so drawing asks for count rows and no more.
    target.Canvas()->Draw(0, -first, &image);
    Picture p;
    p.width = image.GetWidth(), p.height = count;
    const gdi::Bitmap* b = target.Handle();
    for (int y = 0; y < count; ++y) p.rows.emplace_back(b->RowTop(y), b->RowTop(y) + std::size_t(b->width) * 3);
    return p;
}

TEST(JpegOrientation, RowsLeftToTheBackgroundInEveryOrientation) {
    const Picture stored = Load(Encode());
    const TJpegOptions later{{4, 0}, 16};
    for (int o = 1; o <= 8; ++o) {
        TMemoryStream s(Encode(ExifBody(o)));
        TJPEGImage image(later);
        image.LoadFromStream(s);
        // Order matters from here: the flag is read before Load below decodes again, and the top
        // rows are drawn before Bitmap() asks for the whole picture.
        EXPECT_TRUE(JpegRowsLaterOfLastDecode()) << "orientation " << o;
        // The top rows, drawn before the rest are waited for, are the upright ones.
        Picture top = Drawn(image, 0, 8);
        Picture expected = Load(Encode(ExifBody(o)), later);
        expected.rows.resize(8), expected.height = 8;
        EXPECT_EQ(top.rows, expected.rows) << "orientation " << o;
        const gdi::Bitmap* b = image.Bitmap().Handle();
        Picture upright;
        upright.width = b->width, upright.height = b->height;
        for (int y = 0; y < b->height; ++y)
            upright.rows.emplace_back(b->RowTop(y), b->RowTop(y) + std::size_t(b->width) * 3);
        EXPECT_EQ(Mismatch(upright, stored, o), "") << "orientation " << o;
    }
}

// The first pixel of upright [x, x + w) x [y, y + h), as drawing the picture at its size
// shows it, that is not the stored one the table names, or "".
std::string DrawnMismatch(TJPEGImage& image, int x, int y, int w, int h, const Picture& stored, int orientation) {
    TBitmap target;
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetSize(w, h);
    // Target pixel (i, j) shows upright (x + i, y + j). The check goes through Draw and not
    // Bitmap(), so the image may still have rows to decode when it runs.
    target.Canvas()->Draw(-x, -y, &image);
    const auto from = StoredOf(orientation, stored.width, stored.height);
    const gdi::Bitmap* b = target.Handle();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const auto [sx, sy] = from(x + i, y + j);
            if (std::memcmp(b->RowTop(j) + std::size_t(i) * 3, stored.At(sx, sy), 3) != 0)
                return "pixel " + std::to_string(x + i) + ", " + std::to_string(y + j);
        }
    return "";
}

// A picture stored turned decodes the stored columns the screen shows first (cropped with a
// margin either side), then every row: each part drawn early, and the whole picture in the
// end, is the upright one.
TEST(JpegOrientation, TurnedPicturesDecodeTheScreensColumnsFirst) {
    constexpr int w = 203, h = 157;  // neither a whole number of blocks
    const struct {
        // Orientations 5 to 8 make the picture 157 x 203 upright, and a stored column becomes an
        // upright row. A screen 300 down therefore covers every stored column, leaving none for
        // later, while 157 x 100 spans the full width but fewer than half the rows.
        unsigned across, down;
        bool turnedLater;  // whether a turned picture leaves rows to the background
    } screens[] = {{16, 16, true}, {100, 40, true}, {150, 100, true}, {157, 100, true}, {150, 300, false}, {1, 1, false}};
    // Luma samples across per chroma sample: 4:4:4, 4:2:2 (upsampled with its neighbours), 4:1:1.
    for (const int lumaAcross : {1, 2, 4}) {
        // Chroma upsampling changes pixel values, so the exact comparison needs a reference coded
        // with the same sampling.
        const Picture stored = Load(Encode({}, false, w, h, lumaAcross));
        for (const auto& screen : screens)
            for (int o = 1; o <= 8; ++o) {
                SCOPED_TRACE("orientation " + std::to_string(o) + ", screen " + std::to_string(screen.across) + " x " +
                             std::to_string(screen.down) + ", luma across " + std::to_string(lumaAcross));
                const TJpegOptions later{{4, 0}, screen.down, screen.across};
                TMemoryStream s(Encode(ExifBody(o), false, w, h, lumaAcross));
                TJPEGImage image(later);
                image.LoadFromStream(s);
                if (o >= 5) {
                    EXPECT_EQ(JpegRowsLaterOfLastDecode(), screen.turnedLater);
                }
                const int uw = image.GetWidth(), uh = image.GetHeight();
                const int sw = std::min(int(screen.across), uw), sh = std::min(int(screen.down), uh);
                // The screen first, then pieces in and out of it, then all.
                const struct {
                    int x, y, w, h;
                } draws[] = {{(uw - sw) / 2, (uh - sh) / 2, sw, sh}, {0, 0, 8, 8}, {0, uh / 2 - 2, uw, 4},
                             {uw - 5, uh - 5, 5, 5}, {(uw - sw) / 2, 0, sw, uh}};
                // A 16 x 16 screen on the 157 x 203 picture starts at (70, 93). The draws must
                // keep this order and come before Bitmap(): a later piece or the whole picture may
                // bring in rows that an earlier check wants to meet undecoded.
                for (const auto& d : draws)
                    EXPECT_EQ(DrawnMismatch(image, d.x, d.y, d.w, d.h, stored, o), "")
                        << "drawn " << d.x << ", " << d.y << ", " << d.w << " x " << d.h;
                const gdi::Bitmap* b = image.Bitmap().Handle();
                Picture upright;
                upright.width = b->width, upright.height = b->height;
                for (int y = 0; y < b->height; ++y)
                    upright.rows.emplace_back(b->RowTop(y), b->RowTop(y) + std::size_t(b->width) * 3);
                EXPECT_EQ(Mismatch(upright, stored, o), "");
            }
    }
}

// Bands place their rows concurrently: a band never writes a byte of another's pixels
// (turned rows are moved in wide stores that must stop at the run's last pixel).
TEST(PlaceStoredRows, ABandWritesOnlyItsOwnPixelsInEveryOrientation) {
    constexpr unsigned w = 11, h = 6, bpp = 3;  // 11 columns: blocks of four and a tail
    std::vector<unsigned char> stored(w * h * bpp);
    // The 198 bytes all differ, because 7 is odd and the count is below 256, so a byte in the
    // wrong place shows up.
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int o = 1; o <= 8; ++o) {
        const bool swaps = o >= 5;
        // Rows are packed without padding, 18 bytes when turned and 33 otherwise, so a store that
        // is too wide inside the picture lands on real pixels instead of spare bytes.
        const long stride = long(swaps ? h : w) * bpp;
        std::vector<unsigned char> whole(stored.size());
        PlaceStoredRows(o, w, h, 0, h, stored.data(), long(w) * bpp, bpp, whole.data(), stride);
        // Bands of two rows, the middle one placed first or last: a band's stray byte
        // would land on a neighbour already placed.
        for (const bool middleFirst : {true, false}) {
            std::vector<unsigned char> bands(stored.size(), 0);
            // First stored row of each two-row band. A stray byte is hidden when its rightful
            // owner writes afterwards, so the middle band has to go both before and after its
            // neighbours.
            const unsigned order[2][3] = {{2, 0, 4}, {0, 4, 2}};
            for (const unsigned y : order[middleFirst ? 0 : 1])
                PlaceStoredRows(o, w, h, y, 2, stored.data() + y * w * bpp, long(w) * bpp, bpp, bands.data(), stride);
            EXPECT_EQ(bands, whole) << "orientation " << o << (middleFirst ? ", middle band first" : ", middle band last");
        }
    }
}

// Readers of other formats turn a whole decoded bitmap.
TEST(OrientedBitmap, EveryOrientationOfEveryBitCount) {
    constexpr int w = 7, h = 5;
    for (const gdi::WORD bits : {1, 4, 8, 24, 32})
        for (const bool topDown : {false, true}) {
            gdi::BITMAPINFO info{};
            // A negative biHeight puts the top row first in memory; turning must give the same
            // picture for either layout.
            info.bmiHeader.biSize = 40, info.bmiHeader.biWidth = w, info.bmiHeader.biHeight = topDown ? -h : h;
            info.bmiHeader.biPlanes = 1, info.bmiHeader.biBitCount = bits;
            if (bits <= 8) {
                info.bmiHeader.biClrUsed = 1u << bits;
                for (unsigned i = 0; i < (1u << bits); ++i) info.bmiColors[i] = {gdi::BYTE(i), gdi::BYTE(i * 3), 9, 0};
            }
            void* pixels = nullptr;
            gdi::UniqueBitmap stored(gdi::CreateDIBSection(gdi::SCREEN_DC, &info, gdi::DIB_RGB_COLORS, &pixels));
            ASSERT_TRUE(stored);
            // Keeps each value within the pixel's range: x = 6, y = 4 gives 24238, which is 14 at
            // 4 bits and 174 at 8. At 32 bits the top byte stays zero.
            const gdi::DWORD mask = bits >= 24 ? 0xFFFFFF : (1u << bits) - 1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) stored->SetPixelValue(x, y, gdi::DWORD(x * 31 + y * 7 + x * y * 1001) & mask);
            // Orientation 1 needs no turning and is expected to give an empty handle, not a copy,
            // which is why the loop starts at 2.
            EXPECT_FALSE(OrientedBitmap(stored.get(), 1));
            for (int o = 2; o <= 8; ++o) {
                const gdi::UniqueBitmap upright = OrientedBitmap(stored.get(), o);
                ASSERT_TRUE(upright);
                const bool swaps = o >= 5;
                ASSERT_EQ(upright->width, swaps ? h : w);
                ASSERT_EQ(upright->height, swaps ? w : h);
                const auto from = StoredOf(o, w, h);
                std::string mismatch;
                // Both loops stop at the first wrong pixel, so a failure reports one position per
                // orientation.
                for (int y = 0; y < upright->height && mismatch.empty(); ++y)
                    for (int x = 0; x < upright->width && mismatch.empty(); ++x) {
                        const auto [sx, sy] = from(x, y);
                        if (upright->PixelColor(x, y) != stored->PixelColor(sx, sy))
                            mismatch = std::to_string(x) + ", " + std::to_string(y);
                    }
                EXPECT_EQ(mismatch, "") << bits << " bits, " << (topDown ? "top-down" : "bottom-up") << ", orientation " << o;
            }
        }
}

}  // namespace
