/*
 * Checks that os::TWindowPutter delivers strips of pixels to an X window unchanged, and that it
 * refuses windows which cannot show them. The caller sets a window, asks for a strip, fills it and
 * puts it, over and over. The first test paints a whole window this way, with and without an xcb
 * connection, and reads it back. The second tries unusable windows and then puts without one.
 */
#include "platform/os/ScreenPut.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "XvfbServer.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// unique_ptr does not call its deleter for a null pointer, so a display that failed to open needs
// no check here.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The xcb side of an Xlib connection, as the toolkit hands both out.
void* XcbOf(Display* d) {
    // Looked up at run time and only once, thanks to the static. The result is null when the
    // function cannot be found.
    static auto get = reinterpret_cast<void* (*)(Display*)>(
        dlsym(dlopen("libX11-xcb.so.1", RTLD_NOW | RTLD_GLOBAL), "XGetXCBConnection"));
    return get ? get(d) : nullptr;
}

Window MappedWindow(Display* d, int w, int h) {
    XSetWindowAttributes a{};
    // Keeps a window manager from placing or framing the window, so it stays at the size and
    // position asked for.
    a.override_redirect = True;
    a.background_pixel = 0;
    const Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    // Exposures have to be selected before mapping. Otherwise the first one would be lost and the
    // wait below would not end.
    XSelectInput(d, win, ExposureMask);
    XMapWindow(d, win);
    XEvent e;
    XWindowEvent(d, win, ExposureMask, &e);  // viewable from here on
    return win;
}

// Makes the colour depend on strip, row and column, so a strip that is overwritten too early or
// lands in the wrong place shows up. For strip 7, row 0 the upper part is 259, or 0x103, which
// runs past 24 bits; the comparison therefore masks both sides with 0xFFFFFF.
std::uint32_t Pattern(int strip, int x, int row) { return (std::uint32_t(strip * 37 + row) << 16) | std::uint32_t(x * 5 + strip); }

TEST(WindowPutter, ManyMoreStripsThanItHoldsArriveIntact) {
    REQUIRE_XVFB();
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    Display* d = display.get();
    constexpr int W = 300, H = 200, Rows = 5;  // 40 puts, each strip reused ten times
    for (bool withXcb : {true, false}) {
        SCOPED_TRACE(withXcb ? "round trips per strip" : "a sync per reuse");
        void* xcb = withXcb ? XcbOf(d) : nullptr;
        if (withXcb) {
            ASSERT_NE(xcb, nullptr);
        }
        const Window win = MappedWindow(d, W, H);
        {
            // The putter is destroyed at the end of this block, before the window is read back, so
            // its last puts must arrive even though it has gone.
            auto putter = os::TWindowPutter::Create(d, xcb);
            ASSERT_TRUE(putter);
            ASSERT_TRUE(putter->SetWindow(win));
            EXPECT_EQ(putter->Window(), win);
            ASSERT_GE(putter->RowsFor(W), Rows);
            for (int strip = 0; strip * Rows < H; ++strip) {
                // The strip is requested anew for each put, and its rows lie W pixels apart.
                std::uint32_t* px = putter->Strip(W);
                for (int row = 0; row < Rows; ++row)
                    for (int x = 0; x < W; ++x) px[row * W + x] = Pattern(strip, x, row);
                putter->Put(0, strip * Rows, W, Rows);
            }
        }
        XImage* image = XGetImage(d, win, 0, 0, W, H, AllPlanes, ZPixmap);
        ASSERT_TRUE(image);
        // Mismatches are counted so that a failure gives one number instead of up to 60,000
        // messages.
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if ((XGetPixel(image, x, y) & 0xFFFFFF) != (Pattern(y / Rows, x, y % Rows) & 0xFFFFFF)) ++wrong;
        XDestroyImage(image);
        EXPECT_EQ(wrong, 0);
        XDestroyWindow(d, win);
    }
}

TEST(WindowPutter, WindowsWithoutColourPixelsAreRefused) {
    REQUIRE_XVFB();
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    Display* d = display.get();
    auto putter = os::TWindowPutter::Create(d, nullptr);
    ASSERT_TRUE(putter);
    XSetWindowAttributes a{};
    const Window inputOnly =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, InputOnly, CopyFromParent, 0, &a);
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    const Window fine = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // A usable window is set first, so the loop can show that a refusal also clears the earlier
    // window.
    EXPECT_TRUE(putter->SetWindow(fine));
    for (Window refused : {inputOnly, gone, Window(0)}) {
        EXPECT_FALSE(putter->SetWindow(refused)) << refused;
        EXPECT_EQ(putter->Window(), 0u);  // and no put reaches the window set before
    }
    putter->Strip(10);
    putter->Put(0, 0, 10, 1);  // without a window: nothing sent, no error
    // X errors arrive later than the request that caused them. The sync brings one out here, while
    // the test is still running.
    XSync(d, False);
}

}  // namespace
