// eXIf orientation and iCCP profiles of PNG pictures: every orientation against the
// stored picture turned by an independent table, for the bitmap layouts the reader keeps
// (packed palette, grey with alpha, 16-bit colour with alpha); tagged pictures against
// LittleCMS's transicc (tests/fixtures/icc, made by make.sh there).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/graphics/ColorProfile.h"
#include "png_test_util.h"
#include "unit/IccSamples.h"
#include "unit/OrientationTable.h"

using namespace pngtest;

namespace {

// Checks that an orientation or a colour profile stored in a PNG is applied when the picture is
// loaded. The orientation tests load the same pixels with and without an eXIf chunk and let
// Mismatch compare the two through a table of coordinates. The colour tests load fixture files and
// compare pixels with samples from transicc, or with the gamma formula where the profile must not
// be used. Some of them edit the file's chunks in memory first. The switch for colour management
// is shared by all tests, so whoever turns it off must turn it on again.
const std::string kIccDir = std::string(GW_FIXTURES) + "/icc/";

// Builds an eXIf chunk that holds nothing but the orientation, in either byte order. The
// orientation is written without a range check, so that tests can pass values such as 0 and 9.
Bytes Exif(int orientation, bool little) {
    Bytes b = little ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0}
                     : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
    // The value takes two bytes, so its low byte comes first in the little-endian form and second
    // in the big-endian one.
    if (little)
        b.insert(b.end(), {std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0});
    else
        b.insert(b.end(), {0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0});
    return Chunk("eXIf", b);
}

struct Layout {
    const char* name;
    int depth, colorType;
    std::vector<Bytes> extra;  // chunks before IDAT
};

// At 1 bit per pixel, 13 pixels take two bytes with 3 bits to spare; at 2 bits they take four
// bytes with 6 to spare. Unequal sides also make a missed swap of width and height visible.
constexpr std::uint32_t kW = 13, kH = 6;  // odd widths cross packed bytes unevenly

// Filter-0 rows whose every pixel differs from its neighbours.
Bytes Rows(const Layout& l) {
    const std::uint32_t rowSize = PackedRowSize(kW, l.colorType, l.depth);
    Bytes raw;
    for (std::uint32_t y = 0; y < kH; ++y) {
        raw.push_back(0);
        // The sum is cut to one byte. Row 0 begins 7, 44, 81 and row 1 begins at 108, so neither a
        // shift along the row nor a swap of rows goes unnoticed.
        for (std::uint32_t i = 0; i < rowSize; ++i) raw.push_back(std::uint8_t(i * 37 + y * 101 + 7));
    }
    return raw;
}

// Compares a picture read with orientation o against the same picture read as stored. Returns an
// empty string when they agree, otherwise a description of the first difference.
std::string Mismatch(const TPNGObject& upright, const TPNGObject& stored, int o) {
    const int w = stored.GetWidth(), h = stored.GetHeight();
    // Orientations 5 to 8 turn the picture on its side, so 13 x 6 must come out as 6 x 13.
    const bool swaps = o >= 5;
    if (upright.GetWidth() != (swaps ? h : w) || upright.GetHeight() != (swaps ? w : h))
        return "size " + std::to_string(upright.GetWidth()) + " x " + std::to_string(upright.GetHeight());
    // Maps a place in the upright picture to the place in the stored one that its pixel comes
    // from. The loops therefore run over the upright size.
    const auto from = StoredOf(o, w, h);
    for (int y = 0; y < upright.GetHeight(); ++y)
        for (int x = 0; x < upright.GetWidth(); ++x) {
            const auto [sx, sy] = from(x, y);
            if (DisplayedRgb(upright, x, y) != DisplayedRgb(stored, sx, sy))
                return "colour at " + std::to_string(x) + ", " + std::to_string(y);
            // Alpha is compared only where both pictures have an alpha row, since some layouts
            // have none. The low bytes below follow the same rule.
            const std::uint8_t* ua = upright.RowAlpha(y);
            const std::uint8_t* sa = stored.RowAlpha(sy);
            if (ua && sa && ua[x] != sa[sx]) return "alpha at " + std::to_string(x) + ", " + std::to_string(y);
            const std::uint8_t* ul = upright.RowLowBytes(y);
            const std::uint8_t* sl = stored.RowLowBytes(sy);
            // There are three low bytes to a pixel, one for each colour, hence the factor 3 on
            // both offsets.
            if (ul && sl && std::memcmp(ul + x * 3, sl + sx * 3, 3) != 0)
                return "low bytes at " + std::to_string(x) + ", " + std::to_string(y);
        }
    return "";
}

