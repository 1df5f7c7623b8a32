// Embedded ICC profiles of JPEG pictures converted to sRGB, against LittleCMS's own
// transicc (tests/fixtures/icc/expected.txt, made by make.sh there), and the profiles and
// pictures that are shown unconverted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/MatrixShaper.h"
#include "unit/IccSamples.h"
#include "unit/graphics/jpeg_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string kDir = std::string(GW_FIXTURES) + "/icc/";

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Rgb {
    int r, g, b;
};

// Turns colour conversion off for a scope. The destructor switches it on whatever it was before,
// so these must not be nested: the inner one would end the effect of the outer.
struct ManagementOff {
    ManagementOff() { SetColorManagement(false); }
    ~ManagementOff() { SetColorManagement(true); }
};

// Decodes the whole picture through the reader under test, with the colour management setting of
// the moment. The bitmap is read as 3 bytes a pixel, blue first, hence the reversed indices.
Rgb PixelOf(const Bytes& jpeg, int x, int y) {
    TMemoryStream s(jpeg);
    TJPEGImage image;
    image.LoadFromStream(s);
    const std::uint8_t* p = image.Bitmap().Handle()->RowTop(y) + x * 3;
    return {p[2], p[1], p[0]};
}

// Takes 0xRRGGBB with a zero top byte, since red is not masked: 0xD70000 becomes 215 0 0.
Rgb Of(std::uint32_t rgb) { return {int(rgb >> 16), int((rgb >> 8) & 255), int(rgb & 255)}; }

// Each channel is judged on its own, so a colour may be off by the tolerance in all three and
// still pass.
bool Near(Rgb a, Rgb b, int tolerance = 1) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
std::string Text(Rgb c) {
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
}

TEST(JpegColour, TaggedPicturesMatchTransicc) {
    const auto samples = IccSamples(".jpg");
    // Also keeps the loop from passing on an empty or shortened sample list.
    ASSERT_EQ(samples.size(), 18u);  // P3 (its profile in two segments, stored out of order), Adobe RGB, grey
    int changed = 0;
    for (const IccSample& s : samples) {
        const Bytes jpeg = ReadFile(kDir + s.file);
        const Rgb got = PixelOf(jpeg, s.x, s.y);
        EXPECT_TRUE(Near(got, Of(s.rgb))) << s.file << " at " << s.x << "," << s.y << ": " << Text(got)
                                          << ", transicc " << Text(Of(s.rgb));
        // Lives to the end of the loop body, so the next sample is decoded with conversion on
        // again.
        ManagementOff off;
        changed += !Near(PixelOf(jpeg, s.x, s.y), Of(s.rgb));
    }
    // Without this, samples whose stored colours already equal the converted ones would let a
    // reader that converts nothing pass. Half of the 18 must differ by more than 1 in some
    // channel.
    EXPECT_GE(changed, 9) << "conversion off should show the stored colours";
}

// The P3 fixture with its APP2 segments edited.
Bytes EditedP3(int segment, std::uint8_t offset, std::uint8_t value) {
    Bytes jpeg = ReadFile(kDir + "p3.jpg");
    int seen = 0;
    // Walks the marker segments from just after the two start bytes. The big-endian length counts
    // its own 2 bytes but not the 2 marker bytes, hence the step of 2 + length. Segments are
    // counted in file order, not by their sequence numbers.
    for (std::size_t i = 2; i + 4 < jpeg.size();) {
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xE2 && ++seen == segment) {
            // The offset counts from the segment's payload: 0 to 11 hold the ICC_PROFILE tag with
            // its zero, 12 the sequence number, 13 the segment count, and the profile data starts
            // at 14.
            jpeg[i + 4 + offset] = value;
            break;
        }
        i += 2 + length;
    }
    return jpeg;
}

