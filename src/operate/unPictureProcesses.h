#pragma once
// What the operation screen needs from the system to start picture processes and to reach
// them later. The screen talks only to this interface, so tests can record the calls.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/Worker.h"

struct TLaunchRequest {
    std::string Executable;
    std::vector<std::string> Arguments;  // after the program name
    std::string WorkingDir;
    bool operator==(const TLaunchRequest&) const = default;
};

enum class TSendResult {
    Handled,   // delivered (a key: handled, or its process ended while handling it)
    Gone,      // the window vanished after it was found
    NoAnswer,  // a key that was not handled within the wait
};

class IPictureProcesses {
public:
    virtual ~IPictureProcesses() = default;
    // Starts the program as a process of its own that outlives ours, with an argument
    // vector, never through a shell. Returns at once; the outcome is not reported.
    virtual void Launch(const TLaunchRequest& request) = 0;
    // The top-level window titled `title`; 0 when there is none. Raises Exception.
    virtual unsigned long FindWindow(const std::string& title) = 0;
    // Asks the window's process to bring its picture to the front. Raises Exception.
    virtual TSendResult Activate(unsigned long window) = 0;
    // Sends a key-down and waits, bounded, until it has been handled. Raises Exception.
    virtual TSendResult SendKeyDown(unsigned long window, std::uint16_t key) = 0;
};

// Starts requests on a thread of its own, one after another in the order they came (a
// drop's files open in drop order), with no more than `most` still starting at a time: a
// start is mostly one core's work, and a large drop would otherwise start every picture
// together, each slower. A start is over when its `readyFd` (the read end of a pipe the
// process holds the other end of) hangs up or has data, or, for a start without one, once
// `done(pid, windowName)` says so (its hidden window shows, or it ended); and after 5 s
// whatever happens. Whatever is queued when the owner goes is still started.
class TLaunchQueue {
public:
    struct TStarted {
        TStarted(pid_t pid = 0, int readyFd = -1) : Pid(pid), ReadyFd(readyFd) {}  // NOLINT: a pid alone will do
        pid_t Pid;     // 0: it did not start
        int ReadyFd;   // the queue's to close; -1: none
    };
    using StartFn = std::function<TStarted(const TLaunchRequest&)>;
    using DoneFn = std::function<bool(pid_t, const std::string& windowName)>;
    TLaunchQueue(size_t most, StartFn start, DoneFn done);
    ~TLaunchQueue();
    void Push(TLaunchRequest request);

private:
    struct Starting {
        pid_t pid;
        int readyFd;
        std::string windowName;
        std::chrono::steady_clock::time_point since;
    };
    void Run();
    void WaitForRoom();
    bool Over(const Starting& s);

    const size_t most_;
    StartFn start_;
    DoneFn done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TLaunchRequest> queue_;
    bool stopping_ = false;
    std::vector<Starting> starting_;  // the thread's own
    TWorker thread_;  // last: it starts once everything above is there
};

// The real thing: spawning on a thread of its own, so that a large drop never stalls the
// screen, and the X11 control channel. `replyTimeoutMs` bounds the wait for a key.
std::unique_ptr<IPictureProcesses> MakeSystemPictureProcesses(int replyTimeoutMs);
