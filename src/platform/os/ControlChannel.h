#pragma once
// The control channel between the operation screen and picture processes, over X11.
//
// A picture process owns a THiddenWindow: a top-level X window that is never mapped and
// whose title is the process's window name. The operation screen finds it by that title
// and sends it requests: "activate" (bring your picture window to the front) and
// "key-down" (handle this key code), the latter acknowledged once handled so that the
// sender can wait for it, with a bound so that a hung picture cannot block it forever.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Exception.h"

namespace os {

// The addressed window no longer exists (its process has ended).
class EWindowGone : public Exception {
public:
    using Exception::Exception;
};
// The addressed process did not answer within the wait.
class ENoAnswer : public Exception {
public:
    using Exception::Exception;
};

using WindowId = unsigned long;  // an X window id; 0 is no window

inline constexpr int kDefaultReplyTimeoutMs = 5000;

// The first top-level window, in stacking order from the top, whose title equals
// `title` exactly; a window one level below a top-level one counts too (a window
// manager may have put it in a frame). Windows of our protocol are preferred over
// strangers with the same title. 0 when there is none.
// Raises Exception when the X display cannot be reached.
WindowId FindWindowByTitle(const std::string& title);

// Asks the process owning `window` (a THiddenWindow) to bring its picture to the front.
// Does not wait. Raises EWindowGone when the window is gone, Exception when it is not
// one of ours.
void ActivateWindow(WindowId window);

// Sends key-down `keyCode` to `window` (a THiddenWindow) and waits until its process has
// handled it, or has ended while handling it. Raises EWindowGone when the window is gone,
// ENoAnswer when no answer arrives within `timeoutMs`, Exception when it is not one of ours.
void SendKeyDown(WindowId window, std::uint16_t keyCode, int timeoutMs = kDefaultReplyTimeoutMs);

// The receiving end. Either it rides on the toolkit's own X connection (`toolkitDisplay`,
// its Display*): a picture process then holds one connection to the server, not two, and
// the owner hands each of the toolkit's events to HandleToolkitEvent. Or it owns a
// connection: the owner watches ConnectionFd() for input (e.g. with a QSocketNotifier)
// and then calls ProcessEvents(), and also calls it once after construction. Requests
// are accepted only when they are addressed to this window and have our message type
// and format.
class THiddenWindow {
public:
    // Creates the window, titled `title` when not empty, on `toolkitDisplay` when given.
    // Raises Exception when there is no X display.
    explicit THiddenWindow(const std::string& title = {}, void* toolkitDisplay = nullptr);
    ~THiddenWindow();
    THiddenWindow(const THiddenWindow&) = delete;
    THiddenWindow& operator=(const THiddenWindow&) = delete;

    void SetTitle(const std::string& title);
    const std::string& Title() const;
    WindowId Id() const;
    // The owned connection's descriptor; -1 on the toolkit's connection.
    int ConnectionFd() const;

    // Handles every request that has arrived on the owned connection, calling the
    // callbacks below. A key-down is acknowledged after onKeyDown returns (or throws: the
    // exception then propagates).
    void ProcessEvents();
    // The same for one event of the toolkit's connection (an xcb_generic_event_t*); true
    // when it was a request to this window, which nobody else need see.
    bool HandleToolkitEvent(const void* xcbEvent);

    // Raises `topLevel` (a mapped top-level window of this process, e.g. a Qt window's
    // winId()) and gives it the focus: through the window manager when one runs, since
    // it would ignore a plain raise, else directly. Best effort, like any activation.
    void BringToFront(WindowId topLevel);

    std::function<void(std::uint16_t keyCode)> onKeyDown;
    std::function<void()> onActivate;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace os