TEST(JpegColour, ProfilesThatCannotBeUsedLeaveThePictureUnconverted) {
    // The reference for the edited P3 cases: the same pixel decoded with conversion off.
    Rgb stored;
    {
        ManagementOff off;
        stored = PixelOf(ReadFile(kDir + "p3.jpg"), 3, 12);
    }
    const Bytes greyOnRgb = [] {
        // The grey profile put into an RGB picture: its APP2 segment replaces the P3 ones.
        Bytes grey = ReadFile(kDir + "grey.jpg"), rgb = ReadFile(kDir + "adobergb.jpg");
        // Finds the first APP2 segment and returns its offset and its full size, marker included,
        // so the range can be cut out whole. Without one it returns 0, 0.
        auto segment = [](const Bytes& j) {
            for (std::size_t i = 2; i + 4 < j.size();) {
                const std::size_t length = std::size_t(j[i + 2]) << 8 | j[i + 3];
                if (j[i + 1] == 0xE2) return std::pair{i, 2 + length};
                i += 2 + length;
            }
            return std::pair{std::size_t(0), std::size_t(0)};
        };
        const auto [gAt, gLen] = segment(grey);
        const auto [rAt, rLen] = segment(rgb);
        // Everything before and after the cut comes from the Adobe RGB picture, so the result
        // stays a well-formed JPEG with three components and a profile for one.
        Bytes out(rgb.begin(), rgb.begin() + long(rAt));
        out.insert(out.end(), grey.begin() + long(gAt), grey.begin() + long(gAt + gLen));
        out.insert(out.end(), rgb.begin() + long(rAt + rLen), rgb.end());
        return out;
    }();
    // The grey profile sits in the Adobe RGB picture, so that case needs this picture's stored
    // colour as its reference, not the P3 one.
    Rgb adobeStored;
    {
        ManagementOff off;
        adobeStored = PixelOf(ReadFile(kDir + "adobergb.jpg"), 3, 12);
    }
    // The segment stored second carries the start of the profile. Changing its number to 2 leaves
    // two segments numbered 2 and none numbered 1, and its byte 14 + 36 is byte 36 of the profile
    // itself. In the count case one segment claims 3 while the other still says 2.
    const struct {
        const char* name;
        Bytes jpeg;
        Rgb expected;
    } cases[] = {
        // Segment 1 of 2 is stored second; its sequence number becomes 2 again: one is missing.
        {"missing segment", EditedP3(2, 12, 2), stored},
        {"segment count disagreeing", EditedP3(1, 13, 3), stored},
        {"profile LittleCMS refuses", EditedP3(2, 14 + 36, 'x'), stored},  // the 'acsp' signature
        {"grey profile on an RGB picture", greyOnRgb, adobeStored},
    };
    // Compared exactly, without Near's tolerance: a profile that is turned down must not shift the
    // colour even by 1.
    for (const auto& c : cases) EXPECT_EQ(Text(PixelOf(c.jpeg, 3, 12)), Text(c.expected)) << c.name;
}

// Makes a 16 x 16 picture of one flat colour at quality 100, which keeps the JPEG loss small. The
// bytes are stored as given; adobe just sets the marker, so the caller has to pass inverted inks
// with it.
Bytes EncodeCmyk(const std::uint8_t cmyk[4], bool adobe) {
    jpegtest::Encoding e;
    e.width = e.height = 16, e.components = 4, e.space = JCS_CMYK, e.quality = 100;
    e.configure = [adobe](jpeg_compress_struct& c) { c.write_Adobe_marker = adobe; };
    return jpegtest::Encode(e, [cmyk](int, JSAMPLE* row) {
        for (std::size_t i = 0; i < 16 * 4; ++i) row[i] = cmyk[i % 4];
    });
}

TEST(JpegColour, CmykShowsItsColoursNotANegative) {
    // Full magenta and yellow ink, no cyan, a little black: a slightly dark red.
    const std::uint8_t ink[4] = {0, 255, 255, 40};
    const std::uint8_t adobeInk[4] = {255, 0, 0, 215};  // the same, as Adobe stores it
    // Red is 255 less the 40 of black ink; full magenta and yellow take green and blue to 0. Were
    // the inks read the wrong way round, the result would be near 0 40 40, a dark cyan, far
    // outside the tolerance of 3.
    const Rgb red{215, 0, 0};
    EXPECT_TRUE(Near(PixelOf(EncodeCmyk(adobeInk, true), 8, 8), red, 3)) << Text(PixelOf(EncodeCmyk(adobeInk, true), 8, 8));
    EXPECT_TRUE(Near(PixelOf(EncodeCmyk(ink, false), 8, 8), red, 3)) << Text(PixelOf(EncodeCmyk(ink, false), 8, 8));
}

