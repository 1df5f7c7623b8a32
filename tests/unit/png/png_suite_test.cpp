// Conformance: every file of the PNG test suite, against libpng as the oracle. Valid files
// must decode to libpng's samples after the conversion the bitmap applies (gamma map,
// grey ramp, palette, high bytes of 16-bit samples); broken files (x*) must be refused
// with the failure their fault calls for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>

#include "png/unPngTexts.h"
#include "png_test_util.h"

using namespace pngtest;
namespace fs = std::filesystem;

namespace {

const std::string kSuite = std::string(GW_TESTDATA) + "/pngsuite/png";

struct Refusal {
    std::function<bool(const Exception&)> isExpected;
    const char* text;
};

template <class E>
Refusal Refused(const char* text) {
    return {[](const Exception& e) { return dynamic_cast<const E*>(&e) != nullptr; }, text};
}

// The broken files of the suite and what each one's fault calls for.
const std::map<std::string, Refusal>& BrokenFiles() {
    using namespace png_texts;
    static const std::map<std::string, Refusal> table = {
        {"xc1n0g08.png", Refused<EPngInvalidIHDR>(EPngInvalidIHDRText)},        // colour type 1
        {"xc9n2c08.png", Refused<EPngInvalidIHDR>(EPngInvalidIHDRText)},        // colour type 9
        {"xd0n2c08.png", Refused<EPngInvalidIHDR>(EPngInvalidIHDRText)},        // bit depth 0
        {"xd3n2c08.png", Refused<EPngInvalidIHDR>(EPngInvalidIHDRText)},        // bit depth 3
        {"xd9n2c08.png", Refused<EPngInvalidIHDR>(EPngInvalidIHDRText)},        // bit depth 99
        {"xcrn0g04.png", Refused<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText)},  // CR bytes added
        {"xlfn0g04.png", Refused<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText)},  // LF bytes added
        {"xs1n0g01.png", Refused<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText)},  // signature bytes
        {"xs2n0g01.png", Refused<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText)},
        {"xs4n0g01.png", Refused<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText)},
        {"xs7n0g01.png", Refused<EPNGInvalidFileHeader>(EPNGInvalidFileHeaderText)},
        {"xcsn0g01.png", Refused<EPngInvalidCRC>(EPngInvalidCRCText)},          // IDAT checksum
        {"xhdn0g08.png", Refused<EPngInvalidCRC>(EPngInvalidCRCText)},          // IHDR checksum
        {"xdtn0g01.png", Refused<EPNGNoImageData>(EPNGNoImageDataText)},        // no IDAT
    };
    return table;
}

// The low bytes of 16-bit grey and RGB images: unchanged for grey, through the map for RGB.
std::string CompareLowBytes(const TPNGObject& png, const OracleImage& o) {
    if (o.depth != 16 || (o.colorType != 0 && o.colorType != 2) || o.hasGamma) return {};
    for (std::uint32_t y = 0; y < o.height; ++y) {
        const std::uint8_t* low = png.RowLowBytes(y);
        for (std::uint32_t x = 0; x < o.width; ++x) {
            for (int c = 0; c < o.channels; ++c) {
                const std::uint8_t want = o.rows[y][(std::size_t(x) * o.channels + std::size_t(c)) * 2 + 1];
                // Pixel bytes are blue first.
                const int stored = o.channels == 3 ? 2 - c : 0;
                if (low[std::size_t(x) * o.channels + std::size_t(stored)] != want) return "low byte differs";
            }
        }
    }
    return {};
}

bool SamePlanes(const TPNGObject& a, const TPNGObject& b) {
    const TChunkIHDR* ha = a.HeaderChunk();
    const TChunkIHDR* hb = b.HeaderChunk();
    const std::size_t bytes = std::size_t(ha->DibRowBytes) * ha->Height;
    if (std::memcmp(ha->PixelPlane, hb->PixelPlane, bytes) != 0) return false;
    if (ha->AlphaPlane && std::memcmp(ha->AlphaPlane, hb->AlphaPlane, std::size_t(ha->Width) * ha->Height) != 0)
        return false;
    return std::memcmp(ha->DibInfo.bmiColors, hb->DibInfo.bmiColors, sizeof ha->DibInfo.bmiColors) == 0;
}

}  // namespace

TEST(PngSuite, EveryFileDecodesAsLibpngOrIsRefusedWithItsFailure) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kSuite))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 150u) << "test suite not found at " << kSuite;

    int matched = 0, refused = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const Bytes file = ReadFile(path.string());
        const auto broken = BrokenFiles().find(name);
        if (broken != BrokenFiles().end()) {
            // Refused the same way whether the stream hands out everything or one byte per read.
            bool asExpected = true;
            for (std::int64_t piece : {std::int64_t(1) << 30, std::int64_t(1)}) {
                try {
                    Load(file, piece);
                    ADD_FAILURE() << "loaded a broken file";
                    asExpected = false;
                } catch (const Exception& e) {
                    const bool same = broken->second.isExpected(e) && e.Message() == broken->second.text;
                    EXPECT_TRUE(same) << "refused with: " << e.Message();
                    asExpected = asExpected && same;
                }
            }
            refused += asExpected;
            continue;
        }
        ASSERT_EQ(name[0] == 'x', false) << "a broken file without an expected failure";

        const OracleImage oracle = DecodeWithLibpng(file);
        ASSERT_TRUE(oracle.error.empty()) << oracle.error;
        std::unique_ptr<TPNGObject> whole, bytewise;
        ASSERT_NO_THROW(whole = Load(file));
        ASSERT_NO_THROW(bytewise = Load(file, 1));
        const std::string mismatch = CompareWithOracle(*whole, oracle);
        EXPECT_EQ(mismatch, "");
        EXPECT_EQ(CompareLowBytes(*whole, oracle), "");
        EXPECT_TRUE(SamePlanes(*whole, *bytewise)) << "one-byte reads decode differently";
        if (mismatch.empty()) ++matched;
    }
    std::printf("pngsuite: %zu files, %d match, %d refused as expected\n", files.size(), matched, refused);
    EXPECT_EQ(std::size_t(matched + refused), files.size());
}
