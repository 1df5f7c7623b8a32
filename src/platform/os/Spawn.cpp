#include "platform/os/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace os {
namespace {

// What the intermediate and the final child report through the pipe. Each record is
// one write of less than PIPE_BUF bytes, so records never interleave.
struct Report {
    enum Kind : int { Started, ChdirFailed, ExecFailed, ForkFailed } kind;
    int value;  // pid for Started, errno otherwise
};

void Send(int fd, Report::Kind kind, int value) {
    Report r{kind, value};
    ssize_t n;
    do {
        n = ::write(fd, &r, sizeof r);
    } while (n < 0 && errno == EINTR);
}

// Runs in the forked intermediate: only async-signal-safe calls from here on, because
// the parent may have other threads holding locks (malloc, stdio) at the time of fork.
[[noreturn]] void RunIntermediate(int reportFd, const char* exe, char* const* argv,
                                  const char* dir) {
    ::setsid();
    // _Fork: fork() would run other libraries' atfork handlers, which are not safe here.
    pid_t pid = ::_Fork();
    if (pid < 0) {
        Send(reportFd, Report::ForkFailed, errno);
        ::_exit(127);
    }
    if (pid > 0) {
        Send(reportFd, Report::Started, pid);
        ::_exit(0);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // Everything beyond stdio is closed at exec, even descriptors opened without
    // O_CLOEXEC by some library; the report pipe already is.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (dir && ::chdir(dir) != 0) {
        Send(reportFd, Report::ChdirFailed, errno);
        ::_exit(127);
    }
    ::execve(exe, argv, environ);
    Send(reportFd, Report::ExecFailed, errno);
    ::_exit(127);
}

}  // namespace

SpawnResult SpawnDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& workingDir) {
    SpawnResult result;
    // Everything the children need is built before fork; they must not allocate.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(exe);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const char* dir = workingDir.empty() ? nullptr : workingDir.c_str();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.Error = std::strerror(errno);
        return result;
    }
    pid_t mid = ::fork();
    if (mid == 0) {
        ::close(fds[0]);
        RunIntermediate(fds[1], exe.c_str(), argv.data(), dir);
    }
    const int forkErr = errno;
    ::close(fds[1]);
    if (mid < 0) {
        ::close(fds[0]);
        result.Error = std::strerror(forkErr);
        return result;
    }

    // Reads until every writer is gone: the intermediate after its report, the program
    // at exec (close-on-exec) or after reporting why it could not get there.
    int failure = 0;
    Report::Kind failedAt = Report::Started;
    Report r{};
    for (;;) {
        ssize_t n = ::read(fds[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == Report::Started)
            result.Pid = r.value;
        else if (!failure) {
            failure = r.value;
            failedAt = r.kind;
        }
    }
    ::close(fds[0]);
    while (::waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (failure) {
        result.Error = std::strerror(failure);
        if (failedAt == Report::ChdirFailed) result.Error += " (working directory " + workingDir + ")";
        return result;
    }
    if (result.Pid == 0) {
        result.Error = "the process could not be started";
        return result;
    }
    result.Ok = true;
    return result;
}

}  // namespace os
