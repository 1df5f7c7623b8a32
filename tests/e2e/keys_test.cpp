// The picture window's keys under real X input (xdotool), without a window manager and
// under openbox: the menu's commands, copying, keeping above, opacity with and without a
// compositor, animations, the next picture of the folder, monitors; and Ctrl+V on the
// launcher.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "E2E.h"

// Xlib's macros would clash with GoogleTest's names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// A helper program of the test (xcompmgr, xclip) running until the object goes.
class Helper {
public:
    explicit Helper(std::vector<std::string> args, const fs::path& stdinFile = {}) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stdinFile.empty()) posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Helper() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

bool HaveProgram(const std::string& name) { return ::Run({"sh", "-c", "command -v " + name + " >/dev/null"}); }

// The standard output of a program run to its end.
std::string Output(const std::vector<std::string>& args) {
    std::string command;
    for (const auto& a : args) command += "'" + a + "' ";
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        pclose(p);
    }
    return text;
}


class PictureKeys : public OnDisplayWithOrWithoutManager {
protected:
    void TearDown() override {
        for (pid_t p : std::vector<pid_t>(app.started)) {
            kill(p, SIGTERM);
            app.WaitExit(p, 3000);
        }
        wm.reset();
    }
    // Starts the picture and waits until it shows and has the keyboard.
    void Open(const fs::path& file) {
        pid = app.Start({file.string()});
        title = file.filename().string();
        ASSERT_TRUE(x.WaitForWindow(title, window));
        Focus();
    }
    void Focus() {
        // A manager gives the focus to a new window itself; without one, we do.
        if (!wm) Xdo({"windowfocus", "--sync", std::to_string(window.id)});
        std::this_thread::sleep_for(150ms);
    }
    bool Key(const std::string& key) {
        const bool ok = Xdo({"key", "--clearmodifiers", key});
        std::this_thread::sleep_for(120ms);
        return ok;
    }
    bool Sized(int w, int h) {
        return Settle([&] { return x.WaitForWindow(title, window, 500) && window.width == w && window.height == h; });
    }
    std::string Geometry() {
        x.WaitForWindow(title, window, 500);
        return std::to_string(window.x) + "," + std::to_string(window.y) + " " + std::to_string(window.width) + "x" +
               std::to_string(window.height);
    }
    bool HasState(const char* state) {
        const Atom wanted = XInternAtom(x.dpy, state, False);
        const auto items = PropertyItems(x.dpy, window.id, "_NET_WM_STATE", XA_ATOM);
        return std::find(items.begin(), items.end(), wanted) != items.end();
    }
    // Windows mapped now that were not before, other than the picture.
    std::vector<WindowInfo> NewWindows(const std::vector<WindowInfo>& before) {
        std::vector<WindowInfo> added;
        for (const WindowInfo& w : x.MappedWindows()) {
            const bool known = std::any_of(before.begin(), before.end(), [&](const WindowInfo& b) { return b.id == w.id; });
            if (!known && w.id != window.id && w.width > 1) added.push_back(w);
        }
        return added;
    }
    // Whether the window's pixels change within `span` (after `key`, when one is given).
    bool Changes(std::chrono::milliseconds span, const char* key = nullptr) {
        const auto first = x.Grab(window.x, window.y, window.width, window.height);
        if (key) Xdo({"key", key});
        return Settle([&] { return x.Grab(window.x, window.y, window.width, window.height) != first; }, span);
    }

    pid_t pid = 0;
    std::string title;
    WindowInfo window;
};

