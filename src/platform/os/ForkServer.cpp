#include "platform/os/ForkServer.h"

#include <fcntl.h>
#include <linux/prctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace os {
namespace {

constexpr char kServerVariable[] = "GLASSWING_FORK_SERVER_FD";
constexpr int kServerFd = 3;
// A start larger than this (a huge environment) is made the ordinary way.
constexpr std::size_t kMostRequest = 128 * 1024;
// A server that does not answer within this is taken for gone.
constexpr int kReplyMs = 10000;

struct Reply {
    int pid;
    int error;
    int chdirFailed;
};

// Request: the argument count, the arguments, the working directory and the environment,
// each ended by '\0'; the started signal, if any, rides along as a descriptor.
std::string Request(const std::vector<std::string>& args, const std::string& dir) {
    std::string m = std::to_string(args.size());
    m.push_back('\0');
    for (const std::string& a : args) m.append(a).push_back('\0');
    m.append(dir).push_back('\0');
    for (char** e = environ; *e; ++e)
        if (!NamesStartedFd(*e)) m.append(*e).push_back('\0');
    return m;
}

// Descriptor 3 is a packet socket whose peer is of our user: the starter's end.
bool IsStartersSocket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    ucred peer{};
    socklen_t peerLen = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET &&
           ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) == 0 && peer.uid == ::getuid();
}

// Shows `area` (the arguments, then the environment, each ended by '\0'; anonymous
// memory, as the kernel reads it) as this process's command line and environment, as
// ps and /proc show them for a process executed with them.
bool ShowAsCommandLine(char* area, std::size_t argBytes, std::size_t allBytes) {
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<unsigned long long> f;  // f[k - 3] is field k of proc(5)
    std::string field;
    while (fields >> field) f.push_back(std::strtoull(field.c_str(), nullptr, 10));
    if (f.size() < 49) return false;
    prctl_mm_map map{};
    map.start_code = f[23], map.end_code = f[24], map.start_stack = f[25];
    map.start_data = f[42], map.end_data = f[43], map.start_brk = f[44];
    map.brk = reinterpret_cast<unsigned long long>(::sbrk(0));
    map.arg_start = reinterpret_cast<unsigned long long>(area);
    map.arg_end = map.arg_start + argBytes;
    map.env_start = map.arg_end, map.env_end = map.arg_start + allBytes;
    map.exe_fd = static_cast<__u32>(-1);
    return ::prctl(PR_SET_MM, PR_SET_MM_MAP, reinterpret_cast<unsigned long>(&map), sizeof map, 0) == 0;
}

// The started process's side of a start, in the fork: true when it can go on as asked
// (`argc`, `argv` set), false with `error` set.
bool BecomeStarted(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env, int startedFd, int* argc, char*** argv, int* error,
                   bool* chdirFailed) {
    ::setsid();
    ::signal(SIGCHLD, SIG_DFL);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
        *error = errno, *chdirFailed = true;
        return false;
    }
    if (startedFd >= 0) {
        if (::dup2(startedFd, kStartedFd) != kStartedFd) {
            *error = errno;
            return false;
        }
        ::close(startedFd);
    }
    // One anonymous block holding the arguments and the environment, never freed: argv
    // and environ point into it for the life of the process.
    std::vector<std::string> all = args;
    all.insert(all.end(), env.begin(), env.end());
    if (startedFd >= 0) all.push_back(std::string(kStartedFdVariable) + "=" + std::to_string(kStartedFd));
    std::size_t bytes = 0, argBytes = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bytes += all[i].size() + 1;
        if (i + 1 == args.size()) argBytes = bytes;
    }
    auto* area = static_cast<char*>(std::malloc(bytes));
    auto** pointers = static_cast<char**>(std::malloc((all.size() + 2) * sizeof(char*)));
    if (!area || !pointers) {
        *error = ENOMEM;
        return false;
    }
    char* at = area;
    for (std::size_t i = 0, k = 0; i < all.size(); ++i) {
        std::memcpy(at, all[i].c_str(), all[i].size() + 1);
        pointers[k++] = at;
        if (i + 1 == args.size()) pointers[k++] = nullptr;  // argv's end; environ follows
        at += all[i].size() + 1;
    }
    pointers[all.size() + 1] = nullptr;
    environ = pointers + args.size() + 1;
    if (!ShowAsCommandLine(area, argBytes, bytes)) {
        // Where the kernel will not show it, the program is executed anew after all.
        ::execve(pointers[0], pointers, environ);
        *error = errno;
        return false;
    }
    *argc = int(args.size());
    *argv = pointers;
    return true;
}

// Returns only in a started process.
void Serve(int socket, int* argc, char*** argv);

}  // namespace

