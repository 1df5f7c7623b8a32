#include "operate/unPictureProcesses.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/ControlChannel.h"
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
        if (const pid_t pid = start_(r)) starting_.push_back({pid, WindowNameOf(r), Clock::now()});
        lock.lock();
    }
}

// Asks after the starts under way only while they fill every place: each question costs
// the server a round of look-ups.
void TLaunchQueue::WaitForRoom() {
    while (starting_.size() >= most_) {
        std::erase_if(starting_, [this](const Starting& s) {
            // A process stuck before its window is not waited for forever.
            return Clock::now() - s.since > std::chrono::seconds(5) || done_(s.pid, s.windowName);
        });
        if (starting_.size() >= most_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Its hidden window is up, or it has ended (a detached process is reaped by another).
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
            launcher_ = std::make_unique<TLaunchQueue>(
                std::thread::hardware_concurrency(),
                [](const TLaunchRequest& r) {
                    const os::SpawnResult started = os::SpawnDetached(r.Executable, r.Arguments, r.WorkingDir);
                    return started.Ok ? started.Pid : pid_t(0);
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
    int timeoutMs_;
    std::unique_ptr<TLaunchQueue> launcher_;
};

}  // namespace

std::unique_ptr<IPictureProcesses> MakeSystemPictureProcesses(int replyTimeoutMs) {
    return std::make_unique<TSystemPictureProcesses>(replyTimeoutMs);
}
