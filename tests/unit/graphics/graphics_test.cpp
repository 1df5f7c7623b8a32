/*
 * Pictures are painted pixel by pixel or built as raw file bytes, sent through the BMP and JPEG
 * readers and writers in memory, and read back with GetPixel. Save and Load carry most of this:
 * one turns a graphic into bytes, the other turns bytes into a new graphic and lets its exceptions
 * through, which the refusal tests count on. The remaining tests cover the format registry, the
 * sharing of pixels between copies, and saving to real files. The registry is shared by the whole
 * process, so the test that changes it has to put the bitmap entry back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/graphics/Graphics.h"

using namespace gdi;

namespace {

// A w × h 24-bit bitmap with a recognisable pattern.
std::unique_ptr<TBitmap> Pattern(int w, int h, TPixelFormat pf = TPixelFormat::pf24bit) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(w, h);
    // Each channel is cut to a byte: pixel (2, 1) is RGB(14, 13, 9), and at x = 37 red wraps from
    // 259 to 3.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixel(b->Canvas()->Handle(), x, y, RGB(BYTE(x * 7), BYTE(y * 13), BYTE((x + y) * 3)));
    return b;
}

// The bytes are returned by value, so they outlive the local stream.
std::vector<std::uint8_t> Save(TGraphic& g) {
    TMemoryStream s;
    g.SaveToStream(s);
    return s.Data();
}

// The stream reads straight from the caller's bytes, which must stay alive during the load. If
// LoadFromStream throws, the unique_ptr frees the half-loaded graphic.
template <class G>
std::unique_ptr<G> Load(const std::vector<std::uint8_t>& bytes) {
    auto g = std::make_unique<G>();
    TReadOnlyMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
    g->LoadFromStream(s);
    return g;
}

COLORREF PixelOf(TBitmap& b, int x, int y) { return GetPixel(b.Canvas()->Handle(), x, y); }

// Least significant byte first: 0x01020304 is stored as 04 03 02 01. The caller must have made
// room for four bytes at `at`, since the index is not checked.
void Le32(std::vector<std::uint8_t>& v, size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = std::uint8_t(x >> (8 * i));
}

}  // namespace

TEST(Registry, FindsByLastExtensionCaseInsensitiveAndNewestFirst) {
    struct Case {
        const char* ext;
        const char* description;  // nullptr: not found
    } cases[] = {{"JPG", "JPEG イメージファイル"}, {"jpg", "JPEG イメージファイル"}, {"Jpeg", "JPEG イメージファイル"},
                 {"bmp", "ビットマップ"},         {"jp", nullptr},                {"txt", nullptr},
                 {"", nullptr}};
    // "jp" is a prefix of known extensions and must still miss, and so must the empty string.
    for (const auto& c : cases) {
        const auto* e = TPicture::FindFormat(c.ext);
        if (!c.description) {
            EXPECT_EQ(e, nullptr) << c.ext;
        } else {
            // ASSERT leaves the test here on a null entry, before the next line dereferences it.
            ASSERT_NE(e, nullptr) << c.ext;
            EXPECT_EQ(e->description, c.description);
        }
    }
    TPicture::RegisterFileFormat("BMP", "second", [] { return std::make_unique<TBitmap>(); });
    EXPECT_EQ(TPicture::FindFormat("bmp")->description, "second");
    // Registered as "BMP" and removed as "bmp": the case does not matter here either. The entry is
    // then registered again under its usual description, so that tests running later in the
    // process don't meet "second".
    TPicture::UnregisterFileFormat("bmp");
    TPicture::RegisterFileFormat("bmp", "ビットマップ", [] { return std::make_unique<TBitmap>(); });
}

TEST(BmpFormat, RoundTripsEveryPixelFormat) {
    for (auto pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf8bit}) {
        // A width of 13 forces row padding: 39 bytes become 40 in 24 bits, and 13 become 16 in 8
        // bits. The pixels are compared with those of the source bitmap and not with the pattern's
        // formula, because an 8-bit bitmap may already have replaced a colour by one from its
        // palette.
        auto b = Pattern(13, 5, pf);
        auto back = Load<TBitmap>(Save(*b));
        ASSERT_EQ(back->GetWidth(), 13);
        ASSERT_EQ(back->GetHeight(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) EXPECT_EQ(PixelOf(*back, x, y), PixelOf(*b, x, y)) << x << "," << y;
    }
}

TEST(BmpFormat, ReadsTopDownAndRunLengthFiles) {
    // 2 × 2, 8 bits, RLE8: row 0 (bottom) = 1,1 ; row 1 = 0,2 ; colours: 0 red, 1 green, 2 blue.
    std::vector<std::uint8_t> f(14 + 40 + 12, 0);
    f[0] = 'B', f[1] = 'M';
    // The info header starts at 14, after the file header: its own size, then width and height.
    // Next come one plane, 8 bits, compression 1 (RLE8) and, at 46, three palette entries of four
    // bytes each.
    Le32(f, 14, 40), Le32(f, 18, 2), Le32(f, 22, 2);
    f[26] = 1, f[28] = 8, Le32(f, 30, 1), Le32(f, 46, 3);
    f[54] = 0, f[55] = 0, f[56] = 255;  // red (B, G, R, 0)
    f.resize(54 + 12);
    f[58] = 0, f[59] = 255, f[60] = 0;
    f[62] = 255, f[63] = 0, f[64] = 0;
    // The pixel offset is taken before the run-length data is appended: 14 + 40 + 12 = 66.
    Le32(f, 10, std::uint32_t(f.size()));
    // Pairs of count and colour: two pixels of 1, then 0,0 ends the row; one pixel of 0, one of 2,
    // then 0,1 ends the bitmap.
    const std::uint8_t rle[] = {2, 1, 0, 0, 1, 0, 1, 2, 0, 1};
    f.insert(f.end(), std::begin(rle), std::end(rle));
    auto b = Load<TBitmap>(f);
    // The file's first row is the bottom one, so it appears at y = 1.
    EXPECT_EQ(PixelOf(*b, 0, 1), RGB(0, 255, 0));
    EXPECT_EQ(PixelOf(*b, 1, 1), RGB(0, 255, 0));
    EXPECT_EQ(PixelOf(*b, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(*b, 1, 0), RGB(0, 0, 255));

    // The same picture stored top-down, uncompressed 24-bit.
    auto p = Pattern(3, 4);
    auto bytes = Save(*p);
    // A negative height marks the rows as stored from the top down.
    Le32(bytes, 22, std::uint32_t(-4));
    std::vector<std::uint8_t> flipped(bytes.begin(), bytes.begin() + 54);
    // Three pixels take 9 bytes, padded to 12. The saved rows run bottom to top, so copying them
    // from the last to the first gives top-down order: the first one copied starts at 54 + 36 =
    // 90.
    const size_t row = 12;
    for (int y = 3; y >= 0; --y) flipped.insert(flipped.end(), bytes.begin() + 54 + y * row, bytes.begin() + 54 + (y + 1) * row);
    auto td = Load<TBitmap>(flipped);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(*td, x, y), PixelOf(*p, x, y));
}

TEST(BmpFormat, ReadsBitFieldsAndCoreHeaders) {
    // One pixel. Core header: 12 bytes, no compression or masks; `gap` junk bytes sit
    // between the headers and the pixels, which the pixel offset skips.
    struct Case {
        const char* name;
        std::uint32_t headerSize, bits, compression;
        std::vector<std::uint32_t> masks;  // after a 40-byte header
        std::vector<std::uint8_t> pixel;   // padded to 4 bytes
        size_t gap;
        // Pixels are little-endian: 00 7C is 0x7C00, the top five of 15 bits, so red is full; E0
        // 07 is 0x07E0, exactly the green mask.
        COLORREF expected;
    } cases[] = {
        {"16-bit 5-5-5 by default", 40, 16, 0, {}, {0x00, 0x7C, 0, 0}, 0, RGB(255, 0, 0)},
        {"16-bit 5-6-5 masks", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}, 0, RGB(0, 255, 0)},
        {"32-bit swapped masks", 40, 32, 3, {0xFF, 0xFF00, 0xFF0000}, {0x11, 0x22, 0x33, 0}, 0, RGB(0x11, 0x22, 0x33)},
        {"core header, 24-bit, gap", 12, 24, 0, {}, {3, 2, 1, 0}, 2, RGB(1, 2, 3)},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> f(14 + c.headerSize, 0);
        f[0] = 'B', f[1] = 'M';
        Le32(f, 14, c.headerSize);
        if (c.headerSize == 12) {
            // The core header keeps width, height, planes and bits as 16-bit fields, where the
            // 40-byte header has 32-bit sizes.
            f[18] = 1, f[20] = 1, f[22] = 1, f[24] = std::uint8_t(c.bits);
        } else {
            Le32(f, 18, 1), Le32(f, 22, 1), f[26] = 1, f[28] = std::uint8_t(c.bits), Le32(f, 30, c.compression);
        }
        for (std::uint32_t m : c.masks) {
            f.resize(f.size() + 4);
            Le32(f, f.size() - 4, m);
        }
        // The filler is not zero, so a reader that ignored the offset would get a wrong colour.
        // For the core header case the offset becomes 14 + 12 + 2 = 28.
        f.resize(f.size() + c.gap, 0xAA);
        Le32(f, 10, std::uint32_t(f.size()));
        f.insert(f.end(), c.pixel.begin(), c.pixel.end());
        auto b = Load<TBitmap>(f);
        ASSERT_EQ(b->GetWidth(), 1) << c.name;
        EXPECT_EQ(PixelOf(*b, 0, 0), c.expected) << c.name;
    }
}

TEST(BmpFormat, RefusesBrokenFiles) {
    const auto good = Save(*Pattern(8, 8));
    // A stored row is 24 bytes, so ten bytes less cuts into the last one.
    auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 10);
    auto huge = good;
    // The headers now announce 60000 × 60000 pixels, over 10 GB in 24 bits, while the data is
    // still that of 8 × 8.
    Le32(huge, 18, 60000), Le32(huge, 22, 60000);
    auto badBits = good;
    badBits[28] = 7;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{"empty", {}}, {"not BMP", {'P', 'K', 3, 4}}, {"truncated", truncated}, {"huge", huge}, {"bits", badBits}};
    for (const auto& c : cases) EXPECT_THROW(Load<TBitmap>(c.bytes), Exception) << c.name;
}

TEST(JpegFormat, EncodesBaselineQuality90ThreeComponentsAndDecodesClose) {
    // Smooth, so that only the codec's loss shows (no edges for chroma subsampling to smear).
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    b->SetSize(64, 48);
    // Red reaches 189 and green 188, so neither wraps, which would make an edge.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) SetPixel(b->Canvas()->Handle(), x, y, RGB(BYTE(x * 3), BYTE(y * 4), 100));
    TJPEGImage jpeg;
    jpeg.Assign(b.get());
    const auto bytes = Save(jpeg);

    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal error, which is acceptable for bytes
    // the encoder has just made. Both it and the bytes given to jpeg_mem_src must outlive the
    // decompressor.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    EXPECT_EQ(cinfo.num_components, 3);
    EXPECT_FALSE(cinfo.progressive_mode);
    EXPECT_EQ(cinfo.image_width, 64u);
    jpeg_destroy_decompress(&cinfo);

    auto back = Load<TJPEGImage>(bytes);
    ASSERT_EQ(back->GetWidth(), 64);
    ASSERT_EQ(back->GetHeight(), 48);
    TBitmap decoded;
    decoded.Assign(&back->Bitmap());
    // The largest difference in one channel over the whole picture; shifts of 0, 8 and 16 pick
    // red, green and blue out of a COLORREF.
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const COLORREF a = PixelOf(decoded, x, y), e = PixelOf(*b, x, y);
            for (int sh = 0; sh < 24; sh += 8) worst = std::max(worst, std::abs(int((a >> sh) & 255) - int((e >> sh) & 255)));
        }
    EXPECT_LT(worst, 12);
}

TEST(JpegFormat, RefusesTruncatedCorruptAndHugeFiles) {
    TJPEGImage jpeg;
    jpeg.Assign(Pattern(64, 64).get());
    const auto good = Save(jpeg);
    auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    auto corrupt = good;
    ASSERT_GT(corrupt.size(), 40u);
    // The first two bytes, the start-of-image marker, stay, so the file still begins like a JPEG.
    // The size check above keeps the fill in range.
    std::fill(corrupt.begin() + 2, corrupt.begin() + 40, std::uint8_t(0x55));
    auto huge = good;
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // SOF0: height, width follow the precision byte
            // Both sides become 0xFFF0 = 65520, about 4.3 billion pixels.
            huge[i + 5] = 0xFF, huge[i + 6] = 0xF0, huge[i + 7] = 0xFF, huge[i + 8] = 0xF0;
            break;
        }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{"empty", {}}, {"truncated", truncated}, {"corrupt", corrupt}, {"huge", huge}};
    for (const auto& c : cases) EXPECT_THROW(Load<TJPEGImage>(c.bytes), Exception) << c.name;
}

TEST(Picture, AssignSharesPixelsUntilOneIsWritten) {
    auto b = Pattern(4, 4, TPixelFormat::pfDevice);
    TPicture pic;
    pic.Assign(b.get());
    auto* copy = dynamic_cast<TBitmap*>(pic.Graphic());
    ASSERT_NE(copy, nullptr);
    // Equal pointers show that the assignment shared the pixel store instead of copying it.
    EXPECT_EQ(copy->Handle()->store, b->Handle()->store);
    SetPixel(copy->Canvas()->Handle(), 0, 0, RGB(1, 2, 3));
    EXPECT_EQ(PixelOf(*copy, 0, 0), RGB(1, 2, 3));
    // The pattern is black at (0, 0), so the original can't match the new colour by chance.
    EXPECT_NE(PixelOf(*b, 0, 0), RGB(1, 2, 3));
}

TEST(SaveToFile, WritesThroughALinkKeepsTheModeAndNamesTheChosenFileOnFailure) {
    char tmpl[] = "/tmp/gw-save-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string real = dir + "/real.bmp", link = dir + "/link.bmp";
    auto b = Pattern(3, 3);
    b->SaveToFile(real);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // The size tells the two saves apart: 5 × 5 in the real file means the write went through the
    // link.
    Pattern(5, 5)->SaveToFile(link);
    struct stat st {};
    // lstat looks at the link itself, while stat below follows it to the file.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    TBitmap back;
    back.LoadFromFile(real);
    EXPECT_EQ(back.GetWidth(), 5);
    try {
        b->SaveToFile(dir + "/missing/x.bmp");
        ADD_FAILURE() << "no folder, no file";
    } catch (const Exception& e) {
        // The closing quote belongs to the search, so the quoted name must end right there, with
        // no suffix from a temporary file.
        EXPECT_NE(e.Message().find(dir + "/missing/x.bmp\""), std::string::npos) << e.Message();
        EXPECT_EQ(e.Message().find(".tmp~"), std::string::npos) << e.Message();
    }
    // The folder goes last, as rmdir removes only an empty one.
    std::remove(link.c_str()), std::remove(real.c_str()), ::rmdir(dir.c_str());
}
