// Texts at a doubled font DPI: the launcher and the settings dialog are laid out in pixels
// and so are their fonts, so at 192 dpi they look exactly as at 96 dpi, where each text fits
// its place (the integration tests measure that); nothing is cut at either.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "PictureMenu.h"

namespace {

using namespace std::chrono_literals;
using namespace menuspot;

class TextsAtAnyDpi : public PictureWithMenu {
protected:
    // The screen under `title`'s window once it has stopped changing, and its size.
    std::vector<std::uint32_t> Shot(const std::string& title, WindowInfo& at) {
        EXPECT_TRUE(x.WaitForWindow(title, at)) << title;
        std::vector<std::uint32_t> last;
        Settle([&] {
            std::this_thread::sleep_for(150ms);
            auto now = x.Grab(at.x, at.y, at.width, at.height);
            return std::exchange(last, std::move(now)) == last;
        });
        return last;
    }
    // The desktop's font DPI, as a session sets it (Xft.dpi in the server's resources);
    // 0 takes the resource away.
    void SetXftDpi(int dpi) {
        if (dpi == 0) {
            ::Run({"xrdb", "-remove"});
            return;
        }
        const auto file = app.dir / "Xresources";
        const std::string line = "Xft.dpi: " + std::to_string(dpi) + "\n";
        WriteBytes(file, std::vector<std::uint8_t>(line.begin(), line.end()));
        ::Run({"xrdb", "-merge", file.string()});
    }
    void TearDown() override {
        SetXftDpi(0);
        PictureWithMenu::TearDown();
    }
    // The window titled `title` that `open` brings up, at 96 and at 192 dpi: the same pixels.
    void ExpectSameAt96And192(const std::string& title, const std::function<pid_t()>& open) {
        std::vector<std::uint32_t> shots[2];
        WindowInfo at[2];
        for (int i = 0; i < 2; ++i) {
            SetXftDpi(i == 0 ? 96 : 192);
            const pid_t p = open();
            shots[i] = Shot(title, at[i]);
            kill(p, SIGTERM);
            app.WaitExit(p, 3000);
            ASSERT_TRUE(Settle([&] { return x.MappedTitles().empty(); })) << "the program did not end";
        }
        EXPECT_EQ(at[0].width, at[1].width);
        EXPECT_EQ(at[0].height, at[1].height);
        EXPECT_TRUE(shots[0] == shots[1]) << title << " differs at 192 dpi";
    }
};

TEST_P(TextsAtAnyDpi, TheLauncherLooksTheSameAt96And192Dpi) {
    ExpectSameAt96And192("操作画面", [&] { return app.Start({}); });
}

TEST_P(TextsAtAnyDpi, TheSettingsDialogLooksTheSameAt96And192Dpi) {
    WriteBytes(app.dir / "photo.jpg", JpegBytes(400, 300));
    ExpectSameAt96And192("各種設定", [&] {
        pid = app.Start({(app.dir / "photo.jpg").string()});
        WindowInfo menu;
        if (!x.WaitForWindow("photo.jpg", window)) return pid;
        std::this_thread::sleep_for(300ms);
        if (!OpenMenu(menu)) return pid;
        Click(menu.x + UpArrow.x, menu.y + UpArrow.y, 3);  // the sub-menu
        std::this_thread::sleep_for(200ms);
        Click(menu.x + 184 + 64 + 24, menu.y + 46 + 20);    // 設定
        return pid;
    });
}

// Without a window manager: the windows' own pixels, no frames.
INSTANTIATE_TEST_SUITE_P(WindowManager, TextsAtAnyDpi, ::testing::Values(false),
                         [](const auto&) { return std::string("None"); });

}  // namespace