std::unique_ptr<TForkServer> TForkServer::Start(const std::string& exe) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    const SpawnResult started = SpawnDetached(exe, {}, "", ends[1], kServerVariable);
    ::close(ends[1]);
    if (!started.Ok) {
        ::close(ends[0]);
        return nullptr;
    }
    return std::unique_ptr<TForkServer>(new TForkServer(exe, started.Pid, ends[0]));
}

TForkServer::~TForkServer() { ::close(socket_); }

SpawnResult TForkServer::Spawn(const std::vector<std::string>& args, const std::string& workingDir,
                               int startedFd) {
    std::vector<std::string> all = {exe_};
    all.insert(all.end(), args.begin(), args.end());
    const std::string request = Request(all, workingDir);
    SpawnResult result;
    if (request.size() > kMostRequest) return result;
    iovec io{const_cast<char*>(request.data()), request.size()};
    msghdr msg{};
    msg.msg_iov = &io, msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (startedFd >= 0) {
        msg.msg_control = control, msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET, c->cmsg_type = SCM_RIGHTS, c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &startedFd, sizeof(int));
    }
    std::lock_guard lock(mutex_);
    if (gone_) return result;
    // A reply that came late would be taken for the next start's: a server that failed
    // once is done with (shut down, it ends).
    const auto giveUp = [this, &result] {
        ::shutdown(socket_, SHUT_RDWR);
        gone_ = true;
        return result;
    };
    ssize_t sent;
    do sent = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(request.size())) return giveUp();
    pollfd p{socket_, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, kReplyMs);
    while (ready < 0 && errno == EINTR);
    Reply reply{};
    if (ready != 1 || ::recv(socket_, &reply, sizeof reply, 0) != ssize_t(sizeof reply)) return giveUp();
    if (reply.error) {
        result.Error = std::strerror(reply.error);
        if (reply.chdirFailed) result.Error += " (working directory " + workingDir + ")";
        return result;
    }
    if (reply.pid <= 0) {
        result.Error = "the process could not be started";
        return result;
    }
    result.Pid = reply.pid;
    result.Ok = true;
    return result;
}

void ServeForksIfAsked(int* argc, char*** argv) {
    const char* named = std::getenv(kServerVariable);
    if (!named) return;
    const bool ours = std::to_string(kServerFd) == named;
    ::unsetenv(kServerVariable);
    if (!ours || !IsStartersSocket(kServerFd)) return;
    ::fcntl(kServerFd, F_SETFD, FD_CLOEXEC);
    Serve(kServerFd, argc, argv);
}

namespace {

std::vector<std::string> Split(const char* at, const char* end) {
    std::vector<std::string> out;
    while (at < end) {
        const std::size_t n = std::strlen(at);
        out.emplace_back(at, n);
        at += n + 1;
    }
    return out;
}

void Serve(int socket, int* argc, char*** argv) {
    // Started processes are not waited for; the kernel reaps them.
    ::signal(SIGCHLD, SIG_IGN);
    std::vector<char> buffer(kMostRequest);
    for (;;) {
        iovec io{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &io, msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msg.msg_control = control, msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) ::_exit(0);  // the starter has gone
        int startedFd = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&startedFd, CMSG_DATA(c), sizeof(int));
        Reply reply{};
        std::vector<std::string> fields;
        if (!(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && got > 0 && buffer[std::size_t(got) - 1] == '\0')
            fields = Split(buffer.data(), buffer.data() + got);
        const std::size_t count = fields.empty() ? 0 : std::strtoul(fields[0].c_str(), nullptr, 10);
        int status[2] = {-1, -1};
        if (count == 0 || fields.size() < count + 2) {
            reply.error = EINVAL;
        } else if (::pipe2(status, O_CLOEXEC) != 0) {
            reply.error = errno;
        } else {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(socket), ::close(status[0]);
                const std::vector<std::string> args(fields.begin() + 1, fields.begin() + 1 + long(count));
                const std::vector<std::string> env(fields.begin() + 2 + long(count), fields.end());
                Reply mine{};
                bool chdirFailed = false;
                if (BecomeStarted(args, fields[count + 1], env, startedFd, argc, argv, &mine.error, &chdirFailed)) {
                    ::close(status[1]);  // started: the server sees the pipe close with nothing said
                    return;
                }
                mine.chdirFailed = chdirFailed;
                (void)!::write(status[1], &mine, sizeof mine);
                ::_exit(127);
            }
            ::close(status[1]);
            if (pid < 0) {
                reply.error = errno;
            } else {
                Reply failed{};
                ssize_t n;
                do n = ::read(status[0], &failed, sizeof failed);
                while (n < 0 && errno == EINTR);
                reply = n == ssize_t(sizeof failed) ? failed : Reply{pid, 0, 0};
            }
            ::close(status[0]);
        }
        if (startedFd >= 0) ::close(startedFd);
        (void)!::send(socket, &reply, sizeof reply, MSG_NOSIGNAL);
    }
}

}  // namespace
}  // namespace os
