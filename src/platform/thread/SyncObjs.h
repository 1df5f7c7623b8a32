#pragma once
// Small synchronisation pieces for worker threads: a millisecond clock, a sleep, an
// auto-reset event with a timed wait, and a list guarded by a re-entrant lock.
// No toolkit types here; the user-interface layer only installs a wake-up hook
// (see Thread.h).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// Milliseconds on a monotonic clock; wraps after 49.7 days like the call it stands in
// for, so callers must subtract, never compare, two readings.
std::uint32_t timeGetTime();

// Sleeps `ms` milliseconds; 0 gives up the rest of the time slice.
void Sleep(std::uint32_t ms);

enum class TWaitResult { wrSignaled, wrTimeout };

// Auto-reset event: SetEvent lets exactly one waiter through (or the next one to come)
// and resets itself. Created not signalled.
class TEvent {
public:
    TEvent() = default;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until signalled or `timeoutMs` has passed (INFINITE: no time-out).
    TWaitResult WaitFor(std::uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// A list whose every access goes through LockList/UnlockList. The lock is re-entrant, so
// a thread holding it may call code that locks it again. Add ignores duplicates.
template <typename T>
class TThreadList {
public:
    std::vector<T>& LockList() {
        mutex_.lock();
        return items_;
    }
    void UnlockList() { mutex_.unlock(); }

    void Add(const T& item) {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
    }
    void Remove(const T& item) {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it != items_.end()) items_.erase(it);
    }
    void Clear() {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        items_.clear();
    }
    std::size_t Count() {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        return items_.size();
    }

    // RAII form of LockList/UnlockList.
    class Locked {
    public:
        explicit Locked(TThreadList& l) : list_(l), items_(l.LockList()) {}
        ~Locked() { list_.UnlockList(); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        std::vector<T>& operator*() { return items_; }
        std::vector<T>* operator->() { return &items_; }

    private:
        TThreadList& list_;
        std::vector<T>& items_;
    };

private:
    std::recursive_mutex mutex_;
    std::vector<T> items_;
};
