#include <X11/Xatom.h>
#include <unistd.h>

#include "platform/os/ControlChannel.h"
#include "platform/os/ControlProtocol.h"
#include "platform/os/XSupport.h"

namespace os {

using namespace x11;

struct THiddenWindow::Impl {
    DisplayPtr display;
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
        ErrorTrap trap(display.get());
        XSendEvent(display.get(), replyTo, False, NoEventMask, &ev);
        trap.Check();
    }

    // The server's time now, read from the notice of a change to a property of our own
    // window. A window manager's focus-stealing prevention weighs an activation by its
    // time, and CurrentTime tells it nothing.
    Time ServerTime() {
        Display* d = display.get();
        const Atom stamp = Intern(d, "_GLASSWING_TIMESTAMP");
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

    bool WindowManagerActivates() {
        Display* d = display.get();
        const Atom check = Intern(d, "_NET_SUPPORTING_WM_CHECK");
        ErrorTrap trap(d);
        auto wm = ReadCardinal(d, DefaultRootWindow(d), check, XA_WINDOW);
        // A stale property of a window manager that has gone does not point back at itself.
        return wm && ReadCardinal(d, *wm, check, XA_WINDOW) == wm;
    }
};

THiddenWindow::THiddenWindow(const std::string& title) : impl_(std::make_unique<Impl>()) {
    impl_->display = TakeCheckedDisplay();
    if (!impl_->display) impl_->display = OpenDisplay();
    Display* d = impl_->display.get();
    impl_->protocolAtom = Intern(d, protocol::kAtomName);
    // Input-only and override-redirect: nothing to draw, and no window manager would
    // manage it even if it were ever mapped. It never is.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    impl_->window = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent,
                                  InputOnly, CopyFromParent, CWOverrideRedirect, &attrs);
    // For ServerTime; the notices of our own title changes are simply skipped.
    XSelectInput(d, impl_->window, PropertyChangeMask);
    const long version = protocol::kProtocolVersion;
    XChangeProperty(d, impl_->window, impl_->protocolAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    const long pid = ::getpid();
    XChangeProperty(d, impl_->window, Intern(d, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!title.empty()) SetTitle(title);
    XSync(d, False);
}

THiddenWindow::~THiddenWindow() { *impl_->alive = false; }

void THiddenWindow::SetTitle(const std::string& title) {
    impl_->title = title;
    WriteTitle(impl_->display.get(), impl_->window, title);
    // Findable by the time this returns.
    XSync(impl_->display.get(), False);
}

const std::string& THiddenWindow::Title() const { return impl_->title; }
WindowId THiddenWindow::Id() const { return impl_->window; }
int THiddenWindow::ConnectionFd() const { return ConnectionNumber(impl_->display.get()); }

void THiddenWindow::ProcessEvents() {
    const std::shared_ptr<bool> alive = impl_->alive;
    Display* d = impl_->display.get();
    // XPending also reads what has arrived; events that earlier calls pulled into Xlib's
    // queue would otherwise wait there without the descriptor ever becoming readable.
    while (*alive && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (!impl_->IsRequest(ev)) continue;
        const XClientMessageEvent& m = ev.xclient;
        if (m.data.l[0] == protocol::Activate) {
            if (auto cb = onActivate) cb();
        } else if (m.data.l[0] == protocol::KeyDown && m.data.l[1] >= 0 && m.data.l[1] <= 0xFFFF) {
            const auto key = static_cast<std::uint16_t>(m.data.l[1]);
            // If the callback ends this object, closing its connection destroys the
            // window, which the sender takes as "handled".
            try {
                if (auto cb = onKeyDown) cb(key);
            } catch (...) {
                if (*alive) impl_->Acknowledge(m);
                throw;
            }
            if (*alive) impl_->Acknowledge(m);
        }
    }
}

void THiddenWindow::BringToFront(WindowId topLevel) {
    Display* d = impl_->display.get();
    const Window root = DefaultRootWindow(d);
    const Time now = impl_->ServerTime();
    if (impl_->WindowManagerActivates()) {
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
