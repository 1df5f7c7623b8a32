#include "operate/unPictureProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/unSysParam.h"
#include "platform/os/ControlChannel.h"
#include "platform/os/ForkServer.h"
#include "platform/os/Spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// A picture process's second argument is the title of its hidden window.
std::string WindowNameOf(const TLaunchRequest& r) { return r.Arguments.size() > 1 ? r.Arguments[1] : std::string(); }

}  // namespace

TLaunchQueue::TLaunchQueue(size_t most, StartFn start, DoneFn done)
    : most_(std::max<size_t>(1, most)), start_(std::move(start)), done_(std::move(done)), thread_([this] { Run(); }) {}

TLaunchQueue::~TLaunchQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.Join();
    for (const Starting& s : starting_)
        if (s.readyFd >= 0) ::close(s.readyFd);
}

void TLaunchQueue::Push(TLaunchRequest request) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
}

void TLaunchQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        TLaunchRequest r = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        WaitForRoom();
        // Not examined further: an entry whose process never came up is reported when
        // it is next addressed.
        const TStarted started = start_(r);
        if (started.Pid)
            starting_.push_back({started.Pid, started.ReadyFd, WindowNameOf(r), Clock::now()});
        else if (started.ReadyFd >= 0)
            ::close(started.ReadyFd);
        lock.lock();
    }
}

bool TLaunchQueue::Over(const Starting& s) {
    // A process stuck before its window is not waited for forever.
    if (Clock::now() - s.since > std::chrono::seconds(5)) return true;
    if (s.readyFd < 0) return done_(s.pid, s.windowName);
    pollfd p{s.readyFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Asks after the starts under way only while they fill every place.
void TLaunchQueue::WaitForRoom() {
    while (starting_.size() >= most_) {
        std::erase_if(starting_, [this](const Starting& s) {
            if (!Over(s)) return false;
            if (s.readyFd >= 0) ::close(s.readyFd);
            return true;
        });
        if (starting_.size() < most_) break;
        // Woken by the first pipe to hang up; starts without one are asked again in a while.
        std::vector<pollfd> ready;
        for (const Starting& s : starting_)
            if (s.readyFd >= 0) ready.push_back({s.readyFd, POLLIN, 0});
        ::poll(ready.data(), ready.size(), 20);
    }
}

namespace {

// Without a pipe: its hidden window is up, or it has ended (a detached process is reaped by
// another).
bool ShownOrEnded(pid_t pid, const std::string& windowName) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (windowName.empty()) return false;
    try {
        return os::FindWindowByTitle(windowName) != 0;
    } catch (const Exception&) {
        return true;
    }
}

class TSystemPictureProcesses : public IPictureProcesses {
public:
    explicit TSystemPictureProcesses(int replyTimeoutMs) : timeoutMs_(replyTimeoutMs) {}

    void Launch(const TLaunchRequest& request) override {
        if (!launcher_) {
            // One more than the cores: a start also waits on the X server, which is no
            // reason to leave a core idle.
            launcher_ = std::make_unique<TLaunchQueue>(
                std::thread::hardware_concurrency() + 1,
                [this](const TLaunchRequest& r) -> TLaunchQueue::TStarted {
                    // The process holds the write end until its window can be found.
                    int ends[2] = {-1, -1};
                    const bool piped = ::pipe2(ends, O_CLOEXEC) == 0;
                    const os::SpawnResult started = Spawn(r, piped ? ends[1] : -1);
                    if (piped) ::close(ends[1]);
                    if (!started.Ok) {
                        if (piped) ::close(ends[0]);
                        return {};
                    }
                    return {started.Pid, piped ? ends[0] : -1};
                },
                ShownOrEnded);
        }
        launcher_->Push(request);
    }
    unsigned long FindWindow(const std::string& title) override { return os::FindWindowByTitle(title); }
    TSendResult Activate(unsigned long window) override {
        try {
            os::ActivateWindow(window);
            return TSendResult::Handled;
        } catch (const os::EWindowGone&) {
            return TSendResult::Gone;
        }
    }
    TSendResult SendKeyDown(unsigned long window, std::uint16_t key) override {
        try {
            os::SendKeyDown(window, key, timeoutMs_);
            return TSendResult::Handled;
        } catch (const os::EWindowGone&) {
            return TSendResult::Gone;
        } catch (const os::ENoAnswer&) {
            return TSendResult::NoAnswer;
        }
    }

private:
    // The program's own pictures are forked by a copy of it started at the first, which has
    // its libraries loaded already; anything else, or when that copy is gone, is executed.
    os::SpawnResult Spawn(const TLaunchRequest& r, int startedFd) {
        if (r.Executable == ExecutablePath()) {
            if (!forksTried_) forks_ = os::TForkServer::Start(r.Executable), forksTried_ = true;
            if (forks_) {
                os::SpawnResult forked = forks_->Spawn(r.Arguments, r.WorkingDir, startedFd);
                if (forked.Ok || !forked.Error.empty()) return forked;
            }
        }
        return os::SpawnDetached(r.Executable, r.Arguments, r.WorkingDir, startedFd);
    }

    int timeoutMs_;
    // Used by the queue's thread only; goes after the queue, which still starts what it holds.
    bool forksTried_ = false;
    std::unique_ptr<os::TForkServer> forks_;
    std::unique_ptr<TLaunchQueue> launcher_;
};

}  // namespace

std::unique_ptr<IPictureProcesses> MakeSystemPictureProcesses(int replyTimeoutMs) {
    return std::make_unique<TSystemPictureProcesses>(replyTimeoutMs);
}