// Plain matrix/tone-curve profiles take the fast path, and it gives LittleCMS's colours
// within 1 for every sort of pixel, with and without alpha; a grey profile does not take it.
TEST(MatrixShaper, PlainProfilesTakeItAndAgreeWithLittleCms) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // 800000 bytes serve both layouts as 200000 pixels: all of them at 4 bytes a pixel, the first
    // 600000 at 3.
    std::vector<std::uint8_t> pixels(4 * 200000);
    std::uint32_t seed = 12345;
    // A fixed seed makes each run test the same pixels. The top byte is taken because the low bits
    // of such a generator repeat in short cycles.
    for (auto& v : pixels) v = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const struct {
        const char* file;
        bool fast;
    } profiles[] = {{"p3.icc", true}, {"adobergb.icc", true}, {"grey.icc", false}};
    for (const auto& p : profiles) {
        const Bytes icc = ReadFile(kDir + p.file);
        cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        ASSERT_NE(in, nullptr) << p.file;
        for (const int stride : {3, 4}) {
            // Alpha is copied on request only: without the flag LittleCMS would leave it unwritten
            // in the output, and the comparison below covers the alpha bytes too.
            cmsHTRANSFORM t = cmsCreateTransform(in, stride == 4 ? TYPE_BGRA_8 : TYPE_BGR_8, srgb,
                                                 stride == 4 ? TYPE_BGRA_8 : TYPE_BGR_8, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION | (stride == 4 ? cmsFLAGS_COPY_ALPHA : 0));
            const auto fast = t ? TMatrixShaper::For(in, srgb, t, stride) : nullptr;
            // A transform that could not be made counts as no fast path, which is right for the
            // grey profile and a failure for the other two.
            EXPECT_EQ(fast != nullptr, p.fast) << p.file;
            if (fast) {
                const std::size_t n = pixels.size() / 4;
                std::vector<std::uint8_t> theirs(n * std::size_t(stride)), ours(theirs.size());
                cmsDoTransform(t, pixels.data(), theirs.data(), cmsUInt32Number(n));
                fast->Convert(pixels.data(), ours.data(), n, stride);
                int worst = 0;
                // The largest error over all bytes is kept, so a mismatch gives one message
                // instead of thousands.
                for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
                EXPECT_LE(worst, 1) << p.file << ", " << stride << " bytes a pixel";
            }
            if (t) cmsDeleteTransform(t);
        }
        cmsCloseProfile(in);
    }
    cmsCloseProfile(srgb);
}

// The check against LittleCMS when a fast path is made: where LittleCMS converts the pair
// otherwise (here standing for it: a display curve of a pure 2.2 power where the path reads
// sRGB's, a few codes apart in the shadows and mid-tones), the pair stays with LittleCMS.
TEST(MatrixShaper, APairLittleCmsConvertsOtherwiseStaysWithIt) {
    const Bytes icc = ReadFile(kDir + "p3.icc");
    cmsHPROFILE p3 = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // White point and primaries are those of sRGB, so the tone curve is all that sets this display
    // apart. Linear 0.003 is about code 10 on sRGB's curve but about 18 on a 2.2 power.
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* power = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {power, power, power};
    cmsHPROFILE gamma22 = cmsCreateRGBProfile(&d65, &primaries, curves);
    // The profile holds its own copy of the curve by now, so the one curve that filled all three
    // slots is freed once.
    cmsFreeToneCurve(power);
    ASSERT_TRUE(p3 && srgb && gamma22);
    // The no-optimise flag keeps LittleCMS from replacing the pipeline with a faster
    // approximation, so the difference found is the curve's.
    cmsHTRANSFORM other = cmsCreateTransform(p3, TYPE_BGR_8, gamma22, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM same = cmsCreateTransform(p3, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(other && same);
    // For is told the target is sRGB while the transform really goes to the 2.2 display. Comparing
    // the profiles alone could not reveal that; the colours must be checked. The next line is the
    // control: with a matching transform the same pair is accepted.
    EXPECT_EQ(TMatrixShaper::For(p3, srgb, other, 3), nullptr);
    EXPECT_NE(TMatrixShaper::For(p3, srgb, same, 3), nullptr);
    cmsDeleteTransform(other);
    cmsDeleteTransform(same);
    cmsCloseProfile(gamma22);
    cmsCloseProfile(srgb);
    cmsCloseProfile(p3);
}

// A CMYK press profile of its own kind: ink darkens as the plain ink model says, but each
// ink a little off its ideal hue, so that a conversion that ignored the profile shows.
Bytes PressProfile() {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), srgb = cmsCreate_sRGBProfile();
    // Takes RGB as doubles from 0 to 1. The intent is relative, so no ink at all becomes the Lab
    // white of the paper.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);  // a CLUT alone is a lut16 there; version 4 wants curves around it
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ()));
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points for each of four inks make 6561 nodes, 39366 bytes at three 16-bit values
    // each. That matters because the test below embeds the profile in a single APP2 segment, which
    // cannot exceed 64 KB; 11 points would need 87846 bytes.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    // Fills the table by calling the lambda once for each node. It captures nothing, so that it
    // converts to a plain function pointer, and receives toLab through the last argument instead.
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
            const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
            // Full magenta alone gives 0.9 0 0.8 where the plain ink model gives 1 0 1; full cyan
            // alone gives 0 0.9 1 instead of 0 1 1.
            const double rgb[3] = {(1 - c) * (1 - 0.1 * m) * (1 - k), (1 - 0.1 * c) * (1 - m) * (1 - k),
                                   (1 - 0.2 * m) * (1 - y) * (1 - k)};
            cmsCIELab lab;
            cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), rgb, &lab, 1);
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        toLab, 0);
    // The pipeline owns the stage from here, so freeing lut below frees the table with it.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
    // Describes the way from ink to Lab, the direction needed when the profile is the source of a
    // conversion, as it is in the test below.
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsUInt32Number size = 0;
    // Called with no buffer, this just reports the size; the second call writes the profile.
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes icc(size);
    cmsSaveProfileToMem(p, icc.data(), &size);
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    for (cmsHPROFILE h : {p, lab, srgb}) cmsCloseProfile(h);
    return icc;
}

