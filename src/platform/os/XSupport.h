#pragma once
// Xlib helpers for this folder only. Xlib's headers define macros (None, Bool, Status,
// KeyPress...) that clash with Qt and the rest of the program, so no public header here
// includes them.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

namespace os::x11 {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own to $DISPLAY; raises Exception when there is none.
DisplayPtr OpenDisplay();

// The connection XDisplayProblem opened, handed over once (later calls: none), so the
// hidden control window needs no connection set-up of its own on the way to the first
// paint. Main thread only.
void KeepCheckedDisplay(Display* display);
DisplayPtr TakeCheckedDisplay();
// The kept connection while it is still kept (nullptr after the hand-over).
Display* CheckedDisplay();

// While alive, X protocol errors on `display` are recorded here instead of reaching
// Xlib's default handler, which ends the process: another program's window may vanish
// at any moment between our requests. Use on one thread at a time; traps nest.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far and returns the
    // first error code it reported since the previous call (0: none).
    int Check();

private:
    static int Handle(Display* display, XErrorEvent* event);
    Display* display_;
    XErrorHandler previous_;
    ErrorTrap* outer_;
    int error_ = 0;
};

Atom Intern(Display* display, const char* name);

// A client message of 32-bit items about `window`, with the items still to be filled in.
XEvent ClientMessage32(Window window, Atom type);

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME; nothing when the
// window has neither or is gone. Call under an ErrorTrap.
std::optional<std::string> ReadTitle(Display* display, Window window);
// Sets both WM_NAME and _NET_WM_NAME to `title` (UTF-8 bytes).
void WriteTitle(Display* display, Window window, const std::string& title);

// The first 32-bit item of a property of the given type; nothing when absent or gone.
std::optional<unsigned long> ReadCardinal(Display* display, Window window, Atom property,
                                          Atom type);

}  // namespace os::x11
