// The library readers, read the way the program reads a picture (by its file name through
// the registry), checked against each library's own decoded pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "formats_test_util.h"
#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/thread/Thread.h"
#include "gif/unGifImage.h"
#include "png/unPngImage.h"
#include "unit/IccSamples.h"

using namespace formats_test;

namespace {

struct StillCase {
    const char* file;
    const char* expected;  // PNG: the source of a lossless file, else the library's decode
    int tolerance;         // per channel, after drawing
    bool transparent;
    const char* reader;    // the class that reads it
};

const StillCase Stills[] = {
    {"still_alpha.webp", "rgba.png", 1, true, "TWebPImage"},
    {"still_lossy.webp", "still_lossy.webp.png", 1, false, "TWebPImage"},
    {"still_alpha.avif", "rgba.png", 1, true, "TAvifImage"},
    {"still_lossy.avif", "still_lossy.avif.png", 1, false, "TAvifImage"},
    // Rotation and mirror boxes, which libavif leaves to the viewer (libheif applies them).
    {"turned.avif", "turned.avif.png", 1, false, "TAvifImage"},
    {"still_alpha.heic", "still_alpha.heic.png", 1, true, "THeifImage"},
    {"still.heic", "still.heic.png", 1, false, "THeifImage"},
    // libtiff hands unassociated alpha over premultiplied: rounding twice.
    {"still_alpha.tif", "rgba.png", 2, true, "TTiffImage"},
    {"still_lzw.tif", "rgb.png", 0, false, "TTiffImage"},
    {"still_alpha.jxl", "rgba.png", 1, true, "TJxlImage"},
    {"still_lossy.jxl", "still_lossy.jxl.png", 2, false, "TJxlImage"},
};

std::string ClassName(const TGraphic& g) {
    const std::string mangled = typeid(g).name();
    // Itanium names: the length, then the name.
    std::size_t at = 0;
    while (at < mangled.size() && std::isdigit(static_cast<unsigned char>(mangled[at]))) ++at;
    return mangled.substr(at);
}

// The top-left pixel of the frame shown, over black: drawn stretched, which plays nothing.
std::uint32_t ShownCorner(TGraphic& g) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(g.GetWidth() * 2, g.GetHeight() * 2);
    b.Canvas()->BrushColor = clBlack;
    b.Canvas()->FillRect(Rect(0, 0, b.GetWidth(), b.GetHeight()));
    b.Canvas()->StretchDraw(Rect(0, 0, b.GetWidth(), b.GetHeight()), &g);
    const gdi::COLORREF c = gdi::GetPixel(b.Canvas()->Handle(), 0, 0);
    return std::uint32_t(gdi::GetRValue(c)) << 16 | std::uint32_t(gdi::GetGValue(c)) << 8 | gdi::GetBValue(c);
}

}  // namespace

// Every still opens by its extension, reports its transparency and draws the library's
// own pixels, over black (the window) and over white (the alpha blend's other half).
TEST(FormatReaders, StillsDrawTheLibrarysPixels) {
    Registered formats;
    for (const StillCase& c : Stills) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<TGraphic> g = TPicture::ReadFile(Fixture(c.file));
        EXPECT_EQ(ClassName(*g), c.reader);
        const Rgba expected = ReadPng(Fixture(c.expected));
        ASSERT_EQ(g->GetWidth(), expected.width);
        ASSERT_EQ(g->GetHeight(), expected.height);
        EXPECT_EQ(g->GetTransparent(), c.transparent);
        for (std::uint32_t background : {0x000000u, 0xFFFFFFu}) {
            EXPECT_LE(LargestDifference(DrawnOver(*g, background), ComposedOver(expected, background)), c.tolerance)
                << "over " << std::hex << background;
        }
    }
}

// A copy shares the pixels and draws the same; a stretched draw samples the nearest pixel.
TEST(FormatReaders, CopiesAndStretchedDraws) {
    Registered formats;
    auto g = TPicture::ReadFile(Fixture("still_alpha.webp"));
    TPicture picture;
    picture.Assign(g.get());
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(DrawnOver(*picture.Graphic(), 0), DrawnOver(*g, 0));

    TBitmap twice;
    twice.SetPixelFormat(TPixelFormat::pf24bit);
    twice.SetSize(80, 48);
    twice.Canvas()->BrushColor = clBlack;
    twice.Canvas()->FillRect(Rect(0, 0, 80, 48));
    twice.Canvas()->StretchDraw(Rect(0, 0, 80, 48), g.get());
    const auto once = DrawnOver(*g, 0);
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 80; x += 5) {
            const gdi::COLORREF c = gdi::GetPixel(twice.Canvas()->Handle(), x, y);
            const std::uint32_t rgb = std::uint32_t(gdi::GetRValue(c)) << 16 | std::uint32_t(gdi::GetGValue(c)) << 8 |
                                      gdi::GetBValue(c);
            EXPECT_EQ(rgb, once[std::size_t(y / 2) * 40 + std::size_t(x / 2)]) << x << "," << y;
        }

    // Saving the window goes through a bitmap copy: the picture over black.
    TBitmap copy;
    copy.Assign(g.get());
    ASSERT_EQ(copy.GetWidth(), 40);
    EXPECT_EQ(gdi::GetPixel(copy.Canvas()->Handle(), 0, 0), gdi::RGB(0, 0, 0));  // fully transparent corner
    EXPECT_EQ(gdi::GetPixel(copy.Canvas()->Handle(), 39, 23), gdi::RGB(234, 230, 128));
}

