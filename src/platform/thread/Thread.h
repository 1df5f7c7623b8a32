#pragma once
// Worker threads that hand work to the user-interface thread.
//
// The user-interface thread is the thread that started the program (or the one that
// called SetMainThread). A worker calls Synchronize(step) to have `step` run there; the
// worker blocks until it has run, and an exception thrown by the step is raised again in
// the worker. Requests wait in one process-wide queue, served by CheckSynchronize on
// the user-interface thread:
//   - the user-interface layer installs a wake-up hook (SetSynchronizeWakeup) that posts
//     an event to its own loop, whose handler calls CheckSynchronize;
//   - code that waits on the user-interface thread for a worker (TThread::WaitFor, or
//     any loop of its own) calls CheckSynchronize itself, so it never deadlocks;
//   - without a hook (tests), the test serves the queue with CheckSynchronize.
//
// TThread lifecycle: created suspended; Start runs Execute on a new thread. When Execute
// returns (or throws: the exception is kept in FatalException, never propagated), the
// thread is finished, the termination handler OnTerminate runs on the user-interface
// thread through Synchronize, and a thread with FreeOnTerminate deletes itself.
// Deleting a running thread that does not free itself terminates it and waits for it; a
// derived class whose Execute uses its own members must do that (Terminate, WaitFor) in its
// own destructor, since by the time the base destructor runs those members are gone.
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread/SyncObjs.h"

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute on a new thread. Only the first call of Start/Resume counts.
    void Start();
    void Resume() { Start(); }

    // Asks the thread to end; Execute is expected to look at Terminated() often.
    void Terminate();
    bool Terminated() const;
    bool Suspended() const;  // created and not yet started
    bool Finished() const;   // Execute has returned

    // Waits until the thread has finished (not for a FreeOnTerminate thread, which may
    // be gone by then). On the user-interface thread it serves Synchronize requests while
    // waiting. Answers ReturnValue.
    int WaitFor();

    // Recorded, and applied to a running thread where the system allows it (a worker may
    // lower its priority, not raise it above normal without privileges).
    void SetPriority(TThreadPriority p);
    TThreadPriority Priority() const { return priority_; }

    bool FreeOnTerminate = false;
    // Runs on the user-interface thread after Execute has returned.
    std::function<void(TThread* sender)> OnTerminate;
    // The exception that ended Execute, if any (kept, never rethrown by this class).
    std::exception_ptr FatalException() const;

    // Runs `step` on the user-interface thread and waits for it (directly when called there).
    void Synchronize(const std::function<void()>& step);

protected:
    virtual void Execute() = 0;
    // Called on the thread after Execute; the default runs OnTerminate through Synchronize.
    virtual void DoTerminate();
    int ReturnValue = 0;

private:
    void Run();
    void ApplyPriority();

    mutable std::mutex mutex_;
    std::thread thread_;
    bool started_ = false;
    bool terminated_ = false;
    bool finished_ = false;
    int nativeTid_ = 0;
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    std::exception_ptr fatal_;
};

// Runs `step` on the user-interface thread from any thread, waiting for it.
void Synchronize(const std::function<void()>& step);

// Serves the pending Synchronize requests; call it on the user-interface thread only (other
// threads get false). With timeoutMs > 0 and nothing pending, waits up to that long for a
// request. Answers whether any request was served.
bool CheckSynchronize(std::uint32_t timeoutMs = 0);

// Called (on the requesting thread) each time a request is queued, so the user-interface
// loop can be woken to call CheckSynchronize. An empty function removes the hook.
void SetSynchronizeWakeup(std::function<void()> wakeup);

// Makes the calling thread the user-interface thread.
void SetMainThread();
bool IsMainThread();
