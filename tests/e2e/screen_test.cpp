// What the picture window shows on the screen is what its display says: after every kind
// of change of the picture's place or size, a screenshot of the window's part on the
// screen equals the same part of the current display saved through the menu as a BMP.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "PictureMenu.h"

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace menuspot;

constexpr int ScreenW = 1920, ScreenH = 1080;

struct Area {
    int x, y, w, h;
};

class ScreenEqualsDisplay : public PictureWithMenu {
protected:
    void SetUpOnDisplay() override {
        WriteBytes(app.dir / "photo.jpg", JpegBytes(801, 601));
        WriteBytes(app.dir / "alpha.png", AlphaPngBytes(240, 160));
        fs::copy_file(fs::path(GW_TESTDATA) / "gif-animation-suite/gifs/animated_noloop.gif", app.dir / "anim.gif");
    }

    // The window's part on the screen, in screen coordinates.
    Area OnScreen() const {
        const int l = std::max(window.x, 0), t = std::max(window.y, 0);
        const int r = std::min(window.x + window.width, ScreenW), b = std::min(window.y + window.height, ScreenH);
        return {l, t, std::max(r - l, 0), std::max(b - t, 0)};
    }

    // The screen once it has stopped changing.
    std::vector<std::uint32_t> StillShot(const Area& r) {
        std::vector<std::uint32_t> last = x.Grab(r.x, r.y, r.w, r.h);
        Settle([&] {
            std::this_thread::sleep_for(120ms);
            auto now = x.Grab(r.x, r.y, r.w, r.h);
            return std::exchange(last, std::move(now)) == last;
        });
        return last;
    }

    // Saves the current display through the menu and the save dialog; empty on failure.
    fs::path SaveDisplay() {
        const fs::path out = app.dir / ("shown" + std::to_string(++saves_) + ".bmp");
        const Area r = OnScreen();
        WindowInfo menu;
        Click(r.x + std::min(r.w / 2, 150), r.y + std::min(r.h / 2, 150), 3);
        if (!FindMenu(menu)) return {};
        Press(menu, Save);
        // The file dialog takes the name typed into its focused name field.
        const bool dialog = Settle([&] {
            for (const WindowInfo& w : x.MappedWindows())
                if (w.width > 300 && w.height > 200 && w.id != window.id && w.height != MenuHeight) return true;
            return false;
        });
        if (!dialog) return {};
        std::this_thread::sleep_for(300ms);
        Xdo({"type", "--delay", "5", out.string()});
        Xdo({"key", "Return"});
        if (!Settle([&] { return fs::exists(out) && MenuGone(); }, 8s)) return {};
        std::this_thread::sleep_for(100ms);
        return out;
    }

    // The oracle: every on-screen pixel of the window equals the saved display's.
    void ExpectScreenEqualsDisplay(const std::string& step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(Refresh());
        const Area r = OnScreen();
        ASSERT_GT(r.w * r.h, 0) << "the window is not on the screen";
        const std::vector<std::uint32_t> shown = StillShot(r);
        const WindowInfo at = window;
        const fs::path saved = SaveDisplay();
        ASSERT_FALSE(saved.empty()) << "the display could not be saved";
        ASSERT_TRUE(Refresh());
        ASSERT_EQ(window.x, at.x) << "saving moved the window";
        ASSERT_EQ(window.y, at.y) << "saving moved the window";
        int w = 0, h = 0;
        const std::vector<std::uint32_t> display = DecodedPixels(saved.string(), w, h);
        ASSERT_EQ(w, at.width);
        ASSERT_EQ(h, at.height);
        long wrong = 0;
        std::string first;
        for (int j = 0; j < r.h; ++j)
            for (int i = 0; i < r.w; ++i) {
                const std::uint32_t want = display[size_t(r.y - at.y + j) * size_t(w) + size_t(r.x - at.x + i)];
                const std::uint32_t got = shown[size_t(j) * size_t(r.w) + size_t(i)];
                if (want == got) continue;
                if (wrong++ == 0) {
                    std::ostringstream s;
                    s << "first at window (" << r.x - at.x + i << ", " << r.y - at.y + j << "): screen " << std::hex
                      << got << ", display " << want;
                    first = s.str();
                }
            }
        EXPECT_EQ(wrong, 0) << first << " (window " << at.x << "," << at.y << " " << at.width << "×" << at.height
                            << ")";
    }

    // Runs `action` on an open menu (opened at a point of the window on the screen), closes
    // the menu if the action left it open, and checks the screen.
    void WithMenu(const std::string& step, const std::function<void(const WindowInfo&)>& action) {
        ASSERT_TRUE(Refresh());
        const Area r = OnScreen();
        WindowInfo menu;
        Click(r.x + std::min(r.w / 2, 150), r.y + std::min(r.h / 2, 150), 3);
        ASSERT_TRUE(FindMenu(menu)) << step;
        action(menu);
        std::this_thread::sleep_for(200ms);
        if (!MenuGone()) Press(menu, MenuClose);
        ASSERT_TRUE(MenuGone()) << step;
        ExpectScreenEqualsDisplay(step);
    }
    // Ends the picture process and opens `name` of the application folder in a new one.
    void Reopen(const std::string& name) {
        kill(pid, SIGTERM);
        app.WaitExit(pid, 3000);
        OpenPicture((app.dir / name).string(), name);
    }
    void ShowSubMenu(const WindowInfo& menu) { Click(menu.x + UpArrow.x, menu.y + UpArrow.y, 3); }
    // A left drag from an arrow by (dx, dy): the picture moves inside the window.
    void DragArrow(const WindowInfo& menu, Spot arrow, int dx, int dy) {
        const int x0 = menu.x + arrow.x, y0 = menu.y + arrow.y;
        MouseTo(x0, y0);
        std::this_thread::sleep_for(50ms);
        Xdo({"mousedown", "1"});
        Glide(x0, y0, x0 + dx, y0 + dy, 8);
        std::this_thread::sleep_for(80ms);
        Xdo({"mouseup", "1"});
    }

