// Real X input on the picture window, without a window manager and under a light real one:
// dragging the picture, the bottom-right grip, the wheel and the double click.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "E2E.h"

// Xlib's macros would clash with GoogleTest's names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

class MouseOnPicture : public OnDisplayWithOrWithoutManager {
protected:
    void SetUpOnDisplay() override {
        WriteBytes(app.dir / "photo.jpg", JpegBytes(240, 180));
        app.Start({(app.dir / "photo.jpg").string()});
        ASSERT_TRUE(x.WaitForWindow("photo.jpg", window));
        shown = DecodedPixels((app.dir / "photo.jpg").string(), pw, ph);
        ASSERT_TRUE(Settle([&] { return Shows(shown, window.x, window.y, pw, ph); }))
            << "the picture never appeared";
    }
    void TearDown() override {
        if (!app.started.empty()) {
            kill(app.started.front(), SIGTERM);
            app.WaitExit(app.started.front(), 3000);
        }
        wm.reset();  // after the picture, so the manager never outlives its test
    }

    // Polls the window until `ok` holds for it (or a time limit passes).
    bool Settle(const std::function<bool()>& ok, std::chrono::milliseconds limit = 5s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (x.WaitForWindow("photo.jpg", window, 1000) && ok()) return true;
            std::this_thread::sleep_for(30ms);
        }
        return false;
    }
    bool At(int left, int top, int w, int h) {
        return window.x == left && window.y == top && window.width == w && window.height == h;
    }
    bool Shows(const std::vector<std::uint32_t>& expected, int left, int top, int w, int h) {
        return x.Grab(left, top, w, h) == expected;
    }
    static std::string Where(const WindowInfo& w) {
        return "(" + std::to_string(w.x) + ", " + std::to_string(w.y) + ") " + std::to_string(w.width) + " × " +
               std::to_string(w.height);
    }

    WindowInfo window;
    std::vector<std::uint32_t> shown;
    int pw = 0, ph = 0;
};

TEST_P(MouseOnPicture, DraggingThePictureMovesTheWindowWithTheMouse) {
    // The move begins at the first motion, which may come a long way from the press (a
    // quick flick): the window still follows the whole way from the press.
    for (const int firstStep : {1, 30}) {
        const WindowInfo start = window;
        const int px = start.x + 60, py = start.y + 50;
        ASSERT_TRUE(MouseTo(px, py));
        std::this_thread::sleep_for(50ms);
        Xdo({"mousedown", "1"});
        MouseTo(px + firstStep, py + firstStep);  // the move starts here
        std::this_thread::sleep_for(100ms);
        Glide(px + firstStep, py + firstStep, px + 150, py + 90);
        std::this_thread::sleep_for(100ms);
        Xdo({"mouseup", "1"});
        EXPECT_TRUE(Settle([&] { return At(start.x + 150, start.y + 90, 240, 180); }))
            << "first step " << firstStep << ": from " << Where(start) << " to " << Where(window);
        EXPECT_TRUE(Settle([&] { return Shows(shown, window.x, window.y, pw, ph); })) << "the picture moved along";
        Glide(px + 150, py + 90, start.x - 100, start.y + 50, 4);  // off the picture, button up
        std::this_thread::sleep_for(100ms);
    }

    // With the button up again, the mouse moves over the picture without taking it along.
    const WindowInfo dropped = window;
    Glide(dropped.x + 60, dropped.y + 50, dropped.x + 100, dropped.y + 80, 5);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(x.WaitForWindow("photo.jpg", window));
    EXPECT_TRUE(At(dropped.x, dropped.y, 240, 180)) << Where(window);

    // The window knows where it was dropped: a wheel step shifts it from there.
    Xdo({"click", "5"});
    EXPECT_TRUE(Settle([&] { return At(dropped.x, dropped.y - 20, 240, 180); })) << Where(window);
}

TEST_P(MouseOnPicture, DraggingTheBottomRightGripResizesAndShowsBlackBeyondThePicture) {
    const WindowInfo start = window;
    const int gx = start.x + 240 - 17, gy = start.y + 180 - 17;  // the grip's centre
    ASSERT_TRUE(MouseTo(gx, gy));
    std::this_thread::sleep_for(50ms);
    Xdo({"mousedown", "1"});
    Glide(gx, gy, gx + 40, gy + 30);
    std::this_thread::sleep_for(100ms);
    Xdo({"mouseup", "1"});
    // The grip's arithmetic: its left edge + X + 16, with X = 16 + 40.
    EXPECT_TRUE(Settle([&] { return At(start.x, start.y, 240 + 39, 180 + 29); })) << Where(window);
    std::vector<std::uint32_t> expected(size_t(279) * 209, 0);
    for (int j = 0; j < 180; ++j)
        for (int i = 0; i < 240; ++i) expected[size_t(j) * 279 + size_t(i)] = shown[size_t(j) * 240 + size_t(i)];
    EXPECT_TRUE(Settle([&] { return Shows(expected, start.x, start.y, 279, 209); }))
        << "the picture stays, black fills the rest";
}

TEST_P(MouseOnPicture, WheelStepsShiftTheWindow) {
    const WindowInfo start = window;
    ASSERT_TRUE(MouseTo(start.x + 100, start.y + 100));
    Xdo({"click", "--repeat", "3", "--delay", "60", "5"});  // down, toward the user
    EXPECT_TRUE(Settle([&] { return At(start.x, start.y - 60, 240, 180); })) << Where(window);
    ASSERT_TRUE(MouseTo(window.x + 100, window.y + 100));
    Xdo({"click", "4"});
    EXPECT_TRUE(Settle([&] { return At(start.x, start.y - 40, 240, 180); })) << Where(window);
    EXPECT_TRUE(Settle([&] { return Shows(shown, window.x, window.y, pw, ph); }));
}

TEST_P(MouseOnPicture, DoubleClickEnlargesPictureAndWindow) {
    const WindowInfo start = window;
    ASSERT_TRUE(MouseTo(start.x + 100, start.y + 100));
    std::this_thread::sleep_for(50ms);
    Xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(Settle([&] { return At(start.x, start.y, 300, 225); })) << Where(window);
    // The enlarged picture: the source drawn at 300 × 225.
    TPicture source;
    source.LoadFromFile((app.dir / "photo.jpg").string());
    TBitmap big;
    big.SetPixelFormat(TPixelFormat::pf32bit);
    big.SetSize(300, 225);
    big.Canvas()->StretchDraw(Rect(0, 0, 300, 225), source.Graphic());
    std::vector<std::uint32_t> expected;
    for (int j = 0; j < 225; ++j)
        for (int i = 0; i < 300; ++i) {
            const gdi::COLORREF c = gdi::GetPixel(big.Canvas()->Handle(), i, j);
            expected.push_back((gdi::GetRValue(c) << 16) | (gdi::GetGValue(c) << 8) | gdi::GetBValue(c));
        }
    EXPECT_TRUE(Settle([&] { return Shows(expected, start.x, start.y, 300, 225); }));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, MouseOnPicture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
