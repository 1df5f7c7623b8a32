// Conformance: the frames the painter composes equal the suite's expected frames.
//
// The suite marks areas where nothing has been drawn (or where a frame was disposed of)
// as fully transparent. Here the picture is drawn onto a canvas of a key colour, so
// those areas must show the key: the painter restores disposed areas to what lay under
// the picture. The image itself grows to hold frames that reach past the logical screen
// (the suite clips them), so only the logical screen's part is compared.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "gif_test_util.h"

using namespace giftest;

namespace {

const std::string SuiteDir = std::string(GW_TESTDATA) + "/gif-animation-suite/gifs/";

std::vector<std::string> SuiteFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(SuiteDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0) names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Rgba> ExpectedFrames(const std::string& stem) {
    std::vector<Rgba> frames;
    Rgba one;
    if (ReadPng(SuiteDir + "frames/" + stem + ".png", one)) return {one};
    for (int k = 0;; ++k) {
        Rgba f;
        if (!ReadPng(SuiteDir + "frames/" + stem + "-" + std::to_string(k) + ".png", f)) break;
        frames.push_back(f);
    }
    return frames;
}

std::vector<gdi::COLORREF> Capture(const TBitmap& b) {
    std::vector<gdi::COLORREF> px(std::size_t(b.GetWidth()) * b.GetHeight());
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) px[std::size_t(y) * b.GetWidth() + x] = PixelOf(b, x, y);
    return px;
}

// Counts the pixels that differ; reports the first.
int Differences(const std::vector<gdi::COLORREF>& got, int width, const Rgba& want, std::string& first) {
    int bad = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const std::uint8_t* e = want.At(x, y);
            const gdi::COLORREF expected = e[3] == 0 ? Key : gdi::RGB(e[0], e[1], e[2]);
            const gdi::COLORREF actual = got[std::size_t(y) * width + x];
            if (actual != expected && bad++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(actual) +
                        " want " + std::to_string(expected);
        }
    return bad;
}

class Suite : public ::testing::TestWithParam<std::string> {};

TEST_P(Suite, PainterComposesTheExpectedFrames) {
    const std::string stem = GetParam();
    const std::vector<Rgba> expected = ExpectedFrames(stem);
    ASSERT_FALSE(expected.empty());
    TGIFImage image;
    ASSERT_EQ(Load(image, ReadFile(SuiteDir + stem + ".gif")).error, "");
    const int w = image.GetWidth(), h = image.GetHeight();
    auto canvas = KeyedCanvas(w, h);

    if (expected.size() == 1) {
        ASSERT_EQ(image.Images.Count(), 1);
        image.Draw(canvas->Canvas(), Rect(0, 0, w, h));
        EXPECT_EQ(image.ActivePainters.Count(), 0u) << "a single frame needs no painter";
        std::string first;
        EXPECT_EQ(Differences(Capture(*canvas), w, expected[0], first), 0) << first;
        return;
    }

    // Stepped without waiting: not threaded, on a clock that moves only when it sleeps.
    FakeClock clock;
    image.PainterClock = &clock;
    image.PaintOptions &= TGIFPaintOptions(~PaintOnThread);
    std::vector<std::vector<gdi::COLORREF>> frames;
    image.OnFramePainted = [&](TGIFPainter*) { frames.push_back(Capture(*image.CompositeBitmap)); };
    image.Draw(canvas->Canvas(), Rect(0, 0, w, h));
    ASSERT_EQ(frames.size(), expected.size()) << "one pass, every frame";
    for (std::size_t k = 0; k < expected.size(); ++k) {
        std::string first;
        EXPECT_EQ(Differences(frames[k], w, expected[k], first), 0) << "frame " << k << " " << first;
    }
}

TEST_P(Suite, ThreadedPainterComposesTheSameFrames) {
    const std::string stem = GetParam();
    const std::vector<Rgba> expected = ExpectedFrames(stem);
    if (expected.size() < 2) GTEST_SKIP() << "still picture";
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, ReadFile(SuiteDir + stem + ".gif")).error, "");
    image->PlaybackSpeed = 100000;  // waits of a fraction of a millisecond
    const int w = image->GetWidth(), h = image->GetHeight();
    auto canvas = KeyedCanvas(w, h);
    std::vector<std::vector<gdi::COLORREF>> frames;
    TGIFImage* raw = image.get();
    image->OnFramePainted = [&](TGIFPainter*) {
        if (frames.size() < expected.size()) frames.push_back(Capture(*raw->CompositeBitmap));
    };
    image->Draw(canvas->Canvas(), Rect(0, 0, w, h));
    // The first paint and a repaint before the painter's first stroke (nothing has served
    // it yet) show the first frame, as the composite will.
    std::string where;
    EXPECT_EQ(Differences(Capture(*canvas), w, expected[0], where), 0) << "first paint " << where;
    auto repaint = KeyedCanvas(w, h);
    image->Draw(repaint->Canvas(), Rect(0, 0, w, h));
    EXPECT_EQ(Differences(Capture(*repaint), w, expected[0], where), 0) << "repaint " << where;
    const std::uint32_t start = timeGetTime();
    while (frames.size() < expected.size() && timeGetTime() - start < 10000) CheckSynchronize(10);
    image.reset();  // stops the painter
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        std::string first;
        EXPECT_EQ(Differences(frames[k], w, expected[k], first), 0) << "frame " << k << " " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Gif, Suite, ::testing::ValuesIn(SuiteFiles()), [](const auto& info) { return info.param; });

}  // namespace