// The press profile embedded: the reader's colours are LittleCMS's own conversion of the
// ink to sRGB (perceptual, black point compensation), in both forms CMYK JPEGs come in.
TEST(JpegColour, CmykWithItsProfileShowsWhatLittleCmsMakesOfTheInk) {
    const Bytes icc = PressProfile();
    cmsHPROFILE press = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    ASSERT_NE(press, nullptr) << icc.size() << " bytes";
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM oracle = cmsCreateTransform(press, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION);
    // A dark red, a single strong ink with a trace of another, an even mix under black, and bare
    // paper.
    const std::uint8_t inks[][4] = {{0, 255, 255, 40}, {200, 30, 0, 0}, {60, 60, 60, 120}, {0, 0, 0, 0}};
    for (const auto& ink : inks) {
        std::uint8_t want[3];
        cmsDoTransform(oracle, ink, want, 1);
        for (const bool adobe : {false, true}) {
            jpegtest::Encoding e;
            e.width = e.height = 16, e.components = 4, e.space = JCS_CMYK, e.quality = 100;
            e.configure = [adobe](jpeg_compress_struct& c) { c.write_Adobe_marker = adobe; };
            // The payload is the 12-byte tag, then number 1 of 1, then the whole profile.
            Bytes app2 = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
            app2.insert(app2.end(), icc.begin(), icc.end());
            e.markers = {{JPEG_APP0 + 2, app2}};
            // Adobe's form stores each ink inverted: 255 is none.
            const Bytes jpeg = jpegtest::Encode(e, [&](int, JSAMPLE* row) {
                // Ink 40 is stored as 215 in Adobe's form. Both forms must come back as the same
                // ink before the profile is applied, so one expected colour serves both.
                for (std::size_t i = 0; i < 16 * 4; ++i) row[i] = adobe ? 255 - ink[i % 4] : ink[i % 4];
            });
            const Rgb got = PixelOf(jpeg, 8, 8), expected{want[0], want[1], want[2]};
            EXPECT_TRUE(Near(got, expected, 2)) << (adobe ? "Adobe " : "") << "ink " << int(ink[0]) << " " << int(ink[1])
                                                << " " << int(ink[2]) << " " << int(ink[3]) << ": " << Text(got)
                                                << ", LittleCMS " << Text(expected);
        }
    }
    cmsDeleteTransform(oracle);
    cmsCloseProfile(srgb);
    cmsCloseProfile(press);
}

TEST(JpegColour, ProfilesReassembleInTheOrderOfTheirNumbers) {
    auto app2 = [](int seq, int count, const std::string& part) {
        Bytes body = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, std::uint8_t(seq), std::uint8_t(count)};
        body.insert(body.end(), part.begin(), part.end());
        // The length counts itself but not the marker: part "a" makes a body of 15 bytes and a
        // length of 17.
        Bytes seg = {0xFF, 0xE2, std::uint8_t((body.size() + 2) >> 8), std::uint8_t(body.size() + 2)};
        seg.insert(seg.end(), body.begin(), body.end());
        return seg;
    };
    auto file = [](std::vector<Bytes> parts) {
        Bytes b = {0xFF, 0xD8};
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        // Just a start marker, the segments and an empty scan header. There is no picture, since
        // the bytes go straight to JpegIccProfile and are not decoded.
        b.insert(b.end(), {0xFF, 0xDA, 0, 2});
        return b;
    };
    auto profile = [](const Bytes& f) {
        const auto p = JpegIccProfile(f.data(), f.size());
        return std::string(p.begin(), p.end());
    };
    // The parts differ in length as well as content, so a wrong order or a wrong boundary shows in
    // the text.
    EXPECT_EQ(profile(file({app2(3, 3, "ccc"), app2(1, 3, "a"), app2(2, 3, "bb")})), "abbccc");
    EXPECT_EQ(profile(file({app2(1, 3, "a"), app2(3, 3, "ccc")})), "");  // 2 missing
    EXPECT_EQ(profile(file({app2(1, 2, "a"), app2(1, 2, "a"), app2(2, 2, "b")})), "");  // 1 twice
    // Numbers run from 1 to the count: 0 lies below the range and, in the next case, 2 lies above
    // a count of 1. Either way the profile comes back empty.
    EXPECT_EQ(profile(file({app2(0, 1, "a")})), "");
    EXPECT_EQ(profile(file({app2(2, 1, "a")})), "");
    EXPECT_EQ(profile(file({})), "");
}

