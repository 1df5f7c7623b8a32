// The operation screen for real: files dragged from another program over XDND start
// picture processes, which the list then activates and closes; with and without a
// window manager.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "E2E.h"
#include "platform/os/ControlChannel.h"

// Xlib's macros would clash with GoogleTest's names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

unsigned long Cardinal(Display* dpy, Window w, const char* property, Atom type) {
    const auto items = PropertyItems(dpy, w, property, type);
    return items.empty() ? 0 : items.front();
}

std::vector<std::string> CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return args;
}

// The picture processes are not our children; as the subreaper we get them once their
// launcher's helper has gone, and reap them here.
bool Ended(pid_t pid) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    return kill(pid, 0) != 0;
}
bool WaitEnded(pid_t pid, std::chrono::milliseconds limit) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
        if (Ended(pid)) return true;
    return Ended(pid);
}

template <class F>
bool Eventually(F ok, std::chrono::milliseconds limit = 10s) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(30ms))
        if (ok()) return true;
    return ok();
}

class OperateEndToEnd : public OnDisplayWithOrWithoutManager {
protected:
    void SetUpOnDisplay() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    void TearDown() override {
        for (pid_t p : helpers) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        for (pid_t p : pictures) {
            kill(p, SIGKILL);
            WaitEnded(p, 2s);
        }
        for (pid_t p : app.started) {
            kill(p, SIGTERM);
            app.WaitExit(p, 3000);
        }
        wm.reset();
    }

