/*
 * Checks finding a window by its title, sending it keys and activation, and the hidden window that
 * receives them, against a running X server. The request tests fork a PictureStub, whose child
 * runs a THiddenWindow and writes a Record to a pipe from inside its callbacks. The test process
 * sends requests through the functions in os, then reads that pipe to see what arrived and in
 * which order. XConnection is a separate X client that creates competing windows, forges messages
 * and inspects the window tree. The stub's constructor waits for the Ready record, so its window
 * exists before a test searches for it.
 */
#include "platform/os/ControlChannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "XvfbServer.h"
#include "platform/core/Exception.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a picture stub reports to the test: its window once ready, then every request.
struct Record {
    // Records cross the pipe as raw bytes. That works because the child is a fork of this same
    // program, so both ends share one layout.
    enum Kind : std::uint32_t { Ready, Key, Activated } kind;
    std::uint64_t value;
    bool operator==(const Record&) const = default;
};

Record Key(std::uint64_t k) { return {Record::Key, k}; }

// A picture process in miniature: a child that owns a THiddenWindow with the given title
// and writes every request it gets to a pipe. Its key callback throws for `throwOnKey`
// and ends the process on the spot (no acknowledgement) for `exitOnKey`.
class PictureStub {
public:
    // Forks the child and waits for its window. If the pipe, the fork or the child's start fails,
    // window_ stays 0, which is why the tests check Window() before going on.
    explicit PictureStub(const std::string& title, int throwOnKey = -1, int exitOnKey = -1) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[0]);
            // Run does not return, so the child cannot fall through into the parent's half of the
            // constructor or into the test body.
            Run(p[1], title, throwOnKey, exitOnKey);
        }
        ::close(p[1]);
        records_ = p[0];
        // Waits up to ten seconds for the first record, which the child writes only once its
        // window has been created.
        std::optional<Record> ready = Next(10000);
        if (ready && ready->kind == Record::Ready) window_ = ready->value;
    }
    ~PictureStub() {
        Kill();
        if (records_ >= 0) ::close(records_);
    }

    os::WindowId Window() const { return window_; }
    pid_t Pid() const { return pid_; }
    // Ends the child with SIGKILL and reaps it, so it has ended by the time this returns. Calling
    // it again does nothing, which lets a test kill the stub early and leave the destructor as it
    // is.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    // Waits, without a time limit, for the child to end by itself. Clearing pid_ afterwards keeps
    // the destructor from signalling a process id that has already been reaped and may belong to
    // something else.
    int ExitStatus() {
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

    // The next record, waiting up to timeoutMs (0: only what has already arrived).
    std::optional<Record> Next(int timeoutMs) {
        // A child that has ended makes poll return as well, because its end of the pipe hangs up.
        // The read then yields 0 bytes instead of a whole Record, and the result is nullopt rather
        // than a wait.
        pollfd p{records_, POLLIN, 0};
        Record r{};
        if (::poll(&p, 1, timeoutMs) <= 0 || ::read(records_, &r, sizeof r) != sizeof r)
            return std::nullopt;
        return r;
    }

private:
    [[noreturn]] static void Run(int out, const std::string& title, int throwOnKey, int exitOnKey) {
        // The odd (void)! discards the result of write without a warning about an unused value.
        auto report = [out](Record r) { (void)!::write(out, &r, sizeof r); };
        try {
            os::THiddenWindow w(title);
            w.onKeyDown = [&](std::uint16_t k) {
                // The key is reported before the handler exits or throws, so the test sees it in
                // those cases too.
                report(Key(k));
                // k is an unsigned 16-bit value, so the default of -1 matches no key and leaves
                // exiting and throwing switched off.
                if (k == exitOnKey) ::_exit(0);
                if (k == throwOnKey) throw Exception("refused");
            };
            w.onActivate = [&] { report({Record::Activated, 0}); };
            report({Record::Ready, w.Id()});
            for (;;) {
                // An exception from a key handler is swallowed here so that the loop goes on and
                // serves the keys that follow.
                try {
                    w.ProcessEvents();
                } catch (const Exception&) {
                }
                // Sleeps until the X connection has something to read, or for a second at most,
                // before the events are processed again.
                pollfd p{w.ConnectionFd(), POLLIN, 0};
                ::poll(&p, 1, 1000);
            }
        } catch (...) {
        }
        ::_exit(1);
    }

    // Only a positive value is a child to signal. A failed fork leaves -1 here, and kill() takes 0
    // and -1 as whole groups of processes.
    pid_t pid_ = 0;
    int records_ = -1;
    os::WindowId window_ = 0;
};

