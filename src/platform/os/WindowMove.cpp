/*
 * Starts a window move by sending the window manager a request through the root window. Before
 * anything is sent, the root window's properties must show that a manager is alive and that it
 * lists this kind of request; otherwise the caller gets false and its pointer grab stays as it
 * was.
 */
#include "platform/os/WindowMove.h"

#include <X11/Xatom.h>

#include <memory>

#include "platform/os/XSupport.h"

namespace os {
namespace {

using namespace x11;

struct XFreeDeleter {
    void operator()(unsigned char* p) const { XFree(p); }
};

bool RootListsAtom(Display* d, Atom list, Atom wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_ATOM, &type, &format, &count,
                           &remaining, &raw) != Success)
        return false;
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (type != XA_ATOM || format != 32) return false;
    const auto* atoms = reinterpret_cast<const unsigned long*>(raw);  // Xlib hands 32-bit items as longs
    for (unsigned long i = 0; i < count; ++i)
        if (atoms[i] == wanted) return true;
    return false;
}

bool ManagerMoves(Display* d, Atom moveResize) {
    const Atom check = Intern(d, "_NET_SUPPORTING_WM_CHECK");
    // The window named by the root property may no longer exist, and reading from it would then
    // raise an X error.
    ErrorTrap trap(d);
    auto wm = ReadCardinal(d, DefaultRootWindow(d), check, XA_WINDOW);
    // A stale property of a window manager that has gone does not point back at itself.
    if (!wm || ReadCardinal(d, *wm, check, XA_WINDOW) != wm) return false;
    return RootListsAtom(d, Intern(d, "_NET_SUPPORTED"), moveResize);
}

}  // namespace

bool StartWindowManagerMove(void* display, WindowId window, int rootX, int rootY, int button) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return false;
    const Atom moveResize = Intern(d, "_NET_WM_MOVERESIZE");
    if (!ManagerMoves(d, moveResize)) return false;

    XEvent ev = ClientMessage32(window, moveResize);
    ev.xclient.data.l[0] = rootX;
    ev.xclient.data.l[1] = rootY;
    ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    ev.xclient.data.l[3] = button;
    ev.xclient.data.l[4] = 1;  // source: a normal application
    ErrorTrap trap(d);
    // The grab must go before the message is sent: while this client holds the pointer, the
    // manager's own grab would fail. The server handles requests of one connection in order.
    XUngrabPointer(d, CurrentTime);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    // Waits for the server; true means both requests raised no error, not that the manager has
    // begun the move.
    return trap.Check() == 0;
}

}  // namespace os
