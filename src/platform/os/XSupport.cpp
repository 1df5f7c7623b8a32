#include "platform/os/XSupport.h"

#include <X11/Xatom.h>

#include "platform/core/Exception.h"

namespace os::x11 {
namespace {

ErrorTrap* innermost = nullptr;
DisplayPtr checked;

struct XFreeDeleter {
    void operator()(unsigned char* p) const { XFree(p); }
};

// Reads a whole property of format 8 as bytes; nothing when absent, of another type or
// the window is gone.
std::optional<std::string> ReadText(Display* d, Window w, Atom property, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    // The length is in 32-bit units; a title never comes near this.
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &format,
                           &count, &remaining, &raw) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (actualType != type || format != 8) return std::nullopt;
    return std::string(reinterpret_cast<char*>(raw), count);
}

}  // namespace

DisplayPtr OpenDisplay() {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) throw Exception("Cannot connect to the X display \"" + std::string(XDisplayName(nullptr)) + "\"");
    return d;
}

void KeepCheckedDisplay(Display* display) { checked.reset(display); }

DisplayPtr TakeCheckedDisplay() { return std::move(checked); }

Display* CheckedDisplay() { return checked.get(); }

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost) {
    // Errors of requests sent before the trap belong to whoever sent them.
    XSync(display_, False);
    innermost = this;
    previous_ = XSetErrorHandler(&ErrorTrap::Handle);
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    innermost = outer_;
    XSetErrorHandler(previous_);
}

int ErrorTrap::Check() {
    XSync(display_, False);
    int e = error_;
    error_ = 0;
    return e;
}

int ErrorTrap::Handle(Display* display, XErrorEvent* event) {
    for (ErrorTrap* t = innermost; t; t = t->outer_) {
        if (t->display_ == display) {
            if (!t->error_) t->error_ = event->error_code;
            return 0;
        }
    }
    // Some other connection's error: let the handler that was there before decide.
    ErrorTrap* outermost = innermost;
    while (outermost->outer_) outermost = outermost->outer_;
    return outermost->previous_ ? outermost->previous_(display, event) : 0;
}

Atom Intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

XEvent ClientMessage32(Window window, Atom type) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    return ev;
}

std::optional<std::string> ReadTitle(Display* display, Window window) {
    if (auto t = ReadText(display, window, Intern(display, "_NET_WM_NAME"),
                          Intern(display, "UTF8_STRING")))
        return t;
    return ReadText(display, window, XA_WM_NAME, XA_STRING);
}

void WriteTitle(Display* display, Window window, const std::string& title) {
    auto bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int n = static_cast<int>(title.size());
    // WM_NAME is Latin-1 by definition; our titles are ASCII, and readers that know
    // better take _NET_WM_NAME.
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes, n);
    XChangeProperty(display, window, Intern(display, "_NET_WM_NAME"),
                    Intern(display, "UTF8_STRING"), 8, PropModeReplace, bytes, n);
}

std::optional<unsigned long> ReadCardinal(Display* display, Window window, Atom property,
                                          Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                           &format, &count, &remaining, &raw) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (actualType != type || format != 32 || count < 1) return std::nullopt;
    // Xlib hands 32-bit items over as longs.
    return *reinterpret_cast<unsigned long*>(raw);
}

}  // namespace os::x11
