#pragma once
// The one way, besides TThread, to run work on a thread of its own. A TWorker's thread is
// joined when the handle goes (or is assigned over), so the work never outlives the data
// it was handed: declare the handle after what its work uses.
#include <functional>
#include <thread>

enum class TWorkerPriority {
    normal,
    idle,  // runs only while nothing else wants the processor (SCHED_IDLE)
};

class TWorker {
public:
    TWorker() noexcept = default;  // no thread
    // Starts `work` on a new thread. Raises std::system_error where no thread can be had;
    // the caller then does the work itself or goes without. `work` must not throw.
    explicit TWorker(std::function<void()> work, TWorkerPriority priority = TWorkerPriority::normal);
    TWorker(TWorker&& other) noexcept = default;
    TWorker& operator=(TWorker&& other) noexcept;  // joins the thread this one had first
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;
    ~TWorker();

    // Whether a thread was started and not yet joined.
    bool Started() const noexcept;
    // Waits for the work to end; nothing when there is no thread.
    void Join() noexcept;

private:
    std::thread thread_;
};

// Runs body(0) .. body(count - 1) and returns when all have ended: body(0) on the calling
// thread, the others on threads of their own where they can be had, on the calling thread
// after body(0) where not. `body` must not throw.
void RunInParallel(unsigned count, const std::function<void(unsigned)>& body);

// Lowers the calling thread's own priority to the given niceness (a thread may always lower
// its own, never raise it back without privileges).
void LowerThisThread(int niceness) noexcept;

// The threads of the whole system running or ready to run at this moment (0 when it
// cannot be told): more threads for one job pay only where cores are left over.
unsigned RunnableThreads() noexcept;
