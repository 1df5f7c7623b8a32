// The program on the desktops people have: none at all, a Wayland session with XWayland,
// and a screen at twice the usual DPI.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "E2E.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

class Desktop : public OnDisplay {
protected:
    // The picture window of `name` has opened at `expected` and shows the picture 1:1.
    void ExpectShownAt(const fs::path& picture, const WindowInfo& expected) {
        WindowInfo w;
        ASSERT_TRUE(x.WaitForWindow(picture.filename().string(), w));
        EXPECT_EQ(w.x, expected.x);
        EXPECT_EQ(w.y, expected.y);
        EXPECT_EQ(w.width, expected.width);
        EXPECT_EQ(w.height, expected.height);
        int pw = 0, ph = 0;
        const auto decoded = DecodedPixels(picture.string(), pw, ph);
        std::vector<std::uint32_t> shown;
        for (int i = 0; i < 100 && shown != decoded; ++i) {  // until the first paint has landed
            std::this_thread::sleep_for(50ms);
            shown = x.Grab(expected.x, expected.y, pw, ph);
        }
        EXPECT_TRUE(shown == decoded) << "the window does not show the picture pixel for pixel";
    }
};

TEST_F(Desktop, WithoutAnXDisplayOneLineAndStatusOne) {
    WriteBytes(app.dir / "photo.jpg", JpegBytes(64, 64));
    struct Case {
        std::vector<std::string> environment;
        std::string line;
    } cases[] = {
        {{"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}, "Glasswing needs an X display: DISPLAY is not set\n"},
        {{"DISPLAY=:" + std::to_string(9000 + getpid() % 999), "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"},
         "Glasswing needs an X display: cannot open display \":" + std::to_string(9000 + getpid() % 999) + "\"\n"},
        {{"DISPLAY", "WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM=wayland"},
         "Glasswing needs an X display: DISPLAY is not set (this Wayland session offers no X server, such as "
         "XWayland)\n"},
    };
    for (const auto& c : cases) {
        const pid_t pid = app.Start({(app.dir / "photo.jpg").string()}, c.environment, app.dir / "stderr");
        EXPECT_EQ(app.WaitExit(pid, 10000), 1) << c.line << "(an abort would be 134)";
        EXPECT_EQ(FileText(app.dir / "stderr"), c.line);
    }
    const pid_t launcher = app.Start({}, {"DISPLAY"}, app.dir / "stderr");
    EXPECT_EQ(app.WaitExit(launcher, 10000), 1) << "the operation screen needs X as well";
    // And each start left one line in the log too, where one looks later.
    const std::string log = FileText(app.dir / "log" / "Glasswing.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
    for (const auto& c : cases)
        EXPECT_NE(log.find(c.line.substr(0, c.line.size() - 1)), std::string::npos) << log;
}

// A Wayland session asking Qt for Wayland: the program runs on the X server it can reach.
TEST_F(Desktop, InAWaylandSessionThePictureOpensCentredOnX) {
    const fs::path photo = app.dir / "photo.jpg";
    WriteBytes(photo, JpegBytes(301, 201));
    app.Start({photo.string()},
              {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM=wayland"},
              app.dir / "stderr");
    ExpectShownAt(photo, {0, 960 - 150, 540 - 100, 301, 201, false, {}});
    EXPECT_EQ(FileText(app.dir / "stderr"), "") << "nothing on stderr in normal use";
}

// A 2x screen: the display's DPI, and any scale factor the user set, leave the picture
// window in device pixels.
TEST_F(Desktop, AtTwiceTheDpiThePictureShowsOneToOne) {
    const fs::path resources = app.dir / "resources";
    std::ofstream(resources) << "Xft.dpi: 192\n";
    ASSERT_TRUE(::Run({"xrdb", "-nocpp", "-merge", resources.string()})) << "xrdb (x11-xserver-utils) needed";
    struct Restore {  // the server is shared by the tests of this process
        ~Restore() { ::Run({"xrdb", "-remove"}); }
    } restore;
    const fs::path photo = app.dir / "photo.jpg";
    WriteBytes(photo, JpegBytes(800, 600));
    const std::vector<std::string> environments[] = {
        {}, {"QT_SCALE_FACTOR=2", "QT_SCREEN_SCALE_FACTORS=1.5", "QT_ENABLE_HIGHDPI_SCALING=1"}};
    for (const auto& environment : environments) {
        const pid_t pid = app.Start({photo.string()}, environment, app.dir / "stderr");
        ExpectShownAt(photo, {0, 560, 240, 800, 600, false, {}});
        EXPECT_EQ(FileText(app.dir / "stderr"), "");
        kill(pid, SIGTERM);
        app.WaitExit(pid, 5000);
    }
}

}  // namespace