// A connection of the test's own, for looking at and forging X traffic.
class XConnection {
public:
    XConnection() : d_(XOpenDisplay(nullptr)) {}
    ~XConnection() {
        if (d_) XCloseDisplay(d_);
    }
    Display* operator*() const { return d_; }
    ::Window Root() const { return DefaultRootWindow(d_); }
    ::Window CreateWindow(::Window parent, const char* title, bool map) {
        ::Window w = XCreateSimpleWindow(d_, parent, 10, 10, 200, 100, 0, 0, 0);
        // Without a title the window gets no name at all, as the frame in the tests below needs.
        if (title) XStoreName(d_, w, title);
        if (map) XMapWindow(d_, w);
        // Waits until the server has carried out the requests, so that other connections find the
        // window as soon as this returns.
        XSync(d_, False);
        return w;
    }

private:
    Display* d_;
};

class ControlChannel : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_XVFB(); }
};

// Next(0) does not wait, so a record counts only if the handler had run before SendKeyDown
// returned. Key 99 makes the handler throw, and 65535 is the largest key that fits in 16 bits.
TEST_F(ControlChannel, KeysAreHandledInOrderBeforeTheSenderReturns) {
    PictureStub stub("Glasswing_7", /*throwOnKey=*/99);
    ASSERT_NE(stub.Window(), 0u);
    const os::WindowId w = os::FindWindowByTitle("Glasswing_7");
    ASSERT_EQ(w, stub.Window());
    // A key whose handler fails is acknowledged all the same; the sender must not hang.
    for (std::uint16_t key : {250, 99, 46, 65535}) {
        os::SendKeyDown(w, key, 5000);
        EXPECT_EQ(stub.Next(0), Key(key)) << "recorded by the time SendKeyDown returned";
    }
    EXPECT_EQ(stub.Next(0), std::nullopt);
}

TEST_F(ControlChannel, ActivateReachesThePictureProcess) {
    PictureStub stub("Glasswing_7");
    ASSERT_NE(stub.Window(), 0u);
    os::ActivateWindow(os::FindWindowByTitle("Glasswing_7"));
    // Activation is given up to five seconds to arrive, whereas the key test demands its record on
    // return.
    EXPECT_EQ(stub.Next(5000), (Record{Record::Activated, 0}));
}

// The near misses are one character more, one less, another case, a trailing blank, another digit
// and the empty title.
TEST_F(ControlChannel, FindsOnlyTheExactTitle) {
    PictureStub stub("Glasswing_7");
    ASSERT_NE(stub.Window(), 0u);
    struct Case {
        const char* title;
        bool found;
    } cases[] = {
        {"Glasswing_7", true}, {"Glasswing_70", false}, {"Glasswing_", false},
        {"glasswing_7", false}, {"Glasswing_7 ", false}, {"Glasswing_8", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::FindWindowByTitle(c.title), c.found ? stub.Window() : 0u) << '"' << c.title << '"';
}

// The stranger is a plain window without a THiddenWindow behind it. The framed one is a grandchild
// of the root, as under a window manager that wraps windows in frames, so the search has to look
// below the top level.
TEST_F(ControlChannel, FindsWindowsInAFrameAndPrefersOursOverAStranger) {
    PictureStub stub("Glasswing_7");
    ASSERT_NE(stub.Window(), 0u);
    XConnection x;
    // Created later, so above the stub in the stacking order.
    ::Window stranger = x.CreateWindow(x.Root(), "Glasswing_7", true);
    ::Window frame = x.CreateWindow(x.Root(), nullptr, true);
    ::Window framed = x.CreateWindow(frame, "Glasswing_9", true);

    EXPECT_EQ(os::FindWindowByTitle("Glasswing_7"), stub.Window());
    EXPECT_EQ(os::FindWindowByTitle("Glasswing_9"), framed);
    // Sharing the title is not enough: both requests are refused for a window that is not one of
    // ours.
    EXPECT_THROW(os::ActivateWindow(stranger), Exception);
    EXPECT_THROW(os::SendKeyDown(stranger, 46, 5000), Exception);
    // The server destroys a client's windows when its connection ends, which leaves the stranger
    // as the only window with this title.
    stub.Kill();
    EXPECT_EQ(os::FindWindowByTitle("Glasswing_7"), stranger) << "any window with the title";
}

// The wait allowed is 60 seconds but the call must fail within 30, so a failure that came from the
// timeout would not pass.
TEST_F(ControlChannel, VanishedWindowFailsAtOnce) {
    PictureStub stub("Glasswing_7");
    const os::WindowId w = stub.Window();
    ASSERT_NE(w, 0u);
    stub.Kill();
    EXPECT_EQ(os::FindWindowByTitle("Glasswing_7"), 0u);
    const auto start = Clock::now();
    try {
        os::SendKeyDown(w, 46, 60000);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("no longer exists"), std::string::npos) << e.Message();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "did not wait for an answer";
    EXPECT_THROW(os::ActivateWindow(w), Exception);
}

// A stopped process keeps its X connection and its window, so the window is still found but nobody
// answers. The call must then last at least the 300 ms it was given.
TEST_F(ControlChannel, HungPictureFailsWhenTheWaitRunsOut) {
    PictureStub stub("Glasswing_7");
    ASSERT_NE(stub.Window(), 0u);
    ::kill(stub.Pid(), SIGSTOP);
    const auto start = Clock::now();
    try {
        os::SendKeyDown(stub.Window(), 46, 300);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("did not answer"), std::string::npos) << e.Message();
    }
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    ::kill(stub.Pid(), SIGCONT);
}

