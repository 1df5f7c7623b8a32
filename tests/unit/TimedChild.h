#pragma once
// Runs a piece of a test in a forked child, so that a call that would hang the process
// (an open() on a named pipe) or spend its memory cannot take the test program with it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testutil {

struct ChildEnd {
    bool finished = false;  // false: still running at the limit, then killed
    int exitCode = -1;      // the child's exit code when it finished normally
};

inline ChildEnd RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) _exit(body());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return {};
}

}  // namespace testutil
