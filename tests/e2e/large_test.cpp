// A picture larger than the screen: only what is visible is painted and held, and what a
// move brings onto the screen shows the picture, without and under a window manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "E2E.h"

namespace {

using namespace std::chrono_literals;

constexpr int ScreenW = 1920, ScreenH = 1080;  // the test server's screen
constexpr int PictureW = 2600, PictureH = 1500;

class LargePicture : public OnDisplayWithOrWithoutManager {
protected:
    void SetUpOnDisplay() override {
        WriteBytes(app.dir / "large.jpg", FileBytes());
        pid = app.Start({(app.dir / "large.jpg").string()});
        ASSERT_TRUE(x.WaitForWindow("large.jpg", window));
        int w = 0, h = 0;
        picture = DecodedPixels((app.dir / "large.jpg").string(), w, h);
        ASSERT_EQ(w, PictureW);
        ASSERT_EQ(h, PictureH);
    }
    // The picture as its file holds it, PictureW x PictureH upright.
    virtual std::vector<std::uint8_t> FileBytes() { return JpegBytes(PictureW, PictureH); }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            app.WaitExit(pid, 3000);
        }
        wm.reset();
    }

    // The whole screen shows the picture where the window now is.
    bool ScreenShowsPicture() {
        if (!x.WaitForWindow("large.jpg", window, 1000)) return false;
        const auto screen = x.Grab(0, 0, ScreenW, ScreenH);
        for (int sy = 0; sy < ScreenH; ++sy)
            for (int sx = 0; sx < ScreenW; ++sx) {
                const int px = sx - window.x, py = sy - window.y;
                if (px < 0 || py < 0 || px >= PictureW || py >= PictureH) return false;  // not covering
                if (screen[size_t(sy) * ScreenW + size_t(sx)] != picture[size_t(py) * PictureW + size_t(px)])
                    return false;
            }
        return true;
    }
    bool Settle(const std::function<bool()>& ok, std::chrono::milliseconds limit = 5s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (ok()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Drags the picture from the screen's centre by (dx, dy) with real pointer input;
    // whether the window followed.
    bool DragBy(int dx, int dy) {
        const WindowInfo start = window;
        if (!MouseTo(960, 540)) return false;
        std::this_thread::sleep_for(50ms);
        Xdo({"mousedown", "1"});
        const int nudgedX = 960 + (dx < 0 ? -1 : 1), nudgedY = 540 + (dy < 0 ? -1 : 1);
        MouseTo(nudgedX, nudgedY);
        std::this_thread::sleep_for(100ms);
        Glide(nudgedX, nudgedY, 960 + dx, 540 + dy);
        std::this_thread::sleep_for(100ms);
        Xdo({"mouseup", "1"});
        return Settle([&] {
            return x.WaitForWindow("large.jpg", window, 1000) && window.x == start.x + dx && window.y == start.y + dy;
        });
    }
    // Bytes of memory the process shares with the X server (window buffers, image strips).
    long long SharedWithServer() const {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        long long total = 0;
        for (std::string line; std::getline(maps, line);) {
            if (line.find("/memfd:") == std::string::npos && line.find("/SYSV") == std::string::npos) continue;
            unsigned long long from = 0, to = 0;
            char dash = 0;
            std::istringstream(line) >> std::hex >> from >> dash >> to;
            total += static_cast<long long>(to - from);
        }
        return total;
    }

    pid_t pid = 0;
    WindowInfo window;
    std::vector<std::uint32_t> picture;
};

TEST_P(LargePicture, OnlyTheVisiblePartCostsAndAMoveShowsWhatItBringsOnScreen) {
    ASSERT_TRUE(Settle([&] { return ScreenShowsPicture(); })) << "the picture never covered the screen";
    // No buffer the size of the window: a screen's worth at most.
    EXPECT_LT(SharedWithServer(), static_cast<long long>(ScreenW) * ScreenH * 4);

    // Drag up and left: the picture's right and bottom come onto the screen.
    EXPECT_TRUE(DragBy(-250, -150)) << "at (" << window.x << ", " << window.y << ")";
    EXPECT_TRUE(Settle([&] { return ScreenShowsPicture(); })) << "the part brought onto the screen was not drawn";
    EXPECT_LT(SharedWithServer(), static_cast<long long>(ScreenW) * ScreenH * 4);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, LargePicture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

// The same picture stored turned, as a phone writes a portrait photo (Exif orientation 6):
// what the screen shows first is decoded column by column, the rest after.
class LargeTurnedPicture : public LargePicture {
protected:
    std::vector<std::uint8_t> FileBytes() override {
        std::vector<std::uint8_t> jpeg = JpegBytes(PictureH, PictureW);
        const std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 32, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                                1,    0,    0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
        jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
        return jpeg;
    }
};

TEST_P(LargeTurnedPicture, ShowsUprightAndAMoveShowsWhatItBringsOnScreen) {
    ASSERT_TRUE(Settle([&] { return ScreenShowsPicture(); })) << "the upright picture never covered the screen";
    // Drag down and right: the picture's left and top come onto the screen.
    EXPECT_TRUE(DragBy(250, 150)) << "at (" << window.x << ", " << window.y << ")";
    EXPECT_TRUE(Settle([&] { return ScreenShowsPicture(); })) << "the part brought onto the screen was not drawn";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, LargeTurnedPicture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