// Broken and foreign files are the reader's failure (the program logs it as any read
// failure), never a crash; the picture keeps what it had.
TEST(FormatReaders, BrokenFilesFail) {
    Registered formats;
    const struct {
        const char* file;
        const char* failure;
    } cases[] = {
        {"truncated_still_alpha.webp", "WebP error: "},   {"truncated_still_alpha.avif", "AVIF error: "},
        {"truncated_still_alpha.heic", "HEIF error: "},   {"truncated_still_alpha.tif", "TIFF error: "},
        {"truncated_still_alpha.jxl", "JPEG XL error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            TPicture::ReadFile(Fixture(c.file));
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message().rfind(c.failure, 0), 0u) << e.Message();
        }
    }
    // Files the fuzz targets found: each fails quickly, as the reader of its name.
    for (const auto& entry : std::filesystem::directory_iterator(Fixture("crashers"))) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_THROW(TPicture::ReadFile(entry.path().string()), Exception);
    }
    // Bytes of no format at all, and none, through every reader; a failed load leaves
    // the picture it had.
    std::unique_ptr<TDecodedPicture> readers[] = {std::make_unique<TWebPImage>(), std::make_unique<TAvifImage>(),
                                                  std::make_unique<THeifImage>(), std::make_unique<TTiffImage>(),
                                                  std::make_unique<TJxlImage>()};
    const std::vector<std::uint8_t> junk(300, 0x5A);
    const auto webp = Bytes(Fixture("still_alpha.webp"));
    for (auto& r : readers) {
        SCOPED_TRACE(ClassName(*r));
        TReadOnlyMemoryStream nothing(junk.data(), 0), garbage(junk.data(), std::int64_t(junk.size()));
        EXPECT_THROW(r->LoadFromStream(nothing), Exception);
        EXPECT_THROW(r->LoadFromStream(garbage), Exception);
        EXPECT_TRUE(r->GetEmpty());
    }
    TWebPImage kept;
    TReadOnlyMemoryStream good(webp.data(), std::int64_t(webp.size())), bad(junk.data(), std::int64_t(junk.size()));
    kept.LoadFromStream(good);
    EXPECT_THROW(kept.LoadFromStream(bad), Exception);
    EXPECT_EQ(kept.GetWidth(), 40);
}

// Every reader asks the picture budget before it allocates: a budget below what the
// picture needs refuses it with the budget's failure.
TEST(FormatReaders, PicturesOverTheBudgetAreRefused) {
    Registered formats;
    SetPictureBudget(2000);  // the fixtures' canvases take 3840 bytes
    for (const char* file : {"still_alpha.webp", "animated.webp", "still_alpha.avif", "still_alpha.heic",
                             "still_alpha.tif", "still_alpha.jxl"}) {
        SCOPED_TRACE(file);
        EXPECT_THROW(TPicture::ReadFile(Fixture(file)), EPictureTooLarge);
    }
    SetPictureBudget(0);
    EXPECT_EQ(PictureBytesReserved(), 0u);

    // A lossless WebP whose header declares 16384 x 16384 is refused from its header.
    auto bytes = Bytes(Fixture("still_alpha.webp"));
    ASSERT_EQ(bytes[20], 0x2F);
    for (int i = 21; i <= 23; ++i) bytes[std::size_t(i)] = 0xFF;  // both 14-bit sizes at their largest
    bytes[24] = 0x1F;  // and the version bits 0
    SetPictureBudget(64 << 20);
    TWebPImage huge;
    TReadOnlyMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
    EXPECT_THROW(huge.LoadFromStream(s), EPictureTooLarge);
    SetPictureBudget(0);
}