TEST_P(PictureKeys, SizeKeysPanKeysAndEscapeRunTheMenusCommands) {
    WriteBytes(app.dir / "photo.jpg", JpegBytes(240, 180));
    Open(app.dir / "photo.jpg");
    int pw = 0, ph = 0;
    const auto shown = DecodedPixels((app.dir / "photo.jpg").string(), pw, ph);
    ASSERT_TRUE(Settle([&] { return x.Grab(window.x, window.y, 240, 180) == shown; })) << "never painted";

    // Each from the size before: 拡大 × 1.25, 縮小 × 0.75, 元のサイズ; on the main keys and the keypad.
    const struct {
        const char* key;
        int w, h;
    } steps[] = {
        {"plus", 300, 225}, {"minus", 225, 168}, {"KP_Add", 281, 210}, {"0", 240, 180},
        {"KP_Subtract", 180, 135}, {"KP_0", 240, 180}, {"equal", 300, 225}, {"0", 240, 180},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(Key(s.key));
        EXPECT_TRUE(Sized(s.w, s.h)) << s.key << ": " << Geometry();
    }

    // 画面サイズ: 1920 × 1080 holds 240 × 180 six times; the window goes to the top, centred.
    ASSERT_TRUE(Key("f"));
    EXPECT_TRUE(Sized(1440, 1080)) << Geometry();
    EXPECT_TRUE(Settle([&] { return x.WaitForWindow(title, window, 500) && window.x == 240 && window.y == 0; }))
        << Geometry();
    ASSERT_TRUE(Key("0"));
    ASSERT_TRUE(Sized(240, 180)) << Geometry();

    // Arrows move the picture in the window: 10 px, with Shift 100 px; black where it left.
    ASSERT_TRUE(Key("Right"));
    ASSERT_TRUE(Key("shift+Down"));
    std::vector<std::uint32_t> moved(size_t(240) * 180, 0);
    for (int j = 100; j < 180; ++j)
        for (int i = 10; i < 240; ++i) moved[size_t(j) * 240 + size_t(i)] = shown[size_t(j - 100) * 240 + size_t(i - 10)];
    EXPECT_TRUE(Settle([&] { return x.WaitForWindow(title, window, 500) && x.Grab(window.x, window.y, 240, 180) == moved; }))
        << "picture at (10, 100) inside the window";

    ASSERT_TRUE(Key("Escape"));
    EXPECT_EQ(app.WaitExit(pid, 10000), 0) << "Escape closes the picture and ends its process";
}

