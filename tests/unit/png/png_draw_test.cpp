// Drawing with the three kinds of transparency, key colours, and conversion to bitmaps.
#include <gtest/gtest.h>

#include "png/unPngTexts.h"
#include "png_test_util.h"

using namespace pngtest;
using gdi::RGB;

namespace {

// Checks what a loaded PNG puts on a canvas, whether blended, keyed or opaque, and what it becomes
// when assigned to a bitmap. The tests build small PNG files in memory, load them, draw them over
// a Destination filled with one known colour, and compare the pixels read back with colours
// written out by hand or worked out by Blend. Pixels that must stay untouched are compared as
// well, so drawing too much fails just as drawing too little does. The last tests cover a picture
// without a header and the assignments to and from a bitmap, where pixels are read from the
// bitmap's own canvas.
constexpr gdi::COLORREF kWhite = RGB(255, 255, 255);
constexpr gdi::COLORREF kBlue = RGB(0, 0, 255);

// Writes each colour as three bytes in the order red, green, blue. An entry's index is its place
// in the list, counted from 0, and the tRNS lists in the tests follow the same order.
Bytes Palette(const std::vector<gdi::COLORREF>& colours) {
    Bytes p;
    for (auto c : colours) p.insert(p.end(), {gdi::GetRValue(c), gdi::GetGValue(c), gdi::GetBValue(c)});
    return Chunk("PLTE", p);
}

// The expected result of blending source s over destination d with alpha a, for one channel.
// Adding 255 before the division by 256 keeps both ends exact: a = 255 gives s and a = 0 gives d.
// In between the result is rounded down: s = 0, d = 255, a = 128 gives (32385 + 255) / 256 = 127.
unsigned Blend(unsigned s, unsigned d, unsigned a) { return (s * a + d * (255 - a) + 255) / 256; }

// Every pixel of the destination's row y.
std::vector<gdi::COLORREF> Row(const Destination& d, int y, int w) {
    // The row is returned as one vector, so a failed comparison prints all its pixels together.
    std::vector<gdi::COLORREF> row;
    for (int x = 0; x < w; ++x) row.push_back(d.At(x, y));
    return row;
}

}  // namespace

TEST(PngDraw, AlphaBlendsOverTheDestination) {
    // RGB + alpha: alpha 0 leaves white, 255 is the source exactly, 128 blends.
    auto png = Load(SimplePng(3, 1, 8, 6, {0, 10, 20, 30, 0, 10, 20, 30, 255, 0, 0, 0, 128}));
    EXPECT_EQ(png->TransparencyKind(), TTransparencyKind::tkAlpha);
    EXPECT_TRUE(png->GetTransparent());
    Destination d(3, 1, kWhite);
    png->Draw(d.canvas.get(), Rect(0, 0, 3, 1));
    // The third pixel is black at alpha 128 over white, which comes to 127 in each channel. The
    // second must match exactly, so full alpha may not lose a step to rounding.
    EXPECT_EQ(Row(d, 0, 3), (std::vector<gdi::COLORREF>{kWhite, RGB(10, 20, 30), RGB(127, 127, 127)}));

    // Grey + alpha draws its stored grey, whatever gamma did to the colour table.
    auto grey = Load(SimplePng(2, 1, 8, 4, {0, 200, 255, 100, 128}, {Chunk("gAMA", Be32(100000))}));
    Destination g(2, 1, kBlue);
    grey->Draw(g.canvas.get(), Rect(0, 0, 2, 1));
    EXPECT_EQ(g.At(0, 0), RGB(200, 200, 200));
    // Over blue, red and green blend 100 with 0 and give 50, while blue blends 100 with 255 and
    // gives 177. Unequal channels show that the destination is read channel by channel.
    EXPECT_EQ(g.At(1, 0), RGB(Blend(100, 0, 128), Blend(100, 0, 128), Blend(100, 255, 128)));
}

