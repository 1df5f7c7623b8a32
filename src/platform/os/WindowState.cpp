/*
 * Changes how a top-level window is shown by way of properties and messages that window managers
 * and compositors understand. The two setters work under an ErrorTrap and drop its result, so a
 * window that vanishes meanwhile is ignored.
 */
#include "platform/os/WindowState.h"

#include <X11/Xatom.h>

#include <string>

#include "platform/os/XSupport.h"

namespace os {
namespace {

using namespace x11;

bool ManagerRuns(Display* d) {
    const Atom check = Intern(d, "_NET_SUPPORTING_WM_CHECK");
    ErrorTrap trap(d);
    auto wm = ReadCardinal(d, DefaultRootWindow(d), check, XA_WINDOW);
    // A stale property of a window manager that has gone does not point back at itself.
    return wm && ReadCardinal(d, *wm, check, XA_WINDOW) == wm;
}

}  // namespace

bool CompositorRunning(void* display) {
    auto* d = static_cast<Display*>(display);
    if (!d) return false;
    // Each screen has its own selection: for screen 0 the name is _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, Intern(d, name.c_str())) != 0;
}

void KeepAbove(void* display, WindowId window, bool above) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return;
    const Atom state = Intern(d, "_NET_WM_STATE");
    const Atom aboveAtom = Intern(d, "_NET_WM_STATE_ABOVE");
    ErrorTrap trap(d);
    // A running manager maintains the state property of mapped windows itself, so it is asked by
    // message; only without one is the property written directly.
    if (ManagerRuns(d)) {
        XEvent ev = ClientMessage32(window, state);
        ev.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
        ev.xclient.data.l[1] = long(aboveAtom);
        ev.xclient.data.l[2] = 0;
        ev.xclient.data.l[3] = 1;  // source: a normal application
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        if (above) {
            // Xlib takes 32-bit property items as longs, so the value must be a long even where
            // that is 64 bits wide.
            const unsigned long value = aboveAtom;
            XChangeProperty(d, window, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
            XRaiseWindow(d, window);
        } else {
            XDeleteProperty(d, window, state);
        }
    }
    trap.Check();
}

void SetWindowOpacity(void* display, WindowId window, int percent) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return;
    const Atom opacity = Intern(d, "_NET_WM_WINDOW_OPACITY");
    ErrorTrap trap(d);
    if (percent >= 100) {
        XDeleteProperty(d, window, opacity);
    } else {
        // Scales percent to the full 32-bit range, with values below 1 raised to 1. The product is
        // computed in 64 bits, as it would overflow 32: 50 gives 4294967295 * 50 / 100 =
        // 2147483647.
        const unsigned long value =
            static_cast<unsigned long>(0xFFFFFFFFull * static_cast<unsigned>(percent < 1 ? 1 : percent) / 100);
        XChangeProperty(d, window, opacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    trap.Check();
}

}  // namespace os
