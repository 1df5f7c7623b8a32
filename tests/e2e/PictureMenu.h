#pragma once
// A picture process under real X input and the menu of a right click on it: where its
// controls are, and how a test opens it, answers its boxes and sees it go.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "E2E.h"

// Places in menu coordinates (the main panel at the menu's origin; the sub-menu panel
// 184 pixels to the right, shown once an arrow has been right-clicked).
struct Spot {
    int x, y;
};
namespace menuspot {
constexpr Spot Save{8 + 24, 46 + 20};
constexpr Spot MenuClose{64 + 24, 47 + 20};
constexpr Spot Expand{120 + 24, 47 + 20};
constexpr Spot FormClose{8 + 24, 97 + 20};
constexpr Spot Reduce{120 + 24, 97 + 20};
constexpr Spot MiniSize{8 + 24, 150 + 20};
constexpr Spot CustomShow{64 + 24, 150 + 20};
constexpr Spot SaveShowInfo{120 + 24, 150 + 20};
constexpr Spot ScreenSize{184 + 8 + 24, 47 + 20};
constexpr Spot OrgSize{184 + 8 + 24, 97 + 20};
constexpr Spot LayoutSwitch{5 + 84, 209 + 16};
// The arrows' visible parts: the later label lies over the earlier one.
constexpr Spot UpArrow{88, 96};
constexpr Spot LeftRightArrow{88, 112};
constexpr Spot DownArrow{88, 134};
}  // namespace menuspot

class PictureWithMenu : public OnDisplayWithOrWithoutManager {
protected:
    static constexpr const char* AppTitle = "Glasswing";
    static constexpr int MenuHeight = 250;

    // Starts a picture process on `path` and waits for its window, titled `title`.
    void OpenPicture(const std::string& path, const std::string& title) {
        title_ = title;
        pid = app.Start({path});
        ASSERT_TRUE(x.WaitForWindow(title, window)) << "no window " << title;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void TearDown() override {
        for (pid_t p : std::vector<pid_t>(app.started)) {
            kill(p, SIGTERM);
            app.WaitExit(p, 3000);
        }
        wm.reset();
    }

    // The open menu: the window of ours that is 250 pixels high.
    bool FindMenu(WindowInfo& menu) {
        return Settle([&] {
            for (const WindowInfo& w : WindowsTitled(x.dpy, AppTitle))
                if (w.height == MenuHeight) return menu = w, true;
            return false;
        });
    }
    bool MenuGone() {
        return Settle([&] {
            for (const WindowInfo& w : WindowsTitled(x.dpy, AppTitle))
                if (w.height == MenuHeight) return false;
            return true;
        });
    }
    // Answers the message box that comes up (Return: its default button, OK or Yes).
    bool AnswerBox() {
        const bool shown = Settle([&] {
            for (const WindowInfo& w : WindowsTitled(x.dpy, AppTitle))
                if (w.height != MenuHeight && w.width > 100 && w.height > 40) return true;
            return false;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Xdo({"key", "Return"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return shown;
    }
    // A right click at window point (dx, dy).
    bool OpenMenu(WindowInfo& menu, int dx = 100, int dy = 80) {
        Click(window.x + dx, window.y + dy, 3);
        return FindMenu(menu);
    }
    void Press(const WindowInfo& menu, Spot s) { Click(menu.x + s.x, menu.y + s.y); }
    bool Refresh() { return x.WaitForWindow(title_, window, 1000); }

    WindowInfo window;
    pid_t pid = 0;

private:
    std::string title_;
};