TEST(PngDraw, BlendedRectangles) {
    // 2 x 2 opaque RGBA with four distinct colours.
    const Bytes rows = {0, 255, 0, 0, 255, 0, 255, 0, 255,    // red, green
                        0, 0, 0, 255, 255, 255, 255, 0, 255};  // blue, yellow
    // Every alpha is 255, so the blending path runs but the colours come out unchanged, and a
    // pixel in the wrong place shows up as a wrong colour.
    auto png = Load(SimplePng(2, 2, 8, 6, rows));
    const gdi::COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255),
                        yellow = RGB(255, 255, 0);
    const gdi::COLORREF bg = RGB(1, 2, 3);
    // The expected rows cover the whole destination and not just the rectangle, so a pixel drawn
    // outside it fails the case too. With the rectangle at -1, -1 only the image's bottom right
    // pixel, yellow, falls on the canvas, at 0, 0.
    struct Case {
        const char* name;
        TRect rect;
        std::vector<std::vector<gdi::COLORREF>> expected;  // 4 x 4 destination rows
    } cases[] = {
        {"zero width draws nothing", Rect(1, 1, 1, 3), {{bg, bg, bg, bg}, {bg, bg, bg, bg}, {bg, bg, bg, bg}, {bg, bg, bg, bg}}},
        {"natural size", Rect(1, 1, 3, 3), {{bg, bg, bg, bg}, {bg, red, green, bg}, {bg, blue, yellow, bg}, {bg, bg, bg, bg}}},
        {"right to left draws unmirrored", Rect(3, 3, 1, 1),
         {{bg, bg, bg, bg}, {bg, red, green, bg}, {bg, blue, yellow, bg}, {bg, bg, bg, bg}}},
        {"twice the size repeats in 2 x 2 blocks", Rect(0, 0, 4, 4),
         {{red, red, green, green}, {red, red, green, green}, {blue, blue, yellow, yellow}, {blue, blue, yellow, yellow}}},
        {"partly outside the destination", Rect(-1, -1, 1, 1),
         {{yellow, bg, bg, bg}, {bg, bg, bg, bg}, {bg, bg, bg, bg}, {bg, bg, bg, bg}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new destination for each case, so nothing drawn by the case before can remain in it.
        Destination d(4, 4, bg);
        png->Draw(d.canvas.get(), c.rect);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(Row(d, y, 4), c.expected[std::size_t(y)]) << "row " << y;
    }
}

TEST(PngDraw, PaletteAlphaDrawsExactlyTheImageWidth) {
    // 1-bit palette, alpha 0 and 128, 10 pixels wide: index 0 leaves the destination,
    // index 1 blends at 128; nothing is drawn beyond the tenth pixel.
    const Bytes rows = {0, 0x55, 0x40};  // 0 1 0 1 0 1 0 1 | 0 1
    auto png = Load(SimplePng(10, 1, 1, 3, rows, {Palette({RGB(255, 0, 0), RGB(0, 255, 0)}), Chunk("tRNS", {0, 128})}));
    EXPECT_EQ(png->TransparencyKind(), TTransparencyKind::tkAlpha);
    Destination d(12, 1, kBlue);
    png->Draw(d.canvas.get(), Rect(0, 0, 10, 1));
    // Green at alpha 128 over blue: red stays 0, green becomes (255 * 128 + 255) / 256 = 128 and
    // blue falls to 127.
    const gdi::COLORREF mixed = RGB(Blend(0, 0, 128), Blend(255, 0, 128), Blend(0, 255, 128));
    for (int x = 0; x < 10; ++x) EXPECT_EQ(d.At(x, 0), x % 2 ? mixed : kBlue) << x;
    // The second data byte holds two pixels and six spare bits. Those bits must not be drawn,
    // although the destination has room for two more pixels.
    EXPECT_EQ(d.At(10, 0), kBlue);
    EXPECT_EQ(d.At(11, 0), kBlue);
}

TEST(PngDraw, PaletteIndexWithoutEntryFailsWithoutTouchingTheDestination) {
    // The palette has entries 0 and 1. The first pixel uses entry 1, which is valid, and the
    // second asks for entry 3. Loading must succeed, as the failure is expected from Draw.
    auto png = Load(SimplePng(2, 1, 8, 3, {0, 1, 3}, {Palette({RGB(1, 1, 1), RGB(2, 2, 2)}), Chunk("tRNS", {10, 20})}));
    Destination d(2, 1, kWhite);
    // Caught by hand and not with EXPECT_THROW, so that the message can be compared as well.
    try {
        png->Draw(d.canvas.get(), Rect(0, 0, 2, 1));
        ADD_FAILURE() << "drew";
    } catch (const EPngError& e) {
        EXPECT_EQ(e.Message(), "There is no such palette entry.");
    }
    // The first pixel has a valid entry with alpha 20, yet it must still be white: a failed Draw
    // may not leave half a row behind.
    EXPECT_EQ(Row(d, 0, 2), (std::vector<gdi::COLORREF>{kWhite, kWhite}));
}

TEST(PngDraw, ColourKeys) {
    const gdi::COLORREF magenta = RGB(255, 0, 255), red = RGB(255, 0, 0), grey = RGB(7, 7, 7);
    // Each file is loaded, asked for its kind of transparency and drawn once. A key colour belongs
    // to the tkColorKey cases alone; the 0 in the others is a filler that is not compared. In the
    // 2-bit grey case the samples 0, 2, 1 are scaled by 85, so key 2 becomes grey 170.
    struct Case {
        const char* name;
        Bytes file;
        TTransparencyKind kind;
        gdi::COLORREF key;
        std::vector<gdi::COLORREF> drawn;  // the 3 x 1 image drawn over grey
    } cases[] = {
        {"RGB key", SimplePng(3, 1, 8, 2, {0, 255, 0, 255, 255, 0, 0, 255, 0, 255}, {Chunk("tRNS", Concat({Be16(255), Be16(0), Be16(255)}))}),
         TTransparencyKind::tkColorKey, magenta, {grey, red, grey}},
        {"RGB key no sample can have", SimplePng(3, 1, 8, 2, {0, 255, 0, 255, 255, 0, 0, 255, 0, 255}, {Chunk("tRNS", Concat({Be16(0x1FF), Be16(0), Be16(255)}))}),
         TTransparencyKind::tkOpaque, 0, {magenta, red, magenta}},
        {"grey 2-bit key", SimplePng(3, 1, 2, 0, {0, 0x24}, {Chunk("tRNS", Be16(2))}),  // samples 0 2 1
         TTransparencyKind::tkColorKey, RGB(170, 170, 170), {RGB(0, 0, 0), grey, RGB(85, 85, 85)}},
        {"palette key: entry 1", SimplePng(3, 1, 8, 3, {0, 0, 1, 2}, {Palette({red, magenta, kBlue}), Chunk("tRNS", {255, 0, 255})}),
         TTransparencyKind::tkColorKey, magenta, {red, grey, kBlue}},
        // By index: an opaque entry of the key's colour stays visible.
        {"palette key shared colour", SimplePng(3, 1, 8, 3, {0, 0, 1, 2}, {Palette({red, red, kBlue}), Chunk("tRNS", {255, 0})}),
         TTransparencyKind::tkColorKey, red, {red, grey, kBlue}},
        {"palette with two transparent entries blends", SimplePng(3, 1, 8, 3, {0, 0, 1, 2}, {Palette({red, magenta, kBlue}), Chunk("tRNS", {255, 0, 0})}),
         TTransparencyKind::tkAlpha, 0, {red, grey, grey}},
        // One partly transparent entry has no key colour: it is blended instead.
        {"palette with one partial entry", SimplePng(3, 1, 8, 3, {0, 0, 1, 2}, {Palette({red, RGB(0, 0, 0), kBlue}), Chunk("tRNS", {255, 128})}),
         TTransparencyKind::tkAlpha, 0, {red, RGB(Blend(0, 7, 128), Blend(0, 7, 128), Blend(0, 7, 128)), kBlue}},
        // 16-bit: the same high bytes with other low bytes are not the key.
        {"16-bit RGB key needs the low bytes too",
         SimplePng(3, 1, 16, 2, {0, 0xFF, 0x01, 0, 0, 0xFF, 0x01, 0xFF, 0x01, 0, 0, 0xFF, 0x02, 0xFF, 0, 0, 0, 0, 0},
                   {Chunk("tRNS", Concat({Be16(0xFF01), Be16(0), Be16(0xFF01)}))}),
         TTransparencyKind::tkColorKey, magenta, {grey, magenta, red}},
        {"16-bit grey key", SimplePng(3, 1, 16, 0, {0, 0x12, 0x34, 0x12, 0x35, 0, 0}, {Chunk("tRNS", Be16(0x1234))}),
         TTransparencyKind::tkColorKey, RGB(0x12, 0x12, 0x12), {grey, RGB(0x12, 0x12, 0x12), RGB(0, 0, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = Load(c.file);
        EXPECT_EQ(png->TransparencyKind(), c.kind);
        if (c.kind == TTransparencyKind::tkColorKey) {
            // For 16-bit files the key is reported by its high bytes: 0xFF01, 0, 0xFF01 reads as
            // magenta. That is why one pixel in that case is drawn in the very colour KeyColor
            // returns and still is not transparent.
            EXPECT_EQ(png->KeyColor(), c.key);
        }
        // The grey background occurs in none of the images, so grey in the result means that the
        // pixel was left out.
        Destination d(3, 1, grey);
        png->Draw(d.canvas.get(), Rect(0, 0, 3, 1));
        EXPECT_EQ(Row(d, 0, 3), c.drawn);
    }
}

TEST(PngDraw, ColourKeyStretched) {
    // Magenta (the key) and green, drawn at twice the size.
    const gdi::COLORREF green = RGB(0, 255, 0), bg = RGB(9, 9, 9);
    auto png = Load(SimplePng(2, 1, 8, 2, {0, 255, 0, 255, 0, 255, 0}, {Chunk("tRNS", Concat({Be16(255), Be16(0), Be16(255)}))}));
    Destination d(5, 3, bg);
    // The 2 x 1 image fills a rectangle of 4 x 2 that starts at 1, 1, so each source pixel covers
    // a 2 x 2 block: the key takes columns 1 and 2, green takes columns 3 and 4.
    png->Draw(d.canvas.get(), Rect(1, 1, 5, 3));
    // Row 0 lies above the rectangle and must keep the background.
    EXPECT_EQ(Row(d, 0, 5), (std::vector<gdi::COLORREF>(5, bg)));
    // Columns 1 and 2 must show the background and no magenta, so the key has to be left out of
    // every copy that stretching makes of it.
    for (int y = 1; y < 3; ++y) EXPECT_EQ(Row(d, y, 5), (std::vector<gdi::COLORREF>{bg, bg, bg, green, green})) << y;
}

TEST(PngDraw, OpaqueImagesAreStretchedCopies) {
    auto png = Load(SimplePng(2, 1, 8, 2, {0, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(png->TransparencyKind(), TTransparencyKind::tkOpaque);
    EXPECT_FALSE(png->GetTransparent());
    Destination d(4, 2, kWhite);
    // Sets a mode other than the one expected afterwards; otherwise the check after Draw could
    // pass without Draw having set anything.
    gdi::SetStretchBltMode(d.dc, gdi::BLACKONWHITE);
    png->Draw(d.canvas.get(), Rect(0, 0, 4, 2));
    // Draw leaves its own stretch mode set on the device context, and callers who need another one
    // have to set it again.
    EXPECT_EQ(gdi::GetStretchBltMode(d.dc), gdi::COLORONCOLOR);
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(Row(d, y, 4), (std::vector<gdi::COLORREF>{RGB(10, 20, 30), RGB(10, 20, 30), RGB(40, 50, 60),
                                                           RGB(40, 50, 60)}));
    // Palette images without tRNS draw their colours as they are.
    auto indexed = Load(SimplePng(2, 1, 4, 3, {0, 0x10}, {Palette({RGB(1, 2, 3), RGB(4, 5, 6)})}));
    // The data byte 0x10 holds two 4-bit indexes, high half first: entry 1 and then entry 0. The
    // expected colours are therefore in the reverse of palette order.
    Destination p(2, 1, kWhite);
    indexed->Draw(p.canvas.get(), Rect(0, 0, 2, 1));
    EXPECT_EQ(Row(p, 0, 2), (std::vector<gdi::COLORREF>{RGB(4, 5, 6), RGB(1, 2, 3)}));
}

TEST(PngDraw, EmptyPictures) {
    // Nothing is loaded, so the picture has no header. Drawing and asking for the size must still
    // work, while questions that need the header must throw.
    TPNGObject png;
    Destination d(1, 1, kWhite);
    EXPECT_NO_THROW(png.Draw(d.canvas.get(), Rect(0, 0, 1, 1)));
    EXPECT_EQ(d.At(0, 0), kWhite);
    EXPECT_EQ(png.GetWidth(), 0);
    EXPECT_EQ(png.GetHeight(), 0);
    EXPECT_TRUE(png.GetEmpty());
    // Caught by hand so that the text can be compared; the two calls after it check the type
    // alone.
    try {
        png.GetTransparent();
        ADD_FAILURE() << "no failure";
    } catch (const EPNGHeaderNotPresent& e) {
        EXPECT_EQ(e.Message(), "This operation is not valid because the current image contains no valid header.");
    }
    EXPECT_THROW(png.KeyColor(), EPNGHeaderNotPresent);
    EXPECT_THROW(png.GetPalette(), EPNGHeaderNotPresent);
}

TEST(PngDraw, AssignToBitmap) {
    const gdi::COLORREF magenta = RGB(255, 0, 255);
    // The format is the one the bitmap must take from the picture: 1, 4 and 8 bits are kept for
    // the grey and palette cases that list them, and the rest become 24-bit. The 16-bit case keeps
    // the high byte of each sample, so 1, 2, 3, 4, 5, 6 becomes 1, 3, 5.
    struct Case {
        const char* name;
        Bytes file;
        TPixelFormat format;
        bool transparent;
        std::vector<gdi::COLORREF> pixels;
    } cases[] = {
        {"grey 8-bit", SimplePng(2, 1, 8, 0, {0, 10, 250}), TPixelFormat::pf24bit, false, {RGB(10, 10, 10), RGB(250, 250, 250)}},
        {"grey 1-bit", SimplePng(2, 1, 1, 0, {0, 0x40}), TPixelFormat::pf1bit, false, {RGB(0, 0, 0), RGB(255, 255, 255)}},
        {"4-bit palette keeps its colours", SimplePng(2, 1, 4, 3, {0, 0x12}, {Palette({RGB(0, 0, 0), RGB(11, 22, 33), RGB(201, 102, 3)})}),
         TPixelFormat::pf4bit, false, {RGB(11, 22, 33), RGB(201, 102, 3)}},
        {"8-bit palette", SimplePng(2, 1, 8, 3, {0, 1, 0}, {Palette({RGB(9, 8, 7), RGB(70, 80, 90)})}), TPixelFormat::pf8bit, false,
         {RGB(70, 80, 90), RGB(9, 8, 7)}},
        {"16-bit RGB", SimplePng(1, 1, 16, 2, {0, 1, 2, 3, 4, 5, 6}), TPixelFormat::pf24bit, false, {RGB(1, 3, 5)}},
        {"colour-keyed", SimplePng(2, 1, 8, 2, {0, 255, 0, 255, 1, 2, 3}, {Chunk("tRNS", Concat({Be16(255), Be16(0), Be16(255)}))}),
         TPixelFormat::pf24bit, true, {kWhite, RGB(1, 2, 3)}},
        {"alpha over white", SimplePng(1, 1, 8, 6, {0, 0, 0, 0, 128}), TPixelFormat::pf24bit, false, {RGB(127, 127, 127)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = Load(c.file);
        TBitmap bitmap;
        bitmap.Assign(png.get());
        EXPECT_EQ(bitmap.PixelFormat(), c.format);
        EXPECT_EQ(bitmap.GetWidth(), png->GetWidth());
        EXPECT_EQ(bitmap.GetHeight(), 1);
        // A key colour carries over as the bitmap's transparency. Alpha does not: that picture
        // arrives already blended over white, and the bitmap is opaque.
        EXPECT_EQ(bitmap.GetTransparent(), c.transparent);
        if (c.transparent) {
            // The bitmap must name the key, magenta, as its transparent colour, although the keyed
            // pixel itself reads as white.
            EXPECT_EQ(ColorToRGB(bitmap.TransparentColor), magenta);
        }
        for (int x = 0; x < int(c.pixels.size()); ++x)
            EXPECT_EQ(gdi::GetPixel(bitmap.Canvas()->Handle(), x, 0), c.pixels[std::size_t(x)]) << x;
    }
    // And back: a bitmap assigned to a picture becomes a 24-bit image of its colours.
    TBitmap source;
    source.SetPixelFormat(TPixelFormat::pf24bit);
    source.SetSize(2, 1);
    gdi::SetPixel(source.Canvas()->Handle(), 1, 0, RGB(5, 6, 7));
    TPNGObject imported;
    imported.Assign(&source);
    EXPECT_EQ(imported.GetWidth(), 2);
    // DisplayedRgb has red in the highest byte, while a COLORREF has it in the lowest, so RGB(5,
    // 6, 7) is compared as 0x050607.
    EXPECT_EQ(DisplayedRgb(imported, 1, 0), 0x050607u);
    EXPECT_EQ(imported.TransparencyKind(), TTransparencyKind::tkOpaque);
    // Anything else cannot be assigned.
    TJPEGImage jpeg;
    // The target already holds an image here, so the refusal must come from the type of the source
    // and not from an empty target.
    EXPECT_THROW(imported.Assign(&jpeg), EConvertError);
}