    // Drags `files` from the stand-in file manager onto the point (tx, ty) with real
    // pointer input; returns the action the source was told.
    std::string DragFiles(const std::vector<fs::path>& files, int tx, int ty) {
        const fs::path out = app.dir / "dragsource.out";
        std::vector<std::string> args = {GW_DRAGSOURCE, "1500", "100"};
        for (const auto& f : files) args.push_back(f.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return "not started";
        helpers.push_back(pid);
        WindowInfo source;
        if (!x.WaitForWindow("gw-dragsource", source)) return "no source window";
        std::this_thread::sleep_for(200ms);
        MouseTo(source.x + 60, source.y + 40);
        std::this_thread::sleep_for(100ms);
        Xdo({"mousedown", "1"});
        std::this_thread::sleep_for(200ms);
        Glide(source.x + 60, source.y + 40, tx, ty, 25);
        std::this_thread::sleep_for(100ms);
        MouseTo(tx + 2, ty + 2);  // the target answers each position; give it one more
        std::this_thread::sleep_for(400ms);
        Xdo({"mouseup", "1"});
        // The source stays to serve the data, as a file manager does; it ends with the test.
        std::string action;
        Eventually([&] {
            std::ifstream in(out);
            in >> action;
            return !action.empty();
        });
        return action.empty() ? "no answer" : action;
    }

    // Clicks a point of the operation screen, in its own (client) coordinates.
    void Click(int cx, int cy) {
        MouseTo(screen.x + cx, screen.y + cy);
        std::this_thread::sleep_for(80ms);
        Xdo({"click", "1"});
        std::this_thread::sleep_for(150ms);
    }
    void SelectRow(int row) { Click(8 + 40, 176 + 2 + 12 * row + 6); }
    void ClickActivate() { Click(240 + 92, 176 + 16); }
    void ClickTerminate() { Click(240 + 92, 240 + 16); }
    void ClickQuit() { Click(336 + 44, 304 + 16); }

    // The picture process answering to `windowName`, found through its hidden window.
    pid_t PictureProcess(const std::string& windowName) {
        os::WindowId hidden = 0;
        Eventually([&] { return (hidden = os::FindWindowByTitle(windowName)) != 0; });
        return hidden ? pid_t(Cardinal(x.dpy, hidden, "_NET_WM_PID", XA_CARDINAL)) : 0;
    }

    WindowInfo screen;
    std::vector<pid_t> pictures;
    std::vector<pid_t> helpers;
};

TEST_P(OperateEndToEnd, DroppedFilesOpenAndTheListActivatesAndClosesThem) {
    struct Picture {
        const char* name;
        int w, h;
    } const files[] = {{"one.jpg", 160, 120}, {"two words.jpg", 200, 150}, {"三 100%.jpg", 240, 180}};
    fs::create_directories(app.dir / "pictures");
    std::vector<fs::path> paths;
    for (const auto& f : files) {
        paths.push_back(app.dir / "pictures" / f.name);
        WriteBytes(paths.back(), JpegBytes(f.w, f.h));
    }

    const pid_t launcher = app.Start({});
    ASSERT_TRUE(x.WaitForWindow("操作画面", screen));
    // The outer size, the window manager's frame included, and no maximise button.
    struct Outer {
        int x, y, w, h;
        bool operator==(const Outer&) const = default;
    } outer{};
    const bool placed = Eventually([&] {
        x.WaitForWindow("操作画面", screen, 1000);
        std::vector<unsigned long> ext(4, 0);  // left, right, top, bottom
        if (GetParam()) ext = PropertyItems(x.dpy, screen.id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (ext.size() != 4) return false;
        outer = {screen.x - int(ext[0]), screen.y - int(ext[2]), screen.width + int(ext[0] + ext[1]),
                 screen.height + int(ext[2] + ext[3])};
        return outer == Outer{106, 515, 451, 385};
    }, 5s);
    EXPECT_TRUE(placed) << outer.x << ", " << outer.y << " " << outer.w << " × " << outer.h;
    if (GetParam()) {
        const Atom maximise = XInternAtom(x.dpy, "_NET_WM_ACTION_MAXIMIZE_HORZ", False);
        const Atom minimise = XInternAtom(x.dpy, "_NET_WM_ACTION_MINIMIZE", False);
        const auto allowed = PropertyItems(x.dpy, screen.id, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM);
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), maximise), 0) << "a maximise button";
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), minimise), 1) << "no minimise button";
    }

    const pid_t surplus = app.Start({});
    EXPECT_EQ(app.WaitExit(surplus, 5000), 0) << "a second start without arguments ends at once";

    // Onto the list, with real pointer input through XDND.
    EXPECT_EQ(DragFiles(paths, screen.x + 8 + 100, screen.y + 176 + 80), "copy") << "never a move";

    const std::string exe = fs::canonical(app.dir / "Glasswing").string();
    WindowInfo shown[3];
    for (int i = 0; i < 3; ++i) {
        const std::string windowName = "Glasswing_" + std::to_string(i + 1);
        const pid_t pid = PictureProcess(windowName);
        ASSERT_GT(pid, 0) << "no picture process answers to " << windowName;
        pictures.push_back(pid);
        EXPECT_EQ(CommandLine(pid), (std::vector<std::string>{exe, paths[i].string(), windowName}));
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::canonical(app.dir));
        ASSERT_TRUE(x.WaitForWindow(files[i].name, shown[i])) << files[i].name;
        EXPECT_EQ(shown[i].width, files[i].w);
        EXPECT_EQ(shown[i].height, files[i].h);
    }

    // Activate the first, then the second: each comes to the front, past the window
    // manager's focus-stealing prevention.
    auto activated = [&](Window w) {
        return Eventually([&] {
            if (GetParam()) return Cardinal(x.dpy, DefaultRootWindow(x.dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW) == w;
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(x.dpy, &focus, &revert);
            return focus == w;
        }, 5s);
    };
    SelectRow(0);
    ClickActivate();
    EXPECT_TRUE(activated(shown[0].id)) << "the first picture is not the active window";
    SelectRow(1);
    ClickActivate();
    EXPECT_TRUE(activated(shown[1].id)) << "the second picture is not the active window";
    int pw = 0, ph = 0;
    const auto expected = DecodedPixels(paths[1].string(), pw, ph);
    EXPECT_TRUE(Eventually([&] {
        x.WaitForWindow(files[1].name, shown[1], 1000);
        return x.Grab(shown[1].x, shown[1].y, pw, ph) == expected;
    }, 5s)) << "the second picture is not in front";
    EXPECT_FALSE(Ended(pictures[1])) << "activating does not close";

    // Terminate it: its process ends.
    SelectRow(1);
    ClickTerminate();
    EXPECT_TRUE(WaitEnded(pictures[1], 10s)) << "the second picture process still runs";
    EXPECT_FALSE(Ended(pictures[0]));
    EXPECT_FALSE(Ended(pictures[2]));

    // The third ends by itself; activating its entry (now the second) says so.
    kill(pictures[2], SIGTERM);
    ASSERT_TRUE(WaitEnded(pictures[2], 10s));
    SelectRow(1);
    ClickActivate();
    WindowInfo box;
    ASSERT_TRUE(x.WaitForWindow("Glasswing", box)) << "no message box";
    MouseTo(box.x + box.width / 2, box.y + 10);
    Xdo({"click", "1"});
    Xdo({"key", "Return"});
    EXPECT_TRUE(Eventually([&] {
        for (const auto& t : x.MappedTitles())
            if (t == "Glasswing") return false;
        return true;
    }, 5s)) << "the box did not close";

    // "アプリの終了": the remaining picture and the launcher end.
    ClickQuit();
    EXPECT_TRUE(WaitEnded(pictures[0], 10s)) << "the first picture process still runs";
    EXPECT_EQ(app.WaitExit(launcher, 10000), 0);
    EXPECT_FALSE(fs::exists(app.dir / "log" / "Glasswing.log")) << "no failure was logged";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, OperateEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