TEST(PngOrientation, EveryOrientationReadsUpright) {
    EnsureRegistered();
    Bytes palette;
    // Red equals the index, so no two entries share a colour and a wrong index cannot pass as the
    // right one.
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    const Layout layouts[] = {
        {"1-bit palette", 1, 3, {Chunk("PLTE", {10, 20, 30, 200, 100, 50})}},
        {"2-bit grey", 2, 0, {}},
        {"8-bit palette", 8, 3, {Chunk("PLTE", palette)}},
        {"8-bit grey with alpha", 8, 4, {}},
        {"16-bit colour with alpha", 16, 6, {}},
    };
    for (const Layout& l : layouts) {
        // The reference has no eXIf chunk and is loaded once for each layout; all eight
        // orientations are measured against it.
        const auto stored = Load(SimplePng(kW, kH, l.depth, l.colorType, Rows(l), l.extra));
        for (int o = 1; o <= 8; ++o) {
            std::vector<Bytes> extra = l.extra;
            // Odd orientations are written little-endian and even ones big-endian, so both byte
            // orders are read for every layout.
            extra.push_back(Exif(o, o % 2 == 1));
            const auto upright = Load(SimplePng(kW, kH, l.depth, l.colorType, Rows(l), extra));
            EXPECT_EQ(Mismatch(*upright, *stored, o), "") << l.name << ", orientation " << o;
            // A copy of the picture is the upright one too.
            TPNGObject copy;
            copy.Assign(upright.get());
            EXPECT_EQ(Mismatch(copy, *stored, o), "") << l.name << ", copy, orientation " << o;
        }
    }
}

TEST(PngOrientation, BadExifReadsAsStored) {
    EnsureRegistered();
    const Layout rgb{"rgb", 8, 2, {}};
    const auto stored = Load(SimplePng(kW, kH, 8, 2, Rows(rgb)));
    Bytes pastTheEnd = {'I', 'I', 42, 0, 200, 0, 0, 0};
    // Two orientations outside 1 to 8, an offset of 200 in data of 8 bytes, and a chunk without
    // data. Each must load without an error and be treated as orientation 1.
    const Bytes cases[] = {Exif(0, true), Exif(9, false), Chunk("eXIf", pastTheEnd), Chunk("eXIf", {})};
    for (const Bytes& exif : cases) {
        const auto read = Load(SimplePng(kW, kH, 8, 2, Rows(rgb), {exif}));
        EXPECT_EQ(Mismatch(*read, *stored, 1), "");
    }
}

TEST(PngColour, TaggedPicturesMatchTransiccAndTheirGammaIsLeftToTheProfile) {
    EnsureRegistered();
    const auto samples = IccSamples(".png");
    // Stops the test when samples are missing; with an empty list the loop below would pass
    // without checking anything.
    ASSERT_EQ(samples.size(), 12u);  // P3 colour, Adobe RGB palette; both also carry gAMA 1.0
    for (const IccSample& s : samples) {
        const auto png = Load(ReadFile(kIccDir + s.file));
        const std::uint32_t got = DisplayedRgb(*png, std::uint32_t(s.x), std::uint32_t(s.y));
        EXPECT_TRUE(NearRgb(got, s.rgb)) << s.file << " at " << s.x << "," << s.y << std::hex << ": " << got
                                      << ", transicc " << s.rgb;
    }
}

TEST(PngColour, WithoutAUsableProfileGammaWorksAsBefore) {
    EnsureRegistered();
    // The P3 fixture's iCCP chunk with its compression method made unknown: ignored, so
    // gAMA 1.0 maps the stored colour.
    Bytes broken = ReadFile(kIccDir + "p3.png");
    // Walks the chunks from just behind the 8-byte signature. A chunk is a length, a type, its
    // data and a CRC, so the next one starts 12 + length bytes further on.
    for (std::size_t i = 8; i + 8 < broken.size();) {
        const std::uint32_t length = std::uint32_t(broken[i]) << 24 | broken[i + 1] << 16 | broken[i + 2] << 8 | broken[i + 3];
        if (std::memcmp(&broken[i + 4], "iCCP", 4) == 0) {
            broken[i + 8 + 5] = 1;  // after "test\0"
            // The CRC covers the type and the data, hence length + 4 bytes from the type on. It
            // has to be renewed, or the chunk would be bad for its checksum and not for its
            // compression method.
            const std::uint32_t crc = std::uint32_t(crc32(0, &broken[i + 4], length + 4));
            for (int k = 0; k < 4; ++k) broken[i + 8 + length + k] = std::uint8_t(crc >> (24 - 8 * k));
            break;
        }
        i += 12 + length;
    }
    const auto gamma = GammaFormula(100000);
    // The stored colour at 3, 12 is 220, 170, 140; each channel goes through the gamma table by
    // itself.
    const std::uint32_t skin = std::uint32_t(gamma[220]) << 16 | gamma[170] << 8 | gamma[140];
    EXPECT_EQ(DisplayedRgb(*Load(broken), 3, 12), skin);
    SetColorManagement(false);
    const std::uint32_t off = DisplayedRgb(*Load(ReadFile(kIccDir + "p3.png")), 3, 12);
    // Turned on again before the comparison, because the tests that follow rely on conversion.
    SetColorManagement(true);
    EXPECT_EQ(off, skin) << "conversion off: gAMA as before";
}

