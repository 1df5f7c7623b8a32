// Replays the hostile files (hand-made and fuzzer finds) through the fuzz target itself.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "../../../fuzz/gif_fuzz.cpp"
#include "gif_test_util.h"

using namespace giftest;

namespace {

const std::string Dir = std::string(GW_FIXTURES) + "/gif/crashers/";

// Lists the replay files by name. The result is sorted because readdir gives no fixed order and
// the test order should not depend on the file system. A directory that cannot be opened gives an
// empty list.
std::vector<std::string> CrasherFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The dot test drops "." and ".." along with hidden files; scripts and notes kept
            // beside the samples are left out by extension.
            if (n[0] != '.' && n.find(".py") == std::string::npos && n.find(".md") == std::string::npos) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Crashers : public ::testing::TestWithParam<std::string> {};

TEST_P(Crashers, ReplayEndsQuietly) {
    Bytes file = ReadFile(Dir + GetParam());
    ASSERT_FALSE(file.empty());
    for (std::uint8_t last : {0, 1}) {  // the target's last byte picks plain or dithered bitmaps
        Bytes variant = file;
        // Only the lowest bit is replaced, so 0xA7 is replayed as 0xA6 and 0xA7 and the rest of
        // the file stays as stored.
        variant.back() = std::uint8_t((variant.back() & ~1) | last);
        EXPECT_EQ(LLVMFuzzerTestOneInput(variant.data(), variant.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Gif, Crashers, ::testing::ValuesIn(CrasherFiles()), [](const auto& info) {
    std::string n = info.param;
    // Test names may hold only letters, digits and underscores. Files need names that stay
    // distinct after this: "a-b.gif" and "a_b.gif" would both become a_b_gif.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(GifHostile, RefusalsNameTheirReason) {
    struct Row {
        const char* file;
        const char* error;
    };
    for (const Row& r : {Row{"huge_frame.gif", "Image is too large"}, Row{"huge_screen.gif", "Image is too large"},
                         Row{"circular_table.gif", "Circular decoder table entry"}}) {
        TGIFImage image;
        EXPECT_EQ(Load(image, ReadFile(Dir + r.file)).error, r.error) << r.file;
    }
}

TEST(GifHostile, PixelBudgetCoversAllFrames) {
    // Each frame has 64 pixels, so two need 128 and exceed the limit of 100. The second load
    // reuses this image and passes only if the 64 from the failed load no longer count.
    TGIFImage image({.imagePixelLimit = 100});
    const Bytes frame(64, 1);
    EXPECT_EQ(Load(image, GifBuilder().Header(8, 8).Image(0, 0, 8, 8, frame).Image(0, 0, 8, 8, frame).Trailer().bytes()).error,
              "Image is too large");
    EXPECT_EQ(Load(image, GifBuilder().Header(8, 8).Image(0, 0, 8, 8, frame).Trailer().bytes()).error, "")
        << "the budget is given back when frames go";
}

}  // namespace
