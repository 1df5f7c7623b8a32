/*
 * Tests a thread class whose workers hand steps to the user interface thread, along with its
 * event, locked list and millisecond clock. The test's own thread plays the user interface thread:
 * a worker's Synchronize blocks until that thread serves the queue, through CheckSynchronize or
 * while it waits in WaitFor. A termination handler reaches it the same way, after Execute has
 * ended. A test that starts a worker must therefore keep serving until the worker is done, or the
 * worker stays blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/thread/Thread.h"

namespace {

// Runs a function as Execute.
class FnThread : public TThread {
public:
    // The thread stays suspended until Start. The flag, if given, is written by the destructor and
    // so has to outlive the object.
    explicit FnThread(std::function<void(FnThread&)> fn, std::atomic<bool>* destroyed = nullptr)
        : fn_(std::move(fn)), destroyed_(destroyed) {}
    // Execute uses fn_, which is destroyed right after this body, so the thread must have ended by
    // then; waiting in the base destructor would be too late. A thread with FreeOnTerminate is
    // deleted once it has finished and skips the wait.
    ~FnThread() override {
        if (!FreeOnTerminate) {
            Terminate();
            WaitFor();
        }
        if (destroyed_) *destroyed_ = true;
    }
    using TThread::Terminated;

protected:
    void Execute() override { fn_(*this); }

private:
    std::function<void(FnThread&)> fn_;
    std::atomic<bool>* destroyed_;
};

// Serves the synchronisation queue until `done` holds or two seconds have passed.
template <typename Pred>
bool ServeUntil(Pred done) {
    // Call it on the test's own thread, as no other can serve the queue. The difference of two
    // unsigned readings stays right even if the clock wraps around in between.
    const std::uint32_t start = timeGetTime();
    while (!done()) {
        if (timeGetTime() - start > 2000) return false;
        // Waits at most 5 ms for a request, so the condition is checked again soon even when it
        // changes without one.
        CheckSynchronize(5);
    }
    return true;
}

TEST(Thread, StaysSuspendedUntilStartAndRunsOnAnotherThread) {
    std::atomic<bool> ran{false};
    std::thread::id runner;
    FnThread t([&](FnThread&) {
        runner = std::this_thread::get_id();
        ran = true;
    });
    // Gives a thread that had wrongly started time to show itself.
    Sleep(20);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(t.Suspended());
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.Finished());
    EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(Thread, SynchronizeRunsOnTheUserInterfaceThreadAndWaits) {
    std::thread::id stepThread;
    std::atomic<bool> afterStep{false};
    FnThread t([&](FnThread& self) {
        self.Synchronize([&] { stepThread = std::this_thread::get_id(); });
        afterStep = true;
    });
    t.Start();
    // Nothing serves the queue during this sleep, so the worker has to be stuck inside
    // Synchronize.
    Sleep(30);
    EXPECT_FALSE(afterStep) << "the worker must wait until the step has been served";
    EXPECT_TRUE(ServeUntil([&] { return afterStep.load(); }));
    EXPECT_EQ(stepThread, std::this_thread::get_id());
    t.WaitFor();
}

// Queuing the step would block for good here, since the thread that waits is the one that should
// serve it.
TEST(Thread, SynchronizeOnTheUserInterfaceThreadRunsDirectly) {
    bool ran = false;
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The step throws on the serving thread, but the exception surfaces from Synchronize in the
// worker, where it can be caught by its own type. It does not escape from WaitFor.
TEST(Thread, ExceptionOfAStepIsRaisedAgainInTheWorker) {
    std::atomic<bool> caught{false};
    FnThread t([&](FnThread& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("step failed"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "step failed";
        }
    });
    t.Start();
    t.WaitFor();  // serves the request on this thread while waiting
    EXPECT_TRUE(caught);
}

TEST(Thread, WakeupHookIsCalledForEachRequest) {
    std::atomic<int> wakeups{0};
    SetSynchronizeWakeup([&] { ++wakeups; });
    FnThread t([&](FnThread& self) {
        self.Synchronize([] {});
        self.Synchronize([] {});
    });
    t.Start();
    t.WaitFor();
    // The hook refers to a local counter, so it must be removed before the test returns.
    SetSynchronizeWakeup(nullptr);
    EXPECT_EQ(wakeups, 2);
}

TEST(Thread, CheckSynchronizeServesNothingOffTheUserInterfaceThread) {
    // Starts as true so that the expected false can only come from the call.
    bool answer = true;
    std::thread other([&] { answer = CheckSynchronize(0); });
    other.join();
    EXPECT_FALSE(answer);
    EXPECT_FALSE(CheckSynchronize(0)) << "nothing pending";
}

TEST(Thread, CheckSynchronizeWaitsForARequestUpToItsTimeout) {
    const std::uint32_t start = timeGetTime();
    EXPECT_FALSE(CheckSynchronize(50));
    // Somewhat less than the 50 ms asked for, to allow for the coarseness of the clock.
    EXPECT_GE(timeGetTime() - start, 40u);

    std::atomic<bool> served{false};
    FnThread t([&](FnThread& self) {
        // The delay makes the request arrive while the other thread is already waiting, so the
        // call must wake for it rather than find it queued.
        Sleep(20);
        self.Synchronize([&] { served = true; });
    });
    t.Start();
    EXPECT_TRUE(CheckSynchronize(2000));
    EXPECT_TRUE(served);
    t.WaitFor();
}

TEST(Thread, TerminationHandlerRunsOnTheUserInterfaceThreadAfterExecute) {
    std::thread::id handlerThread;
    std::atomic<bool> executed{false};
    bool executedBeforeHandler = false;
    FnThread t([&](FnThread&) { executed = true; });
    // Set before Start, so that it is in place however quickly Execute ends. WaitFor below is what
    // serves it on this thread.
    t.OnTerminate = [&](TThread* sender) {
        handlerThread = std::this_thread::get_id();
        executedBeforeHandler = executed && sender == &t;
    };
    t.Start();
    t.WaitFor();
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(executedBeforeHandler);
}

TEST(Thread, FreeOnTerminateDeletesTheThreadAfterItsHandler) {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> handled{false};
    // Nobody deletes this pointer here: the object frees itself, so it must not be touched once it
    // has been started.
    auto* t = new FnThread([](FnThread&) {}, &destroyed);
    t->FreeOnTerminate = true;
    t->OnTerminate = [&](TThread*) {
        EXPECT_FALSE(destroyed);
        handled = true;
    };
    t->Start();
    EXPECT_TRUE(ServeUntil([&] { return destroyed.load(); }));
    // The destructor sets its flag last, so both flags together with the check inside the handler
    // prove the order: handler first, then deletion.
    EXPECT_TRUE(handled);
}

TEST(Thread, DeletingARunningThreadTerminatesAndWaitsForIt) {
    std::atomic<bool> sawTerminate{false};
    auto t = std::make_unique<FnThread>([&](FnThread& self) {
        while (!self.Terminated()) Sleep(1);
        sawTerminate = true;
    });
    t->Start();
    Sleep(10);
    // The worker's loop ends only when it sees Terminated, so the destructor must ask for
    // termination before it waits, or this would hang.
    t.reset();
    EXPECT_TRUE(sawTerminate);
}

TEST(Thread, DeletingANeverStartedThreadIsQuiet) {
    std::atomic<bool> ran{false};
    { FnThread t([&](FnThread&) { ran = true; }); }
    // Terminate and WaitFor in the destructor must cope with a thread that never ran, without
    // running Execute to get it finished.
    EXPECT_FALSE(ran);
}

TEST(Thread, ExceptionInExecuteIsKeptNotPropagated) {
    FnThread t([](FnThread&) { throw std::runtime_error("boom"); });
    t.Start();
    t.WaitFor();
    // Must stop the test when empty, since rethrowing a null exception pointer is undefined.
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

// Checks just the value the object keeps, not how the system schedules the thread.
TEST(Thread, PriorityIsRecorded) {
    FnThread t([](FnThread&) {});
    t.SetPriority(TThreadPriority::tpLower);
    t.Start();
    t.WaitFor();
    EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);
}

TEST(Event, AutoResetLetsOneWaitThrough) {
    TEvent e;
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout) << "created not signalled";
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(e.WaitFor(10), TWaitResult::wrTimeout) << "the first wait reset it";
    e.SetEvent();
    // A reset takes back a signal that no wait has used yet.
    e.ResetEvent();
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(Event, TimedWaitLastsItsTimeout) {
    TEvent e;
    const std::uint32_t start = timeGetTime();
    EXPECT_EQ(e.WaitFor(60), TWaitResult::wrTimeout);
    const std::uint32_t took = timeGetTime() - start;
    EXPECT_GE(took, 55u);
}

TEST(Event, SetEventWakesAnInfiniteWaitAtOnce) {
    TEvent e;
    std::atomic<std::uint32_t> wokenAfter{0};
    const std::uint32_t start = timeGetTime();
    std::thread waiter([&] {
        e.WaitFor(INFINITE);
        wokenAfter = timeGetTime() - start;
    });
    Sleep(30);
    e.SetEvent();
    waiter.join();
    // The lower bound shows that the waiter did not get through before the event was set 30 ms in;
    // the upper one, that it woke promptly.
    EXPECT_GE(wokenAfter.load(), 25u);
    EXPECT_LT(wokenAfter.load(), 1000u);
}

TEST(ThreadList, LockIsReentrantAndExcludesOtherThreads) {
    TThreadList<int*> list;
    int a = 1, b = 2;
    list.Add(&a);
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(list.Count(), 2u) << "duplicates are ignored";

    // A reference to the live list, not a copy, which is why the removal below shows in its size:
    // two items become one.
    auto& items = list.LockList();
    list.Remove(&a);  // locks again on the same thread
    EXPECT_EQ(items.size(), 1u);
    std::atomic<bool> otherGotIn{false};
    std::thread other([&] {
        list.LockList();
        otherGotIn = true;
        list.UnlockList();
    });
    Sleep(30);
    EXPECT_FALSE(otherGotIn);
    // Must come before the join, because the other thread cannot end until it gets the lock.
    list.UnlockList();
    other.join();
    EXPECT_TRUE(otherGotIn);
}

TEST(Clock, AdvancesInMilliseconds) {
    const std::uint32_t a = timeGetTime();
    Sleep(25);
    const std::uint32_t d = timeGetTime() - a;
    EXPECT_GE(d, 24u);
    EXPECT_LT(d, 2000u);
}

}  // namespace