    int saves_ = 0;
};

TEST_P(ScreenEqualsDisplay, ZoomsPansAndArrowsOfAJpeg) {
    OpenPicture((app.dir / "photo.jpg").string(), "photo.jpg");
    ExpectScreenEqualsDisplay("open");
    const WindowInfo opened = window;
    WithMenu("拡大 ×3", [&](const WindowInfo& m) {
        for (int i = 0; i < 3; ++i) Press(m, Expand);
    });
    // Larger than the screen now: a window manager must not have pushed it back on.
    EXPECT_EQ(window.width, 1563);  // 801 × 1.25 three times, truncated each time
    EXPECT_EQ(window.x, opened.x);
    EXPECT_EQ(window.y, opened.y);
    WithMenu("縮小", [&](const WindowInfo& m) { Press(m, Reduce); });
    WithMenu("画面サイズ", [&](const WindowInfo& m) {
        ShowSubMenu(m);
        Press(m, ScreenSize);
    });
    WithMenu("元のサイズ after a pan", [&](const WindowInfo& m) {
        DragArrow(m, LeftRightArrow, -100, 0);
        ShowSubMenu(m);
        Press(m, OrgSize);
    });
    const struct {
        const char* step;
        Spot arrow;
        int dx, dy;
    } pans[] = {
        {"← → to the left", LeftRightArrow, -100, 0}, {"← → to the right", LeftRightArrow, 160, 0},
        {"↑ up", UpArrow, 0, -70},                    {"↑ down", UpArrow, 0, 120},
        {"↓ down and left", DownArrow, -30, 50},      {"↓ up and right", DownArrow, 90, -150},
    };
    for (const auto& pan : pans) WithMenu(pan.step, [&](const WindowInfo& m) { DragArrow(m, pan.arrow, pan.dx, pan.dy); });
}

TEST_P(ScreenEqualsDisplay, WheelDragAndStoredDisplay) {
    OpenPicture((app.dir / "photo.jpg").string(), "photo.jpg");
    ASSERT_TRUE(Refresh());
    MouseTo(window.x + 200, window.y + 200);
    Xdo({"click", "4"});
    ExpectScreenEqualsDisplay("wheel up");
    MouseTo(window.x + 200, window.y + 200);
    Xdo({"click", "5"});
    Xdo({"click", "5"});
    ExpectScreenEqualsDisplay("wheel down");

    // Partly off the screen's top-left corner, then back.
    const int px = window.x + 300, py = window.y + 300;
    const auto drag = [&](int x0, int y0, int x1, int y1) {
        MouseTo(x0, y0);
        std::this_thread::sleep_for(50ms);
        Xdo({"mousedown", "1"});
        Glide(x0, y0, x1, y1, 12);
        std::this_thread::sleep_for(100ms);
        Xdo({"mouseup", "1"});
        std::this_thread::sleep_for(200ms);
    };
    drag(px, py, px - window.x - 200, py - window.y - 150);
    ExpectScreenEqualsDisplay("dragged partly off the screen");
    ASSERT_TRUE(Refresh());
    drag(window.x + 400, window.y + 400, 900, 700);
    ExpectScreenEqualsDisplay("dragged back");

    WithMenu("表示方法を記録", [&](const WindowInfo& m) {
        DragArrow(m, LeftRightArrow, -120, 40);
        Press(m, SaveShowInfo);
        ASSERT_TRUE(AnswerBox()) << "the question";
        ASSERT_TRUE(AnswerBox()) << "the success box";
    });
    WithMenu("a pan, then カスタム表示 in place", [&](const WindowInfo& m) {
        DragArrow(m, LeftRightArrow, 150, -60);
        Press(m, Expand);
        Press(m, CustomShow);
    });

    Reopen("photo.jpg");
    WithMenu("カスタム表示 after a restart", [&](const WindowInfo& m) { Press(m, CustomShow); });

    if (!wm) return;  // without a manager nothing restores a minimised window
    WithMenu("最小化 and restore", [&](const WindowInfo& m) {
        Press(m, MiniSize);
        std::this_thread::sleep_for(400ms);
        Xdo({"windowactivate", std::to_string(window.id)});
        std::this_thread::sleep_for(400ms);
    });
}

TEST_P(ScreenEqualsDisplay, ATransparentPngAndAnAnimationAfterAZoom) {
    OpenPicture((app.dir / "alpha.png").string(), "alpha.png");
    ExpectScreenEqualsDisplay("transparent png");
    WithMenu("transparent png, 拡大 ×2", [&](const WindowInfo& m) {
        Press(m, Expand);
        Press(m, Expand);
    });
    Reopen("anim.gif");
    WithMenu("animated gif, 拡大", [&](const WindowInfo& m) { Press(m, Expand); });
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ScreenEqualsDisplay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
