/*
 * Reads the steady clock as 32-bit milliseconds, sleeps, and implements an event as a flag guarded
 * by a mutex, with a condition variable to wake threads blocked on it.
 */
#include "platform/thread/SyncObjs.h"

#include <chrono>
#include <thread>

std::uint32_t timeGetTime() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(std::uint32_t ms) {
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(mutex_);
    signalled_ = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs == INFINITE) {
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
        return TWaitResult::wrTimeout;
    }
    // Cleared under the same lock that saw it set, so one signal releases one waiter; two SetEvent
    // calls before a wait leave a single signal.
    signalled_ = false;
    return TWaitResult::wrSignaled;
}
