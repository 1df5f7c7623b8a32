/*
 * Sends control requests to another process's window over X11: it finds the window by title, asks
 * it to activate, or hands it a key and waits. Each call opens its own connection. A Peer first
 * checks that the window exists and carries the protocol property, then requests go out as client
 * messages. SendKeyDown also makes a reply window and reads events until the answer, the target's
 * destruction or the deadline.
 */
#include "platform/os/ControlChannel.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/os/ControlProtocol.h"
#include "platform/os/XSupport.h"

namespace os {
namespace {

using namespace x11;
using Clock = std::chrono::steady_clock;

std::string Hex(WindowId w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", w);
    return buf;
}

[[noreturn]] void FailGone(WindowId w) {
    throw EWindowGone("The window " + Hex(w) + " no longer exists");
}

struct Children {
    std::vector<Window> list;  // top of the stack first
};

Children QueryChildren(Display* d, Window parent) {
    Window root = 0, par = 0, *kids = nullptr;
    unsigned int n = 0;
    Children out;
    if (!XQueryTree(d, parent, &root, &par, &kids, &n)) return out;
    // XQueryTree lists children from bottom to top, so they are copied in reverse.
    for (unsigned int i = n; i > 0; --i) out.list.push_back(kids[i - 1]);
    if (kids) XFree(kids);
    return out;
}

bool SpeaksOurProtocol(Display* d, Window w, Atom protocolAtom) {
    auto v = ReadCardinal(d, w, protocolAtom, XA_CARDINAL);
    return v && static_cast<long>(*v) == protocol::kProtocolVersion;
}

// Opens a connection and checks that `window` still exists and takes our requests.
struct Peer {
    DisplayPtr display;
    Atom protocolAtom = 0;

    explicit Peer(WindowId window) : display(OpenDisplay()) {
        protocolAtom = Intern(display.get(), protocol::kAtomName);
        ErrorTrap trap(display.get());
        XWindowAttributes attrs;
        // Xlib's default error handler ends the process, so the lookup runs under a trap; a zero
        // status or a trapped error both mean the window is gone.
        if (!XGetWindowAttributes(display.get(), window, &attrs) || trap.Check()) FailGone(window);
        if (!SpeaksOurProtocol(display.get(), window, protocolAtom))
            throw Exception("The window " + Hex(window) + " does not take control requests");
    }

    XEvent Message(WindowId window, long code) const {
        XEvent ev = ClientMessage32(window, protocolAtom);
        ev.xclient.data.l[0] = code;
        return ev;
    }

    // Event mask 0: only the client that created `window` receives it.
    void Send(WindowId window, XEvent& ev) const {
        // The window may vanish between the constructor's check and this send, hence a trap of its
        // own.
        ErrorTrap trap(display.get());
        XSendEvent(display.get(), window, False, NoEventMask, &ev);
        if (trap.Check()) FailGone(window);
    }
};

// Format-32 items travel as 32 bits; Xlib widens them to long with sign extension.
unsigned long Item32(long item) { return static_cast<unsigned long>(item) & 0xFFFFFFFFul; }

// Window and serial are compared as 32 bits. On a 64-bit system serial 0x9C400001 arrives as
// 0xFFFFFFFF9C400001 and would not match without Item32.
bool IsAnswer(const XEvent& ev, Window replyWindow, Atom protocolAtom, WindowId target,
              unsigned long serial) {
    if (ev.type != ClientMessage) return false;
    const XClientMessageEvent& m = ev.xclient;
    return m.window == replyWindow && m.message_type == protocolAtom && m.format == 32 &&
           m.data.l[0] == protocol::KeyDownDone && Item32(m.data.l[2]) == target &&
           Item32(m.data.l[3]) == serial;
}

// Each request has a reply window of its own already; the serial also tells a late
// answer to an earlier, timed-out request apart should a window id ever be reused.
unsigned long NextSerial() {
    static std::atomic<std::uint32_t> counter{0};
    // The low 16 bits of the process id fill the upper half and the counter the lower: process
    // 4660 (0x1234) starts with 0x12340001. After 65535 requests the counter reaches into the
    // upper half.
    return (static_cast<std::uint32_t>(::getpid()) << 16) ^ ++counter;
}

}  // namespace

WindowId FindWindowByTitle(const std::string& title) {
    DisplayPtr dp = OpenDisplay();
    Display* d = dp.get();
    const Atom protocolAtom = Intern(d, protocol::kAtomName);
    ErrorTrap trap(d);  // windows may vanish while we look

    std::vector<Window> order = QueryChildren(d, DefaultRootWindow(d)).list;
    // Fixed before the list grows, so the loop goes just one level down, and all top-level windows
    // are tried before any child.
    const size_t topLevels = order.size();
    for (size_t i = 0; i < topLevels; ++i)
        for (Window w : QueryChildren(d, order[i]).list) order.push_back(w);

    WindowId stranger = 0;
    for (Window w : order) {
        auto t = ReadTitle(d, w);
        if (!t || *t != title) continue;
        if (SpeaksOurProtocol(d, w, protocolAtom)) return w;
        // Only the first stranger is kept, and the search goes on, since a window of our protocol
        // further down still wins.
        if (!stranger) stranger = w;
    }
    return stranger;
}

void ActivateWindow(WindowId window) {
    Peer peer(window);
    XEvent ev = peer.Message(window, protocol::Activate);
    peer.Send(window, ev);
}

void SendKeyDown(WindowId window, std::uint16_t keyCode, int timeoutMs) {
    Peer peer(window);
    Display* d = peer.display.get();
    // A steady clock keeps the wait right when the system time is changed. Connecting and checking
    // the peer are not counted in it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    XSetWindowAttributes none{};
    // Never mapped; it exists to be the address of the answer, which the server delivers to the
    // client that created it, this connection.
    Window reply = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent,
                                 InputOnly, CopyFromParent, 0, &none);
    {
        // Its process ending while handling the key counts as handled: the key that
        // closes a picture ends the process right after.
        ErrorTrap trap(d);
        // Must come before the key is sent: were the window destroyed first, no DestroyNotify
        // would arrive and the wait would run to its deadline.
        XSelectInput(d, window, StructureNotifyMask);
        if (trap.Check()) FailGone(window);
    }
    const unsigned long serial = NextSerial();
    XEvent ev = peer.Message(window, protocol::KeyDown);
    ev.xclient.data.l[1] = keyCode;
    ev.xclient.data.l[2] = static_cast<long>(reply);
    ev.xclient.data.l[3] = static_cast<long>(serial);
    peer.Send(window, ev);

    const int fd = ConnectionNumber(d);
    for (;;) {
        // Xlib may already hold events it has read from the socket, which poll would not report,
        // so its queue is emptied before each sleep.
        while (XPending(d)) {
            XEvent in;
            XNextEvent(d, &in);
            if (IsAnswer(in, reply, peer.protocolAtom, window, serial)) return;
            if (in.type == DestroyNotify && in.xdestroywindow.window == window) return;
        }
        // Checked after the queue is drained, so an answer that has already arrived wins over an
        // expired deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw ENoAnswer("The picture process (window " + Hex(window) + ") did not answer key " +
                            std::to_string(keyCode) + " within " + std::to_string(timeoutMs) + " ms");
        // The cast above drops fractions, so one is added: 1.6 ms left becomes 1, and poll waits
        // 2. Its result is not needed, as a timeout, a signal or input all lead back to the same
        // checks.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace os