// A colour-keyed picture converts too. The pixels stored with the key keep it, so they
// stay transparent; a pixel whose converted colour came out as the key is moved off it.
TEST(PngColour, AColourKeyedPictureConvertsAndOnlyItsKeyedPixelsKeepTheKey) {
    EnsureRegistered();
    const Bytes p3 = ReadFile(kIccDir + "p3.png");
    const OracleImage stored = DecodeWithLibpng(p3);
    // storedRgb reads three bytes per pixel, which is right only for RGB without alpha.
    ASSERT_EQ(stored.colorType, 2);
    // The same picture without a key: its pixels give the converted colours to compare with.
    const auto plain = Load(p3);
    const auto storedRgb = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* px = &stored.rows[y][x * 3];
        return std::uint32_t(px[0]) << 16 | px[1] << 8 | px[2];
    };
    const auto withKey = [&](std::uint32_t rgb) {
        // tRNS holds 16-bit samples even for an 8-bit picture, so a key of 0xDCAA8C is written as
        // 220, 170 and 140 in two bytes each.
        const Bytes trns = Chunk("tRNS", Concat({Be16(rgb >> 16), Be16(rgb >> 8 & 0xFF), Be16(rgb & 0xFF)}));
        Bytes keyed = p3;
        for (std::size_t i = 8; i + 8 < keyed.size();) {  // before the first IDAT
            const std::uint32_t length = std::uint32_t(keyed[i]) << 24 | keyed[i + 1] << 16 | keyed[i + 2] << 8 | keyed[i + 3];
            if (std::memcmp(&keyed[i + 4], "IDAT", 4) == 0) {
                keyed.insert(keyed.begin() + std::ptrdiff_t(i), trns.begin(), trns.end());
                break;
            }
            i += 12 + length;
        }
        return Load(keyed);
    };
    // In the first case pixels are stored with the key and must keep it through the conversion. In
    // the second the key is the colour that pixel 3, 12 converts to, so that pixel must end up
    // slightly off it.
    struct Case {
        const char* name;
        std::uint32_t key;
    } cases[] = {
        {"a stored colour", storedRgb(3, 12)},
        {"what another stored colour converts to", DisplayedRgb(*plain, 3, 12)},
    };
    for (const Case& c : cases) {
        // If the profile left this pixel alone, both cases would use the same key and neither
        // would show anything.
        ASSERT_NE(storedRgb(3, 12), DisplayedRgb(*plain, 3, 12)) << "the profile changes nothing here";
        const auto keyed = withKey(c.key);
        ASSERT_EQ(keyed->TransparencyKind(), TTransparencyKind::tkColorKey);
        EXPECT_EQ(keyed->KeyColor() & 0xFFFFFF, gdi::RGB(c.key >> 16, c.key >> 8 & 0xFF, c.key & 0xFF)) << c.name;
        int keptKeys = 0, movedOff = 0;
        for (std::uint32_t y = 0; y < stored.height; ++y)
            for (std::uint32_t x = 0; x < stored.width; ++x) {
                const std::uint32_t got = DisplayedRgb(*keyed, x, y), converted = DisplayedRgb(*plain, x, y);
                // The stored colour decides whether a pixel is keyed, not the colour it converts
                // to.
                if (storedRgb(x, y) == c.key) {
                    EXPECT_EQ(got, c.key) << c.name << ": keyed pixel " << x << "," << y;
                    ++keptKeys;
                } else {
                    EXPECT_NE(got, c.key) << c.name << ": pixel " << x << "," << y << " turned transparent";
                    // Moving a pixel off the key may change its colour only a little, so it must
                    // stay near the converted one.
                    EXPECT_TRUE(NearRgb(got, converted)) << c.name << ": pixel " << x << "," << y << " not converted";
                    movedOff += got != converted;
                }
            }
        // In the first case pixel 3, 12 itself keeps the key; in the second it is the one moved. A
        // sum of 0 would mean that neither rule was put to the test.
        EXPECT_GT(keptKeys + movedOff, 0) << c.name << ": the case shows nothing";
    }
}

}  // namespace
