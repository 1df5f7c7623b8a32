#include <X11/Xatom.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/os/ControlChannel.h"
#include "platform/os/ControlProtocol.h"
#include "platform/os/XSupport.h"

namespace os {

using namespace x11;

struct THiddenWindow::Impl {
    DisplayPtr owned;
    Display* display = nullptr;  // owned, or the toolkit's
    Window window = 0;
    Atom protocolAtom = 0;
    std::string title;
    // Cleared by the destructor: a callback may end the owner (the key that closes a
    // picture), and then nothing of this object may be touched any more.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Anyone on the display can send us a ClientMessage; take only well-formed
    // requests of our protocol addressed to this very window.
    bool IsRequest(const XEvent& ev) const {
        if (ev.type != ClientMessage) return false;
        const XClientMessageEvent& m = ev.xclient;
        return m.window == window && m.message_type == protocolAtom && m.format == 32;
    }

    void Acknowledge(const XClientMessageEvent& request) {
        const Window replyTo = static_cast<Window>(request.data.l[2]);
        if (!replyTo) return;
        XEvent ev = ClientMessage32(replyTo, protocolAtom);
        ev.xclient.data.l[0] = protocol::KeyDownDone;
        ev.xclient.data.l[1] = request.data.l[1];
        ev.xclient.data.l[2] = static_cast<long>(window);
        ev.xclient.data.l[3] = request.data.l[3];
        // The sender may have given up and gone; that must not end this process.
        ErrorTrap trap(display);
        XSendEvent(display, replyTo, False, NoEventMask, &ev);
        trap.Check();
    }

    // The server's time now, read from the notice of a change to a property of our own
    // window, on `d`, a connection that is not the toolkit's: the toolkit reads every
    // event of its own. A window manager's focus-stealing prevention weighs an activation
    // by its time, and CurrentTime tells it nothing.
    Time ServerTime(Display* d) {
        const Atom stamp = Intern(d, "_GLASSWING_TIMESTAMP");
        XSelectInput(d, window, PropertyChangeMask);
        XChangeProperty(d, window, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
        struct Match {
            Window window;
            Atom atom;
        } match{window, stamp};
        XEvent ev;
        XIfEvent(
            d, &ev,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                const auto* m = reinterpret_cast<const Match*>(arg);
                return e->type == PropertyNotify && e->xproperty.window == m->window &&
                       e->xproperty.atom == m->atom;
            },
            reinterpret_cast<XPointer>(&match));
        return ev.xproperty.time;
    }

    static bool WindowManagerActivates(Display* d) {
        const Atom check = Intern(d, "_NET_SUPPORTING_WM_CHECK");
        ErrorTrap trap(d);
        auto wm = ReadCardinal(d, DefaultRootWindow(d), check, XA_WINDOW);
        // A stale property of a window manager that has gone does not point back at itself.
        return wm && ReadCardinal(d, *wm, check, XA_WINDOW) == wm;
    }