// The window disappears without an acknowledgement while the sender is waiting. This counts as
// success, unlike a window that was already gone before the key was sent.
TEST_F(ControlChannel, ProcessEndingWhileHandlingTheKeyCountsAsHandled) {
    PictureStub stub("Glasswing_7", -1, /*exitOnKey=*/46);
    ASSERT_NE(stub.Window(), 0u);
    EXPECT_NO_THROW(os::SendKeyDown(stub.Window(), 46, 20000));
    EXPECT_EQ(stub.Next(0), Key(46));
    const int status = stub.ExitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each case is wrong in one respect and carries a key of its own, so a request that slipped
// through would show up as a record. If cut down to 16 bits, 0x10000 + 46 would turn into the
// valid key 46, and -46 into 65490.
TEST_F(ControlChannel, ForgedOrMalformedRequestsAreIgnored) {
    PictureStub stub("Glasswing_7");
    const ::Window w = stub.Window();
    ASSERT_NE(w, 0u);
    XConnection x;
    const Atom ours = XInternAtom(*x, "_GLASSWING_CONTROL", False);
    const Atom other = XInternAtom(*x, "_SOMEBODY_ELSE", False);
    struct Case {
        const char* label;
        Atom type;
        int format;
        ::Window addressedTo;
        long code, key;
    } cases[] = {
        {"foreign message type", other, 32, w, 0x0100, 1},
        {"format 8", ours, 8, w, 0x0100, 2},
        {"format 16", ours, 16, w, 0x0100, 3},
        {"addressed to another window", ours, 32, x.Root(), 0x0100, 4},
        {"unknown code", ours, 32, w, 0x0101, 5},
        {"key beyond 16 bits", ours, 32, w, 0x0100, 0x10000 + 46},
        {"negative key", ours, 32, w, 0x0100, -46},
    };
    for (const Case& c : cases) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = c.addressedTo;
        ev.xclient.message_type = c.type;
        ev.xclient.format = c.format;
        ev.xclient.data.l[0] = c.code;
        ev.xclient.data.l[1] = c.key;
        ev.xclient.data.l[2] = static_cast<long>(x.Root());
        // With no event mask the server delivers the event to the client that created w, whatever
        // window the event itself names.
        XSendEvent(*x, w, False, NoEventMask, &ev);
    }
    // Makes sure the server has taken the forged events before the genuine key is sent. X promises
    // no order between requests from different connections.
    XSync(*x, False);
    // Requests are handled in arrival order: once this genuine one is through, every
    // forged one has been seen.
    os::SendKeyDown(w, 13, 5000);
    EXPECT_EQ(stub.Next(0), Key(13));
    EXPECT_EQ(stub.Next(0), std::nullopt);
}

TEST_F(ControlChannel, HiddenWindowIsANeverMappedTopLevelCarryingItsTitle) {
    os::THiddenWindow hidden;
    XConnection x;
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(*x, hidden.Id(), &a));
    EXPECT_EQ(a.map_state, IsUnmapped);
    EXPECT_EQ(a.root, x.Root());
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(*x, hidden.Id(), &root, &parent, &kids, &n);
    if (kids) XFree(kids);
    // A parent equal to the root makes the window top-level.
    EXPECT_EQ(parent, x.Root());

    // The last title has characters outside ASCII, so setting, reading back and searching must
    // agree on the encoding too.
    for (const char* title : {"Glasswing_3", "Glasswing_4", "写真 1"}) {
        hidden.SetTitle(title);
        EXPECT_EQ(hidden.Title(), title);
        EXPECT_EQ(os::FindWindowByTitle(title), hidden.Id()) << title;
    }
    EXPECT_EQ(os::FindWindowByTitle("Glasswing_3"), 0u) << "the old title is gone";
}

TEST_F(ControlChannel, BringToFrontRaisesAndFocusesWithoutAWindowManager) {
    os::THiddenWindow hidden;
    XConnection x;
    ::Window picture = x.CreateWindow(x.Root(), "picture", true);
    ::Window other = x.CreateWindow(x.Root(), "other", true);  // on top now

    hidden.BringToFront(picture);
    XSync(*x, False);
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(*x, x.Root(), &root, &parent, &kids, &n));
    // The vector takes a copy, so the array from Xlib can be freed before the stack is examined.
    std::vector<::Window> stack(kids, kids + n);  // bottom first
    if (kids) XFree(kids);
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), picture);
    EXPECT_NE(stack.back(), other);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(*x, &focus, &revert);
    EXPECT_EQ(focus, picture);
}

}  // namespace
