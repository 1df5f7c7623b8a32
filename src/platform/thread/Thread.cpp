/*
 * Runs worker threads and carries their calls over to the main thread. A worker's Synchronize puts
 * a request on the process-wide queue and blocks; the main thread runs it from CheckSynchronize,
 * or from WaitFor while it waits for a worker to end, and then wakes the worker. Thread objects
 * guard their own state with mutex_, and the queue has a separate mutex. Where both are held, the
 * queue's is taken first; new code must keep that order or risk a deadlock.
 */
#include "platform/thread/Thread.h"

#include <condition_variable>
#include <deque>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Lives on the stack of the thread blocked in Synchronize, so the request and the step it points
// to are valid only until that thread sees done.
struct SyncRequest {
    const std::function<void()>* step;
    std::exception_ptr error;
    bool done = false;
};

// One queue for the process; the condition variable also announces finished threads, so
// a user-interface thread waiting for a worker wakes for either.
struct SyncQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SyncRequest*> pending;
    std::function<void()> wakeup;
    std::thread::id mainThread = std::this_thread::get_id();
};

// Never destroyed: a detached worker may still touch it while the process exits.
SyncQueue& Queue() {
    static SyncQueue* q = new SyncQueue;
    return *q;
}

// Captures the starting thread as the user-interface thread before main runs.
const bool mainThreadCaptured = (Queue(), true);

// Call with the queue's lock held; it is held again on return. It is dropped while the steps run
// so that they and other threads can use the queue, and requests added meanwhile stay pending for
// a later call.
void Serve(std::unique_lock<std::mutex>& lock) {
    SyncQueue& q = Queue();
    std::deque<SyncRequest*> batch;
    batch.swap(q.pending);
    lock.unlock();
    for (SyncRequest* r : batch) {
        try {
            (*r->step)();
        } catch (...) {
            r->error = std::current_exception();
        }
    }
    lock.lock();
    // Once the lock is next released, a woken worker may return and its request is gone, so
    // nothing may touch the batch after that. Callers are released together: with three requests,
    // the first caller also waits for the third step.
    for (SyncRequest* r : batch) r->done = true;
    q.changed.notify_all();
}

int NiceOf(TThreadPriority p) {
    switch (p) {
        case TThreadPriority::tpIdle: return 19;
        case TThreadPriority::tpLowest: return 10;
        case TThreadPriority::tpLower: return 5;
        case TThreadPriority::tpNormal: return 0;
        case TThreadPriority::tpHigher: return -5;
        case TThreadPriority::tpHighest: return -10;
        case TThreadPriority::tpTimeCritical: return -20;
    }
    return 0;
}

}  // namespace

void SetMainThread() {
    std::lock_guard<std::mutex> g(Queue().mutex);
    Queue().mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
    (void)mainThreadCaptured;
    std::lock_guard<std::mutex> g(Queue().mutex);
    return Queue().mainThread == std::this_thread::get_id();
}

void SetSynchronizeWakeup(std::function<void()> wakeup) {
    std::lock_guard<std::mutex> g(Queue().mutex);
    Queue().wakeup = std::move(wakeup);
}

bool CheckSynchronize(std::uint32_t timeoutMs) {
    if (!IsMainThread()) return false;
    SyncQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    // A zero timeout only polls. The predicates look at pending alone, so the announcement of a
    // finished thread does not end this wait.
    if (q.pending.empty() && timeoutMs > 0) {
        if (timeoutMs == INFINITE)
            q.changed.wait(lock, [&] { return !q.pending.empty(); });
        else
            q.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.pending.empty(); });
    }
    if (q.pending.empty()) return false;
    Serve(lock);
    return true;
}

void Synchronize(const std::function<void()>& step) {
    // Queueing from the main thread would leave it waiting for itself, so the step runs directly.
    if (IsMainThread()) {
        step();
        return;
    }
    SyncQueue& q = Queue();
    SyncRequest request{&step, nullptr};
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> g(q.mutex);
        q.pending.push_back(&request);
        // Copied under the lock but called after it is released, so the hook may itself use
        // functions that lock the queue.
        wakeup = q.wakeup;
    }
    q.changed.notify_all();
    if (wakeup) wakeup();
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        q.changed.wait(lock, [&] { return request.done; });
    }
    if (request.error) std::rethrow_exception(request.error);
}