TEST(BitmapColour, ConvertsPixelsKeepingAlphaAndColourTables) {
    const Bytes p3 = ReadFile(kDir + "p3.icc");
    // The pixel layout is fixed when a conversion is made, so 32-bit bitmaps need one of their own
    // that steps over alpha.
    const auto bgr = MakeColorConversion(p3.data(), p3.size(), TPixelLayout::bgr);
    const auto bgra = MakeColorConversion(p3.data(), p3.size(), TPixelLayout::bgra);
    ASSERT_TRUE(bgr && bgra);
    const std::uint8_t skin[3] = {140, 170, 220};  // BGR
    std::uint8_t expected[3];
    ConvertPixels(*bgr, skin, expected, 1);
    // Ensures the profile really changes this colour; otherwise a ConvertBitmap that did nothing
    // would pass.
    ASSERT_NE(std::vector<int>(skin, skin + 3), std::vector<int>(expected, expected + 3));
    // The small one shows each layout; the large one is converted in parts on several threads.
    const struct {
        int bits, width, height;
    } cases[] = {{8, 3, 2}, {24, 3, 2}, {32, 3, 2}, {24, 1024, 1027}, {32, 1031, 1024}};
    // The 3-pixel rows of the small bitmaps are padded to a multiple of 4 bytes, 9 to 12 at 24
    // bits, so a conversion that ran on through the padding would go astray from the second row.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height));
        gdi::BITMAPINFO info{};
        info.bmiHeader.biSize = 40, info.bmiHeader.biWidth = c.width, info.bmiHeader.biHeight = c.height;
        info.bmiHeader.biPlanes = 1, info.bmiHeader.biBitCount = gdi::WORD(c.bits);
        if (c.bits == 8) {
            // All pixels hold index 1, so their colour can change just through the table entry set
            // here. Entry 0 stays black.
            info.bmiHeader.biClrUsed = 2;
            info.bmiColors[1] = {skin[0], skin[1], skin[2], 0};
        }
        void* pixels = nullptr;
        gdi::UniqueBitmap b(gdi::CreateDIBSection(gdi::SCREEN_DC, &info, gdi::DIB_RGB_COLORS, &pixels));
        // Differs from pixel to pixel, wrapping at 256, so alpha that was moved, not merely
        // overwritten, is noticed: pixel (1, 2) has 102.
        const auto alphaAt = [](int x, int y) { return std::uint8_t(x * 100 + y); };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t* p = b->MutableRowTop(y) + x * (c.bits / 8);
                if (c.bits == 8) {
                    *p = 1;
                } else {
                    std::memcpy(p, skin, 3);
                    if (c.bits == 32) p[3] = alphaAt(x, y);
                }
            }
        // The 8-bit bitmap also takes the three-byte conversion, as its colours sit in the table.
        ConvertBitmap(b.get(), c.bits == 32 ? *bgra : *bgr);
        // Counted rather than checked one by one, as the large bitmaps have over a million pixels
        // each.
        int wrongColour = 0, wrongAlpha = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // The converted bytes are blue first while PixelColor has red in the low byte.
                // Unconverted, the colour would read 0x8CAADC.
                wrongColour += b->PixelColor(x, y) != gdi::COLORREF(expected[2] | expected[1] << 8 | expected[0] << 16);
                wrongAlpha += c.bits == 32 && b->RowTop(y)[x * 4 + 3] != alphaAt(x, y);
            }
        EXPECT_EQ(wrongColour, 0);
        EXPECT_EQ(wrongAlpha, 0);
    }
}

}  // namespace
