/*
 * Tests worker handles that wait for their work, the lowering of thread priority, the count of
 * runnable threads and the running of numbered parts in parallel. A TWorker starts its function on
 * construction, and joining, destroying or overwriting the handle waits for it to end. The tests
 * lean on that: their functions write to locals by reference, and the results are read after Join.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread/Worker.h"

namespace {

// Linux keeps the nice value per thread, so the thread's own id is asked for; the process id would
// give the main thread's value.
int ThisThreadsNice() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

}  // namespace

// Whatever ends a handle's life, the work has ended by then: nothing outlives its data.
TEST(Worker, EveryWayAHandleEndsWaitsForItsWork) {
    struct Way {
        const char* name;
        // A plain function pointer is enough since the lambdas below capture nothing. In the
        // first, the work moves into a local handle that dies as the lambda returns.
        void (*end)(TWorker&);
    } ways[] = {
        {"destroyed", [](TWorker& w) { TWorker gone(std::move(w)); }},
        {"joined", [](TWorker& w) { w.Join(); }},
        {"assigned over", [](TWorker& w) { w = TWorker([] {}); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::atomic<bool> done{false};
        TWorker worker([&done] {
            // Long enough that a handle which did not wait would almost surely be caught with done
            // still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            done = true;
        });
        EXPECT_TRUE(worker.Started());
        way.end(worker);
        EXPECT_TRUE(done);
    }
    TWorker none;
    EXPECT_FALSE(none.Started());
    none.Join();  // nothing to wait for
}

TEST(Worker, IdleWorkRunsAtIdlePriorityAndNormalWorkDoesNot) {
    int idle = -1, normal = -1;
    // Join on the temporary makes the worker's write to idle visible and complete before it is
    // read.
    TWorker([&idle] { idle = sched_getscheduler(0); }, TWorkerPriority::idle).Join();
    TWorker([&normal] { normal = sched_getscheduler(0); }).Join();
    EXPECT_EQ(idle, SCHED_IDLE);
    EXPECT_EQ(normal, sched_getscheduler(0));  // as the thread that started it
}

TEST(Worker, LoweringAThreadLeavesTheOthersAlone) {
    // 19 is the highest nice value Linux allows: from 0 the target is 5, from 16 it is 19 rather
    // than 21.
    const int before = ThisThreadsNice(), lower = std::min(before + 5, 19);
    int lowered = 0;
    TWorker([&] {
        LowerThisThread(lower);
        lowered = ThisThreadsNice();
    }).Join();
    EXPECT_EQ(lowered, lower);
    EXPECT_EQ(ThisThreadsNice(), before);
}

// Busy threads are seen as busy: decisions on extra threads rest on it.
TEST(RunnableThreads, CountsThreadsThatAreRunning) {
    constexpr unsigned kSpinners = 6;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> spinning{0};
    std::vector<TWorker> spinners;
    for (unsigned i = 0; i < kSpinners; ++i)
        spinners.emplace_back([&] {
            ++spinning;
            while (!stop) {
            }
        });
    while (spinning < kSpinners) std::this_thread::yield();
    // Has to be taken before stop is set, while all six threads are known to have entered their
    // loops.
    const unsigned seen = RunnableThreads();
    stop = true;
    for (TWorker& w : spinners) w.Join();
    // A lower bound only, as other threads may be runnable too.
    EXPECT_GE(seen, kSpinners);
}

TEST(RunInParallel, RunsEachPartOnceTheFirstOnTheCallingThread) {
    // With 0 nothing may be called, and with 1 the calling thread does it all, so the last loop
    // has nothing to check.
    for (unsigned count : {0u, 1u, 4u, 9u}) {
        SCOPED_TRACE(count);
        std::mutex m;
        std::vector<int> runs(count, 0);
        std::vector<std::thread::id> on(count);
        RunInParallel(count, [&](unsigned i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard lock(m);
            ++runs[i];
            on[i] = std::this_thread::get_id();
        });
        EXPECT_EQ(runs, std::vector<int>(count, 1));
        if (count > 0) {
            EXPECT_EQ(on[0], std::this_thread::get_id());
        }
        for (unsigned i = 1; i < count; ++i) EXPECT_NE(on[i], std::this_thread::get_id()) << i;
    }
}