TEST_P(PictureKeys, WindowKeysKeepAboveShowTheListAndSaveAndCopyTheDisplay) {
    WriteBytes(app.dir / "photo.jpg", JpegBytes(240, 180));
    Open(app.dir / "photo.jpg");

    ASSERT_TRUE(Key("t"));
    EXPECT_TRUE(Settle([&] { return HasState("_NET_WM_STATE_ABOVE"); })) << "kept above others";
    ASSERT_TRUE(Key("t"));
    EXPECT_TRUE(Settle([&] { return !HasState("_NET_WM_STATE_ABOVE"); })) << "back to normal";

    // No compositor on this display: see-through cannot be shown, so nothing changes.
    ASSERT_TRUE(Key("bracketleft"));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(PropertyItems(x.dpy, window.id, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL).empty());

    // F1 and Ctrl+S each open a box of their own over the picture; Escape closes it.
    for (const char* key : {"F1", "ctrl+s"}) {
        const auto before = x.MappedWindows();
        ASSERT_TRUE(Key(key));
        std::vector<WindowInfo> added;
        EXPECT_TRUE(Settle([&] { return !(added = NewWindows(before)).empty(); })) << key << " shows nothing";
        if (added.empty()) continue;
        Xdo({"windowfocus", "--sync", std::to_string(added.front().id)});
        Key("Escape");
        EXPECT_TRUE(Settle([&] { return NewWindows(before).empty(); })) << key << ": the box stays";
        Focus();
    }
    EXPECT_TRUE(x.WaitForWindow(title, window, 1000)) << "the picture is still there";

    // Ctrl+C: the display as an image, which another program reads back.
    if (!HaveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
    int pw = 0, ph = 0;
    const auto shown = DecodedPixels((app.dir / "photo.jpg").string(), pw, ph);
    ASSERT_TRUE(Key("ctrl+c"));
    std::string targets;
    EXPECT_TRUE(Settle([&] {
        targets = Output({"timeout", "3", "xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
        return targets.find("image/png") != std::string::npos;
    })) << targets;
    EXPECT_NE(targets.find("application/x-qt-image"), std::string::npos) << targets;
    const fs::path copied = app.dir / "copied.bmp";
    ASSERT_TRUE(::Run({"sh", "-c", "timeout 3 xclip -selection clipboard -o -t image/bmp > '" + copied.string() + "'"}));
    int cw = 0, ch = 0;
    EXPECT_EQ(DecodedPixels(copied.string(), cw, ch), shown);
    EXPECT_EQ(cw, 240);
    EXPECT_EQ(ch, 180);
}

TEST_P(PictureKeys, AZoomedAnimationPlaysAndPausesAndSteps) {
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "samples/bounce.gif", app.dir / "bounce.gif");
    Open(app.dir / "bounce.gif");
    const int w = window.width;
    for (const char* zoom : {"plus", "f", "minus"}) {
        ASSERT_TRUE(Key(zoom));
        ASSERT_TRUE(Settle([&] { return x.WaitForWindow(title, window, 500) && window.width != w; }));
        EXPECT_TRUE(Changes(2s)) << "after " << zoom << " the animation goes on";
    }
    ASSERT_TRUE(Key("space"));
    std::this_thread::sleep_for(300ms);  // a frame already due may still come
    EXPECT_FALSE(Changes(600ms)) << "paused";
    const auto pausedOn = x.Grab(window.x, window.y, window.width, window.height);
    EXPECT_TRUE(Changes(1s, "period")) << "one frame on";
    EXPECT_FALSE(Changes(600ms)) << "and paused again";
    ASSERT_TRUE(Key("comma"));
    EXPECT_TRUE(Settle([&] { return x.Grab(window.x, window.y, window.width, window.height) == pausedOn; }))
        << "one frame back shows the frame paused on";
    EXPECT_FALSE(Changes(600ms)) << "and stays paused";
    ASSERT_TRUE(Key("space"));
    EXPECT_TRUE(Changes(2s)) << "playing again";
    EXPECT_TRUE(Changes(2s));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PictureKeys, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

// The folder stepped through: pictures of every kind, one that cannot be read, a file that is
// no picture, in natural order.
class NextPicture : public PictureKeys {};

TEST_P(NextPicture, PageKeysStepThroughTheFolderSkippingABrokenFile) {
    const fs::path folder = app.dir / "pictures";
    fs::create_directories(folder);
    WriteBytes(folder / "img1.jpg", JpegBytes(240, 180));
    WriteBytes(folder / "img2.png", AlphaPngBytes(100, 80));
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "samples/bounce.gif", folder / "img3.gif");
    WriteBytes(folder / "img5.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 1, 'x'});  // cut short
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "samples/checker.bmp", folder / "img10.bmp");
    WriteBytes(folder / "notes.txt", {'h', 'i'});
    Open(folder / "img1.jpg");
    const unsigned long firstWindow = window.id;

    const struct {
        const char* key;
        const char* shows;
        int pw, ph;
    } steps[] = {
        {"Next", "img2.png", 100, 80},   {"Next", "img3.gif", 120, 120},  {"Next", "img10.bmp", 320, 240},
        {"Next", "img10.bmp", 320, 240},  // the last stays
        {"Prior", "img3.gif", 120, 120}, {"Home", "img1.jpg", 240, 180}, {"End", "img10.bmp", 320, 240},
        {"Prior", "img3.gif", 120, 120},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(Key(s.key));
        title = s.shows;
        ASSERT_TRUE(x.WaitForWindow(title, window, 5000)) << s.key << " should show " << s.shows;
        // Sized to the picture and centred on the screen, as at a fresh open.
        const int pw = s.pw, ph = s.ph;
        EXPECT_TRUE(Settle([&] {
            return x.WaitForWindow(title, window, 500) && window.width == pw && window.height == ph &&
                   window.x == 960 - pw / 2 && window.y == 540 - ph / 2;
        })) << s.shows << ": " << Geometry();
        // No compositor: a picture with transparency is no reason for a window of its own.
        EXPECT_EQ(window.id, firstWindow) << s.shows;
    }
    EXPECT_EQ(app.WaitExit(pid, 0), -1) << "one process all along";
    const std::string log = FileText(app.dir / "log" / "Glasswing.log");
    size_t lines = 0;
    for (size_t at = log.find("img5.png"); at != std::string::npos; at = log.find("img5.png", at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << "one line each time it was skipped:\n" << log;
    EXPECT_EQ(log.find("img1.jpg"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(WindowManager, NextPicture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

// With a compositing manager: a picture with transparency in a window with an alpha
// channel, opacity following [ and ].
class WithCompositor : public PictureKeys {
protected:
    void SetUpOnDisplay() override {
        if (!HaveProgram("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
        compositor = std::make_unique<Helper>(std::vector<std::string>{"xcompmgr"});
        ASSERT_TRUE(compositor->Started());
        const Atom selection = XInternAtom(x.dpy, "_NET_WM_CM_S0", False);
        ASSERT_TRUE(Settle([&] { return XGetSelectionOwner(x.dpy, selection) != 0; })) << "the compositor never came";
    }
    std::unique_ptr<Helper> compositor;  // goes after the pictures, which TearDown ends
};

TEST_P(WithCompositor, TransparentPicturesGetAnAlphaChannelAndOpacityFollowsTheKeys) {
    WriteBytes(app.dir / "opaque.jpg", JpegBytes(200, 150));
    WriteBytes(app.dir / "clear.png", AlphaPngBytes(200, 150));
    for (const auto& [file, depth] : {std::pair{"opaque.jpg", 24}, std::pair{"clear.png", 32}}) {
        Open(app.dir / file);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(x.dpy, window.id, &a));
        EXPECT_EQ(a.depth, depth) << file;
        if (std::string(file) == "opaque.jpg") {
            Key("Escape");
            app.WaitExit(pid, 3000);
        }
    }
    // Its clear left edge shows what the compositor puts behind, its opaque right edge the picture.
    EXPECT_TRUE(Settle([&] {
        const auto edge = x.Grab(window.x, window.y + 75, 200, 1);
        return edge.front() != 0 && edge.back() != 0;
    }));

    const struct {
        const char* key;
        unsigned long percent;  // 0: no property, fully opaque
    } steps[] = {{"bracketleft", 90}, {"bracketleft", 80}, {"bracketright", 90}, {"bracketright", 0}, {"bracketright", 0}};
    for (const auto& s : steps) {
        ASSERT_TRUE(Key(s.key));
        EXPECT_TRUE(Settle([&] {
            const auto items = PropertyItems(x.dpy, window.id, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
            if (s.percent == 0) return items.empty();
            return items.size() == 1 && (items[0] & 0xFFFFFFFFul) == 0xFFFFFFFFull * s.percent / 100;
        })) << s.key << " to " << s.percent << " %";
    }
    for (int i = 0; i < 12; ++i) Key("bracketleft");
    EXPECT_TRUE(Settle([&] {
        const auto items = PropertyItems(x.dpy, window.id, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
        return items.size() == 1 && (items[0] & 0xFFFFFFFFul) == 0xFFFFFFFFull * 10 / 100;
    })) << "never below 10 %";
}

// Through the folder the window's kind follows the picture: an alpha channel for the one
// with transparency, none for the opaque ones; kept above, opacity, place and keys go on.
TEST_P(WithCompositor, PageKeysGiveEachPictureTheWindowItsKindNeeds) {
    const fs::path folder = app.dir / "pictures";
    fs::create_directories(folder);
    WriteBytes(folder / "a1.jpg", JpegBytes(200, 150));
    WriteBytes(folder / "a2.png", AlphaPngBytes(200, 150));
    WriteBytes(folder / "a3.jpg", JpegBytes(120, 90));
    Open(folder / "a1.jpg");
    ASSERT_TRUE(Key("t"));
    ASSERT_TRUE(Key("bracketleft"));
    const struct {
        const char* key;
        const char* shows;
        int depth, w, h;
    } steps[] = {{"Next", "a2.png", 32, 200, 150}, {"Next", "a3.jpg", 24, 120, 90}, {"Prior", "a2.png", 32, 200, 150},
                 {"Home", "a1.jpg", 24, 200, 150}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.shows);
        ASSERT_TRUE(Key(s.key));
        title = s.shows;
        ASSERT_TRUE(x.WaitForWindow(title, window, 5000));
        XWindowAttributes a{};
        EXPECT_TRUE(Settle([&] {
            return x.WaitForWindow(title, window, 500) && XGetWindowAttributes(x.dpy, window.id, &a) && a.depth == s.depth;
        })) << "depth " << a.depth;
        EXPECT_TRUE(Settle([&] {
            return x.WaitForWindow(title, window, 500) && window.width == s.w && window.height == s.h &&
                   window.x == 960 - s.w / 2 && window.y == 540 - s.h / 2;
        })) << Geometry();
        EXPECT_TRUE(Settle([&] { return HasState("_NET_WM_STATE_ABOVE"); })) << "still kept above";
        EXPECT_TRUE(Settle([&] {
            const auto items = PropertyItems(x.dpy, window.id, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
            return items.size() == 1 && (items[0] & 0xFFFFFFFFul) == 0xFFFFFFFFull * 90 / 100;
        })) << "still 90 % opaque";
        // The clear left edge shows what lies behind only in a window with an alpha channel.
        if (s.depth == 32) {
            EXPECT_TRUE(Settle([&] {
                const auto edge = x.Grab(window.x, window.y + s.h / 2, s.w, 1);
                return edge.front() != 0 && edge.back() != 0;
            }));
        }
    }
    EXPECT_EQ(app.WaitExit(pid, 0), -1) << "one process all along";
    ASSERT_TRUE(Key("Escape"));
    EXPECT_EQ(app.WaitExit(pid, 10000), 0) << "the new window has the keys";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WithCompositor, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

// Two monitors side by side on one screen, made with RandR: a new window centres on the
// monitor under the pointer, 画面サイズ fills the monitor the window stands on.
class TwoMonitors : public PictureKeys {
protected:
    void SetUpOnDisplay() override {
        // 1920 × 1080 as 1000 + 920 pixels.
        made = ::Run({"xrandr", "--setmonitor", "gw-left", "1000/264x1080/285+0+0", "none"}) &&
               ::Run({"xrandr", "--setmonitor", "gw-right", "920/243x1080/285+1000+0", "none"});
    }
    void TearDown() override {
        PictureKeys::TearDown();
        ::Run({"xrandr", "--delmonitor", "gw-left"});
        ::Run({"xrandr", "--delmonitor", "gw-right"});
    }
    bool made = false;
};

TEST_P(TwoMonitors, CentringAndScreenSizeFollowTheMonitor) {
    const std::string monitors = Output({"xrandr", "--listmonitors"});
    if (!made || monitors.find("gw-right") == std::string::npos)
        GTEST_SKIP() << "this X server keeps no monitors made by xrandr --setmonitor:\n" << monitors;
    WriteBytes(app.dir / "photo.jpg", JpegBytes(240, 180));
    int pw = 0, ph = 0;
    const auto shown = DecodedPixels((app.dir / "photo.jpg").string(), pw, ph);
    const struct {
        int pointerX;
        int left, right;  // the monitor's columns
    } cases[] = {{200, 0, 1000}, {1500, 1000, 1920}};
    for (const auto& c : cases) {
        MouseTo(c.pointerX, 500);
        Open(app.dir / "photo.jpg");
        const int width = c.right - c.left;
        EXPECT_EQ(window.x, c.left + width / 2 - 120) << "pointer at " << c.pointerX;
        EXPECT_EQ(window.y, 540 - 90);
        EXPECT_TRUE(Settle([&] { return x.Grab(window.x, window.y, 240, 180) == shown; }))
            << "painted on the monitor of pointer " << c.pointerX;
        ASSERT_TRUE(Key("f"));
        // 4:3 in the monitor: as wide as it, centred in its height.
        const float factor = static_cast<float>(static_cast<long double>(width) / 240);
        const int w = int(240 * static_cast<long double>(factor)), h = int(180 * static_cast<long double>(factor));
        EXPECT_TRUE(Settle([&] {
            return x.WaitForWindow(title, window, 500) && window.x == c.left && window.width == w &&
                   window.height == h && window.y == (1080 - h) / 2;
        })) << Geometry();
        Key("Escape");
        app.WaitExit(pid, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TwoMonitors, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

// Ctrl+V on the launcher: files on the clipboard open as a drop of them does; an image is
// written under the cache folder and opened, and goes when its picture closes.
class PasteOnLauncher : public OnDisplayWithOrWithoutManager {
protected:
    void TearDown() override {
        for (pid_t p : std::vector<pid_t>(app.started)) {
            kill(p, SIGTERM);
            app.WaitExit(p, 3000);
        }
        // The launcher's pictures run on their own: end those still shown, so that no
        // window outlives the test.
        auto ours = [](const WindowInfo& w) { return w.title == "photo one.jpg" || w.title.rfind("pasted-", 0) == 0; };
        for (const WindowInfo& w : x.MappedWindows())
            if (ours(w))
                for (const unsigned long pid : PropertyItems(x.dpy, w.id, "_NET_WM_PID", XA_CARDINAL)) kill(pid_t(pid), SIGTERM);
        Settle([&] {
            const auto shown = x.MappedWindows();
            return std::none_of(shown.begin(), shown.end(), ours);
        });
    }
    fs::path Cache() const { return app.dir / "cache"; }
    void StartLauncher() {
        app.Start({}, {"XDG_CACHE_HOME=" + Cache().string()});
        ASSERT_TRUE(x.WaitForWindow("操作画面", launcher));
    }
    void Paste() {
        Xdo({"windowfocus", "--sync", std::to_string(launcher.id)});
        std::this_thread::sleep_for(150ms);
        Xdo({"key", "--clearmodifiers", "ctrl+v"});
    }
    std::vector<fs::path> Pasted() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(Cache() / "glasswing", error), end; !error && it != end; it.increment(error))
            files.push_back(it->path());
        return files;
    }
    WindowInfo launcher;
};

TEST_P(PasteOnLauncher, AnImageOpensFromACacheFileThatGoesWithItsPicture) {
    if (!HaveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
    // Left by a picture process that was killed: gone once the launcher has started.
    fs::create_directories(Cache() / "glasswing");
    WriteBytes(Cache() / "glasswing" / "pasted-1-1-1.png", AlphaPngBytes(4, 4));
    WriteBytes(Cache() / "glasswing" / "mine.png", AlphaPngBytes(4, 4));  // not ours: stays
    StartLauncher();
    EXPECT_EQ(Pasted(), std::vector<fs::path>{Cache() / "glasswing" / "mine.png"});
    fs::remove(Cache() / "glasswing" / "mine.png");

    WriteBytes(app.dir / "copied.png", AlphaPngBytes(160, 120));
    Helper owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", (app.dir / "copied.png").string()});
    ASSERT_TRUE(owner.Started());
    std::this_thread::sleep_for(300ms);
    Paste();
    WindowInfo picture;
    ASSERT_TRUE(Settle([&] {
        for (const WindowInfo& w : x.MappedWindows())
            if (w.title.rfind("pasted-", 0) == 0) return picture = w, true;
        return false;
    })) << "no picture window";
    EXPECT_EQ(picture.width, 160);
    EXPECT_EQ(picture.height, 120);
    const auto files = Pasted();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), picture.title);

    Xdo({"windowfocus", "--sync", std::to_string(picture.id)});
    std::this_thread::sleep_for(150ms);
    Xdo({"key", "Escape"});
    EXPECT_TRUE(Settle([&] { return Pasted().empty(); })) << "the file goes with its picture";
}

TEST_P(PasteOnLauncher, FilesOpenAsADropOfThemDoes) {
    if (!HaveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
    WriteBytes(app.dir / "photo one.jpg", JpegBytes(120, 90));
    WriteBytes(app.dir / "list.txt", {});
    std::ofstream(app.dir / "list.txt") << "file://" << (app.dir / "photo%20one.jpg").string() << "\r\n";
    StartLauncher();
    Helper owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", (app.dir / "list.txt").string()});
    ASSERT_TRUE(owner.Started());
    std::this_thread::sleep_for(300ms);
    Paste();
    WindowInfo picture;
    EXPECT_TRUE(x.WaitForWindow("photo one.jpg", picture)) << "no picture window";
    EXPECT_TRUE(Pasted().empty()) << "nothing written for files";
    Xdo({"windowfocus", "--sync", std::to_string(picture.id)});
    std::this_thread::sleep_for(150ms);
    Xdo({"key", "Escape"});
    EXPECT_TRUE(Settle([&] { return !x.WaitForWindow("photo one.jpg", picture, 100); })) << "it closes as any picture";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PasteOnLauncher, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
