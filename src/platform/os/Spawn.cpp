#include "platform/os/Spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

extern char** environ;

namespace os {
namespace {

// The two children share this process's memory and run while it is suspended (a
// vfork-like clone), so starting a program copies no page tables, however large this
// process is, and costs no wait for the scheduler to come round to a forked child. They
// report through this record, which only they write until they are gone.
struct SpawnState {
    const char* exe;
    char* const* argv;
    char* const* envp;
    const char* dir;
    int startedFd;
    char* programStack;
    pid_t pid;
    int error;
    bool chdirFailed;
};

constexpr std::size_t kStackBytes = 64 * 1024;

// The program's side, up to exec: only async-signal-safe calls, on a stack of its own, and
// nothing written but the record (the memory is this process's).
[[gnu::no_sanitize_address]] int RunProgram(void* arg) {
    auto* s = static_cast<SpawnState*>(arg);
    // Handlers would run this process's code on shared memory: back to the defaults
    // before any signal is let through. Ignored signals stay ignored, except SIGPIPE.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
            (old.sa_handler != SIG_IGN || sig == SIGPIPE))
            ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Everything beyond stdio is closed at exec, even descriptors opened without
    // O_CLOEXEC by some library.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (s->startedFd >= 0) {
        const bool kept = s->startedFd == kStartedFd ? ::fcntl(kStartedFd, F_SETFD, 0) == 0
                                                     : ::dup2(s->startedFd, kStartedFd) == kStartedFd;
        if (!kept) {
            s->error = errno;
            ::_exit(127);
        }
    }
    if (s->dir && ::chdir(s->dir) != 0) {
        s->error = errno;
        s->chdirFailed = true;
        ::_exit(127);
    }
    ::execve(s->exe, s->argv, s->envp);
    s->error = errno;
    ::_exit(127);
}

// The intermediate: a session of its own, the program, then gone, so that the program is
// re-parented away from us and never becomes our zombie.
[[gnu::no_sanitize_address]] int RunIntermediate(void* arg) {
    auto* s = static_cast<SpawnState*>(arg);
    ::setsid();
    // Returns once the program has executed or ended.
    const pid_t pid = ::clone(RunProgram, s->programStack + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, s);
    if (pid < 0)
        s->error = errno;
    else if (!s->error)
        s->pid = pid;
    ::_exit(0);
}

}  // namespace

bool NamesStartedFd(const char* entry) {
    const std::size_t n = sizeof kStartedFdVariable - 1;
    return std::strncmp(entry, kStartedFdVariable, n) == 0 && entry[n] == '=';
}

SpawnResult SpawnDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& workingDir, int startedFd, const char* fdVariable) {
    SpawnResult result;
    // Everything the children need is built beforehand; they must not allocate.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(exe);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Ours, not one inherited from whoever started us.
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (!NamesStartedFd(*e)) envp.push_back(*e);
    std::string startedVariable =
        std::string(fdVariable ? fdVariable : kStartedFdVariable) + "=" + std::to_string(kStartedFd);
    if (startedFd >= 0) envp.push_back(startedVariable.data());
    envp.push_back(nullptr);

    void* stacks = ::mmap(nullptr, 2 * kStackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED) {
        result.Error = std::strerror(errno);
        return result;
    }
    auto* base = static_cast<char*>(stacks);
    SpawnState state{exe.c_str(), argv.data(), envp.data(), workingDir.empty() ? nullptr : workingDir.c_str(),
                     startedFd, base + kStackBytes, 0, 0, false};
    // No handler of ours may run in a child: every signal waits until they are gone.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t mid = ::clone(RunIntermediate, base + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &state);
    const int cloneErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (mid > 0) {
        while (::waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::munmap(stacks, 2 * kStackBytes);
    if (mid < 0) {
        result.Error = std::strerror(cloneErr);
        return result;
    }
    if (state.error) {
        result.Error = std::strerror(state.error);
        if (state.chdirFailed) result.Error += " (working directory " + workingDir + ")";
        return result;
    }
    if (state.pid == 0) {
        result.Error = "the process could not be started";
        return result;
    }
    result.Pid = state.pid;
    result.Ok = true;
    return result;
}

namespace {
int startedSignal = -1;
}  // namespace

void TakeStartedSignal() {
    const char* named = std::getenv(kStartedFdVariable);
    if (!named) return;
    const bool ours = std::to_string(kStartedFd) == named;
    ::unsetenv(kStartedFdVariable);  // not handed on to anything we start
    struct stat st {};
    if (!ours || ::fstat(kStartedFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    ::fcntl(kStartedFd, F_SETFD, FD_CLOEXEC);
    startedSignal = kStartedFd;
}

void TellStarted() {
    // Closing, not writing: a starter that has gone away could not raise SIGPIPE here.
    if (startedSignal >= 0) ::close(std::exchange(startedSignal, -1));
}

}  // namespace os
