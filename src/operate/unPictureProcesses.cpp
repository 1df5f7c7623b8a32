#include "operate/unPictureProcesses.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/os/ControlChannel.h"
#include "platform/os/Spawn.h"

namespace {

// Starts the requests one after another, in the order they came: a drop's files open in
// drop order. Whatever is queued when the owner goes is still started.
class TLauncherThread {
public:
    TLauncherThread() : thread_([this] { Run(); }) {}
    ~TLauncherThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void Push(TLaunchRequest request) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(request));
        }
        wake_.notify_one();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            TLaunchRequest r = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // Not examined: an entry whose process never came up is reported when it
            // is next addressed.
            os::SpawnDetached(r.Executable, r.Arguments, r.WorkingDir);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TLaunchRequest> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

class TSystemPictureProcesses : public IPictureProcesses {
public:
    explicit TSystemPictureProcesses(int replyTimeoutMs) : timeoutMs_(replyTimeoutMs) {}

    void Launch(const TLaunchRequest& request) override {
        if (!launcher_) launcher_ = std::make_unique<TLauncherThread>();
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
    std::unique_ptr<TLauncherThread> launcher_;
};

}  // namespace

std::unique_ptr<IPictureProcesses> MakeSystemPictureProcesses(int replyTimeoutMs) {
    return std::make_unique<TSystemPictureProcesses>(replyTimeoutMs);
}
