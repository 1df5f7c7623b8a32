/*
 * Runs work on threads that their handles join, so destroying or reassigning a handle blocks until
 * its work ends. RunInParallel relies on this, and runs on the caller each index whose thread
 * could not start. Two Linux helpers set the calling thread's niceness and count runnable threads.
 */
#include "platform/thread/Worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

TWorker::TWorker(std::function<void()> work, TWorkerPriority priority)
    : thread_([work = std::move(work), priority] {
          if (priority == TWorkerPriority::idle) {
              // Best effort, as for any priority: the work runs either way.
              sched_param none{};
              (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
          }
          work();
      }) {}

TWorker& TWorker::operator=(TWorker&& other) noexcept {
    if (this != &other) {
        // Move-assigning over a joinable std::thread calls std::terminate, so the old thread is
        // joined first.
        Join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

TWorker::~TWorker() { Join(); }

bool TWorker::Started() const noexcept { return thread_.joinable(); }

void TWorker::Join() noexcept {
    if (thread_.joinable()) thread_.join();
}

void RunInParallel(unsigned count, const std::function<void(unsigned)>& body) {
    if (count == 0) return;
    std::vector<TWorker> workers;
    try {
        workers.resize(count);
    } catch (const std::exception&) {
        for (unsigned i = 0; i < count; ++i) body(i);
        return;
    }
    for (unsigned i = 1; i < count; ++i) {
        try {
            // Capturing body by reference holds because the vector's destructor joins the workers
            // before this function returns.
            workers[i] = TWorker([&body, i] { body(i); });
        } catch (const std::exception&) {
            // No thread to be had: done here below.
        }
    }
    body(0);
    // Nothing is joined yet, so an unstarted worker means creation failed: with count 4 and no
    // thread for 2, body(2) runs here.
    for (unsigned i = 1; i < count; ++i)
        if (!workers[i].Started()) body(i);
}

// Linux keeps niceness per thread, so passing the thread id affects the caller alone.
void LowerThisThread(int niceness) noexcept { (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), niceness); }

unsigned RunnableThreads() noexcept {
    // The fourth field of the load line: runnable / all threads, e.g. "0.52 0.58 0.59 3/245 1234".
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = 0;
    double load[3];
    unsigned runnable = 0, all = 0;
    return std::sscanf(text, "%lf %lf %lf %u/%u", &load[0], &load[1], &load[2], &runnable, &all) == 5 ? runnable : 0;
}