// An animation's frames come in order with their own durations, and the loop count ends
// the play after that many passes.
TEST(FormatReaders, AnimationsStepThroughTheirFrames) {
    Registered formats;
    const struct {
        const char* file;
        int loops;
        int durations[3];
    } cases[] = {
        {"animated.webp", 2, {100, 200, 300}},
        {"animated.avif", 0, {100, 100, 100}},  // this libavif reads no repetition count
    };
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto g = TPicture::ReadFile(Fixture(c.file));
        auto* a = dynamic_cast<TDecodedPicture*>(g.get());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->FrameCount(), 3);
        EXPECT_EQ(a->LoopCount(), c.loops);
        int changes = 0;
        a->OnChange = [&](TGraphic*) { ++changes; };
        const int passes = c.loops ? c.loops : 3;
        for (int pass = 0; pass < passes; ++pass)
            for (int frame = 0; frame < 3; ++frame) {
                EXPECT_EQ(a->ActiveFrame(), frame);
                EXPECT_EQ(a->FrameDuration(frame), c.durations[frame]);
                // Lossy AV1 moves pure colours a little.
                EXPECT_LE(LargestDifference({ShownCorner(*a)}, {colours[frame]}), 8);
                EXPECT_FALSE(a->Playing());
                const bool more = a->Advance();
                EXPECT_EQ(more, !(c.loops && pass == passes - 1 && frame == 2));
            }
        EXPECT_EQ(changes, c.loops ? 3 * passes - 1 : 3 * passes);
        // The later frames' memory is the budget's as long as the picture holds them.
        EXPECT_EQ(PictureBytesReserved(), 2u * 16 * 12 * 4);
        g.reset();
        EXPECT_EQ(PictureBytesReserved(), 0u);
    }
}

// Drawn at its size, an animation plays by itself: a thread keeps time and has the
// user-interface thread show the next frame, which tells whoever shows the picture.
TEST(FormatReaders, AnimationPlaysOnItsOwn) {
    SetMainThread();
    Registered formats;
    auto g = TPicture::ReadFile(Fixture("animated.webp"));
    auto* a = dynamic_cast<TDecodedPicture*>(g.get());
    ASSERT_NE(a, nullptr);
    std::vector<int> shown;
    a->OnChange = [&](TGraphic*) { shown.push_back(a->ActiveFrame()); };
    DrawnOver(*a, 0);
    EXPECT_TRUE(a->Playing());
    const auto start = std::chrono::steady_clock::now();
    // Two passes of 600 ms; the play then ends on the last frame.
    while (a->Playing() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) CheckSynchronize(20);
    CheckSynchronize(0);
    EXPECT_FALSE(a->Playing());
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1, 2}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Destroying a picture that plays ends its thread.
    auto other = TPicture::ReadFile(Fixture("animated.webp"));
    DrawnOver(*other, 0);
    EXPECT_TRUE(dynamic_cast<TDecodedPicture*>(other.get())->Playing());
    other.reset();
}

// A file whose name says one supported format and whose bytes are another is read by the
// reader of its content; an unknown or missing extension stays the error it was.
TEST(FormatReaders, ContentOverAWrongExtension) {
    Registered formats;
    RegisterPngFormat();
    RegisterGifFormat();
    auto webp = TPicture::ReadFile(Fixture("webp_named.jpg"));
    EXPECT_EQ(ClassName(*webp), "TWebPImage");
    EXPECT_EQ(webp->GetWidth(), 40);
    auto png = TPicture::ReadFile(Fixture("png_named.gif"));
    EXPECT_EQ(ClassName(*png), "TPNGObject");
    UnregisterPngFormat();
    UnregisterGifFormat();
    // A JPEG name over bytes of no known format: the JPEG reader's own failure.
    const std::string junk = ::testing::TempDir() + "gw_formats_junk.jpg";
    std::ofstream(junk) << "neither a JPEG nor anything else";
    try {
        TPicture::ReadFile(junk);
        ADD_FAILURE() << "read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("JPEG error: ", 0), 0u) << e.Message();
    }
    std::remove(junk.c_str());
    try {
        TPicture::ReadFile(Fixture("make.sh"));
        ADD_FAILURE() << "read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "拡張子 .sh の画像形式は処理できません");
    }
}

// A picture carrying a Display P3 profile shows in sRGB as LittleCMS's own tool converts
// it; with colour management off, with its stored colours.
TEST(FormatReaders, EmbeddedProfilesAreConverted) {
    Registered formats;
    const auto samples = IccSamples("p3.png");
    ASSERT_EQ(samples.size(), 6u);
    const Rgba stored = ReadPng(Fixture("p3_samples.png"));  // as the files store them
    // HEIC's lossless coding through the codec's RGB mode is off by up to 2.
    const std::pair<const char*, int> files[] = {{"p3.webp", 1}, {"p3.avif", 1}, {"p3.heic", 2}, {"p3.tif", 1}, {"p3.jxl", 1}};
    for (const auto& [file, tolerance] : files) {
        SCOPED_TRACE(file);
        auto g = TPicture::ReadFile(Fixture(file));
        ASSERT_EQ(g->GetWidth(), stored.width);
        const auto shown = DrawnOver(*g, 0);
        for (const IccSample& s : samples) {
            const std::uint32_t got = shown[std::size_t(s.y) * std::size_t(stored.width) + std::size_t(s.x)];
            EXPECT_TRUE(NearRgb(got, s.rgb, tolerance)) << "at " << s.x << "," << s.y << std::hex << ": " << got << ", transicc "
                                             << s.rgb;
        }
        SetColorManagement(false);
        auto plain = TPicture::ReadFile(Fixture(file));
        SetColorManagement(true);
        EXPECT_LE(LargestDifference(DrawnOver(*plain, 0), ComposedOver(stored, 0)), tolerance) << "stored colours when off";
    }
}
