// The reader's tolerances (listed in unPngImage.h) that no other test names: each small
// file loads and shows what the list says.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "png_test_util.h"

using namespace pngtest;

namespace {

struct ToleranceCase {
    const char* name;
    Bytes file;
    int width, height;
    std::vector<std::string> chunks;
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>> pixels;  // (x, y) -> RGB
};

std::vector<std::string> ChunkTypes(const TPNGObject& png) {
    std::vector<std::string> types;
    for (std::uint32_t i = 0; i < png.ChunkList.ItemCount(); ++i) types.push_back(png.ChunkList.Item(i)->TypeCode());
    return types;
}

std::vector<ToleranceCase> Cases() {
    const Bytes palette = Chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90});
    return {
        // T4: the second header asks for 5 x 5 RGB; the first one's 2 x 1 grey shows.
        {"SecondIhdr",
         Png({Ihdr(2, 1, 8, 0), Ihdr(5, 5, 8, 2), Chunk("IDAT", Zlib({0, 0x40, 0xC0})), Chunk("IEND", {})}),
         2,
         1,
         {"IHDR", "IHDR", "IDAT", "IEND"},
         {{{0, 0}, 0x404040u}, {{1, 0}, 0xC0C0C0u}}},
        // T10: the high bytes 2 and 0 index the palette; the low bytes do not.
        {"SixteenBitPalette",
         SimplePng(2, 1, 16, 3, {0, 2, 0xFF, 0, 1}, {palette}),
         2,
         1,
         {"IHDR", "PLTE", "IDAT", "IEND"},
         {{{0, 0}, 0x46505Au}, {{1, 0}, 0x0A141Eu}}},
    };
}

class Tolerances : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(Tolerances, LoadsAndShowsWhatTheListSays) {
    EnsureRegistered();
    const ToleranceCase& c = GetParam();
    std::unique_ptr<TPNGObject> png;
    ASSERT_NO_THROW(png = Load(c.file));
    EXPECT_EQ(png->GetWidth(), c.width);
    EXPECT_EQ(png->GetHeight(), c.height);
    EXPECT_EQ(ChunkTypes(*png), c.chunks);
    for (const auto& [at, rgb] : c.pixels)
        EXPECT_EQ(DisplayedRgb(*png, at.first, at.second), rgb) << at.first << "," << at.second;
}

INSTANTIATE_TEST_SUITE_P(Png, Tolerances, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