// ---- TThread ----

TThread::TThread() = default;

TThread::~TThread() {
    bool running;
    {
        std::lock_guard<std::mutex> g(mutex_);
        running = started_ && !finished_;
    }
    if (running && thread_.get_id() != std::this_thread::get_id()) {
        Terminate();
        WaitFor();
    }
    // A thread that ended on its own still needs its join here, because destroying a joinable
    // std::thread terminates the process.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TThread::Start() {
    std::lock_guard<std::mutex> g(mutex_);
    if (started_) return;
    started_ = true;
    // The lock is held until thread_ is assigned, so Run (which takes it before
    // detaching itself) never sees a half-made std::thread.
    thread_ = std::thread([this] { Run(); });
}

void TThread::Terminate() {
    std::lock_guard<std::mutex> g(mutex_);
    terminated_ = true;
}

bool TThread::Terminated() const {
    std::lock_guard<std::mutex> g(mutex_);
    return terminated_;
}

bool TThread::Suspended() const {
    std::lock_guard<std::mutex> g(mutex_);
    return !started_;
}

bool TThread::Finished() const {
    std::lock_guard<std::mutex> g(mutex_);
    return finished_;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard<std::mutex> g(mutex_);
    return fatal_;
}

void TThread::SetPriority(TThreadPriority p) {
    std::lock_guard<std::mutex> g(mutex_);
    priority_ = p;
    // While nativeTid_ is zero the value is only stored; Run applies it once the thread knows its
    // kernel id.
    if (nativeTid_) ApplyPriority();
}

void TThread::ApplyPriority() {
    // Best effort: raising needs privileges the viewer does not have; failure is harmless.
    (void)::setpriority(PRIO_PROCESS, id_t(nativeTid_), NiceOf(priority_));
}

void TThread::Synchronize(const std::function<void()>& step) { ::Synchronize(step); }

void TThread::DoTerminate() {
    if (OnTerminate) ::Synchronize([this] { OnTerminate(this); });
}

int TThread::WaitFor() {
    SyncQueue& q = Queue();
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!started_ || thread_.get_id() == std::this_thread::get_id()) return ReturnValue;
    }
    const bool ui = IsMainThread();
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        for (;;) {
            if (Finished()) break;
            // The worker may be blocked in Synchronize, so the main thread must keep serving
            // requests or neither would proceed. Serve drops the lock meanwhile, hence the fresh
            // check of Finished.
            if (ui && !q.pending.empty()) {
                Serve(lock);
                continue;
            }
            q.changed.wait(lock);
        }
    }
    std::lock_guard<std::mutex> g(mutex_);
    // Joining with mutex_ held cannot block Run, which takes mutex_ for the last time when it sets
    // finished_.
    if (thread_.joinable()) thread_.join();
    return ReturnValue;
}

void TThread::Run() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        nativeTid_ = int(::syscall(SYS_gettid));
        if (priority_ != TThreadPriority::tpNormal) ApplyPriority();
    }
    try {
        Execute();
    } catch (...) {
        std::lock_guard<std::mutex> g(mutex_);
        fatal_ = std::current_exception();
    }
    try {
        // Runs before finished_ is set, so Finished still returns false inside an OnTerminate
        // handler.
        DoTerminate();
    } catch (...) {
        // A failing termination handler must not take the process down with it.
    }
    bool freeSelf;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Read once, after OnTerminate, so the handler can still change it; later changes have no
        // effect.
        freeSelf = FreeOnTerminate;
        if (freeSelf) thread_.detach();
    }
    // Announced under the queue's lock so a waiter cannot miss the wake-up.
    {
        std::lock_guard<std::mutex> g(Queue().mutex);
        std::lock_guard<std::mutex> g2(mutex_);
        finished_ = true;
    }
    Queue().changed.notify_all();
    if (freeSelf) delete this;
}