    // One event of either connection; true when it was a request to us.
    bool Dispatch(THiddenWindow& owner, const XEvent& ev) {
        if (!IsRequest(ev)) return false;
        const std::shared_ptr<bool> stillAlive = alive;
        const XClientMessageEvent& m = ev.xclient;
        if (m.data.l[0] == protocol::Activate) {
            if (auto cb = owner.onActivate) cb();
        } else if (m.data.l[0] == protocol::KeyDown && m.data.l[1] >= 0 && m.data.l[1] <= 0xFFFF) {
            const auto key = static_cast<std::uint16_t>(m.data.l[1]);
            // If the callback ends this object, its window goes (with the connection we
            // own, or destroyed by hand on the toolkit's), which the sender takes as
            // "handled".
            try {
                if (auto cb = owner.onKeyDown) cb(key);
            } catch (...) {
                if (*stillAlive) Acknowledge(m);
                throw;
            }
            if (*stillAlive) Acknowledge(m);
        }
        return true;
    }
};

THiddenWindow::THiddenWindow(const std::string& title, void* toolkitDisplay) : impl_(std::make_unique<Impl>()) {
    if (toolkitDisplay) {
        impl_->display = static_cast<Display*>(toolkitDisplay);
    } else {
        impl_->owned = TakeCheckedDisplay();
        if (!impl_->owned) impl_->owned = OpenDisplay();
        impl_->display = impl_->owned.get();
    }
    Display* d = impl_->display;
    impl_->protocolAtom = Intern(d, protocol::kAtomName);
    // Input-only and override-redirect: nothing to draw, and no window manager would
    // manage it even if it were ever mapped. It never is.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    impl_->window = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent,
                                  InputOnly, CopyFromParent, CWOverrideRedirect, &attrs);
    const long version = protocol::kProtocolVersion;
    XChangeProperty(d, impl_->window, impl_->protocolAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    const long pid = ::getpid();
    XChangeProperty(d, impl_->window, Intern(d, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!title.empty()) SetTitle(title);
    XSync(d, False);
}

THiddenWindow::~THiddenWindow() {
    *impl_->alive = false;
    // On the toolkit's connection, which stays, the window would outlive us and still be
    // found by its title.
    if (!impl_->owned) {
        ErrorTrap trap(impl_->display);
        XDestroyWindow(impl_->display, impl_->window);
        trap.Check();
    }
}

void THiddenWindow::SetTitle(const std::string& title) {
    impl_->title = title;
    WriteTitle(impl_->display, impl_->window, title);
    // Findable by the time this returns.
    XSync(impl_->display, False);
}

const std::string& THiddenWindow::Title() const { return impl_->title; }
WindowId THiddenWindow::Id() const { return impl_->window; }
int THiddenWindow::ConnectionFd() const { return impl_->owned ? ConnectionNumber(impl_->owned.get()) : -1; }

void THiddenWindow::ProcessEvents() {
    if (!impl_->owned) return;
    const std::shared_ptr<bool> alive = impl_->alive;
    Display* d = impl_->display;
    // XPending also reads what has arrived; events that earlier calls pulled into Xlib's
    // queue would otherwise wait there without the descriptor ever becoming readable.
    while (*alive && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        impl_->Dispatch(*this, ev);
    }
}

bool THiddenWindow::HandleToolkitEvent(const void* xcbEvent) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(xcbEvent);
    if (!generic || (generic->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* m = static_cast<const xcb_client_message_event_t*>(xcbEvent);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = m->window;
    ev.xclient.message_type = m->type;
    ev.xclient.format = m->format;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = static_cast<long>(m->data.data32[i]);
    return impl_->Dispatch(*this, ev);
}

void THiddenWindow::BringToFront(WindowId topLevel) {
    // A connection of its own for the moment: the server's time comes as an event, which
    // the toolkit's connection would hand to the toolkit, not to us.
    DisplayPtr own = OpenDisplay();
    Display* d = own.get();
    const Window root = DefaultRootWindow(d);
    const Time now = impl_->ServerTime(d);
    if (Impl::WindowManagerActivates(d)) {
        XEvent ev = ClientMessage32(topLevel, Intern(d, "_NET_ACTIVE_WINDOW"));
        // Source "pager": the request comes on behalf of the user acting in another
        // program, which focus-stealing prevention lets through.
        ev.xclient.data.l[0] = 2;
        ev.xclient.data.l[1] = static_cast<long>(now);
        ev.xclient.data.l[2] = 0;
        ErrorTrap trap(d);
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        trap.Check();
        return;
    }
    ErrorTrap trap(d);
    XRaiseWindow(d, topLevel);
    // Fails harmlessly (BadMatch) when the window is not viewable.
    XSetInputFocus(d, topLevel, RevertToParent, now);
    trap.Check();
}

}  // namespace os
