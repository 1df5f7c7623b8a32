#pragma once
// End-to-end helpers: the real executable in a private application directory under Xvfb,
// looked at through Xlib.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "unit/os/XvfbServer.h"

struct _XDisplay;

struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool framed = false;  // has a window-manager frame or decorations of its own
    std::string title;
};

class AppRun {
public:
    AppRun();  // lays out a fresh application directory (executable, conf, db, log)
    ~AppRun();
    pid_t Start(const std::vector<std::string>& args);  // a child of ours
    // As above, with changes to the environment ("NAME=value" sets, a bare "NAME" removes)
    // and stderr (stdout) written to `stderrFile` (`stdoutFile`) when one is given.
    pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::filesystem::path& stderrFile = {}, const std::filesystem::path& stdoutFile = {});
    // Exit status, or -1 when still running after `ms`.
    int WaitExit(pid_t pid, int ms);
    std::filesystem::path dir;
    std::filesystem::path executable;  // what Start runs: the copy in dir unless changed
    std::vector<pid_t> started;
};

class XView {
public:
    XView();
    ~XView();
    _XDisplay* dpy = nullptr;
    // A mapped top-level window titled `title`, waited for up to `ms`.
    bool WaitForWindow(const std::string& title, WindowInfo& out, int ms = 10000);
    std::vector<std::string> MappedTitles();
    std::vector<WindowInfo> MappedWindows();
    // Root-window pixels as 0x00RRGGBB.
    std::vector<std::uint32_t> Grab(int x, int y, int w, int h);
};

// The picture as our decoder sees it, 0x00RRGGBB per pixel.
std::vector<std::uint32_t> DecodedPixels(const std::string& path, int& w, int& h);
void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
std::string FileText(const std::filesystem::path& p);  // "" when it cannot be read
std::vector<std::uint8_t> JpegBytes(int w, int h);
// An RGBA PNG whose alpha runs from clear at the left to opaque at the right.
std::vector<std::uint8_t> AlphaPngBytes(int w, int h);

// How many connections to the server the process `pid` holds, as X-Resource knows them;
// -1 when it cannot be asked.
int XClientsOf(pid_t pid);
// Runs a program (looked up in PATH) to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});
bool Xdo(std::vector<std::string> args);
// Without --sync: it waits for the pointer to move, which never comes when it is there already.
bool MouseTo(int x, int y);
// Moves the mouse in small steps, as a hand does, so that every step is its own event.
void Glide(int x0, int y0, int x1, int y1, int steps = 10);
// Moves there, then clicks `button` (1 left, 3 right).
void Click(int x, int y, int button = 1);
// Polls until `ok` holds; false when `limit` passes first.
bool Settle(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Viewable top-level windows titled `title` (a manager puts them one level down, in a
// frame), with their screen geometry.
std::vector<WindowInfo> WindowsTitled(_XDisplay* dpy, const std::string& title);
// The 32-bit items of a window property of `type` (Xlib hands them over as longs).
std::vector<unsigned long> PropertyItems(_XDisplay* dpy, unsigned long window, const char* property,
                                         unsigned long type);

// A light real window manager on the test display, for the length of one test.
class Openbox {
public:
    explicit Openbox(const std::filesystem::path& home);
    ~Openbox();
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;
    // True once the manager maps a window of ours. It announces itself on the root window
    // before it serves map requests, and drops the requests made in between; so ask again
    // until one is served.
    bool WaitReady(_XDisplay* dpy, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

// A test of the real program on this process's Xvfb: a fresh application directory, an
// Xlib view of the screen and, when WithWindowManager() says so, openbox. Fixtures put
// their own preparation in SetUpOnDisplay(), which runs only once all that stands.
class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_XVFB();
        setenv("DISPLAY", XvfbServer::Shared().Display().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        ASSERT_NE(x.dpy, nullptr);
        if (WithWindowManager()) {
            wm = std::make_unique<Openbox>(app.dir / "wm-home");
            ASSERT_TRUE(wm->Started()) << "openbox could not be started";
            ASSERT_TRUE(wm->WaitReady(x.dpy)) << "openbox did not come up";
        }
        SetUpOnDisplay();
    }
    virtual bool WithWindowManager() const { return false; }
    virtual void SetUpOnDisplay() {}

    AppRun app;
    XView x;
    std::unique_ptr<Openbox> wm;
};

// The same tests without a window manager (false) and under openbox (true).
class OnDisplayWithOrWithoutManager : public OnDisplay, public ::testing::WithParamInterface<bool> {
protected:
    bool WithWindowManager() const override { return GetParam(); }
};
