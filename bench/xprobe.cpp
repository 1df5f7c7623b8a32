// Start-up probe: starts a program, waits until it maps its first top-level window and
// prints the time that took and the program's peak resident memory right after:
//   gw_xprobe [--timeout-ms N] program [args...]
//   ms=<milliseconds from start to the mapped window> vmhwm_kb=<peak resident KiB>
// The window counts once the server has answered a round trip after its MapNotify.
// Memory is sampled for 300 ms after the map (the largest value wins), then the program
// is stopped. Needs $DISPLAY.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Windows may vanish while we look at them; such errors only mean "not this one".
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::optional<long> WindowPid(Display* d, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, rest = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &n, &rest, &data) == Success &&
        type == XA_CARDINAL && format == 32 && n == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// The pid of a top-level window, or of the client inside it when a window manager
// framed it.
std::optional<long> TopLevelPid(Display* d, Window w) {
    if (auto pid = WindowPid(d, w)) return pid;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::optional<long> pid;
    if (XQueryTree(d, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !pid; ++i) pid = WindowPid(d, kids[i]);
    if (kids) XFree(kids);
    return pid;
}

long ParentPid(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    char state = 0;
    long ppid = 0;
    if (close == std::string::npos || std::sscanf(s.c_str() + close + 1, " %c %ld", &state, &ppid) != 2)
        return 0;
    return ppid;
}

// A wrapper script may have started the program that owns the window.
bool IsSelfOrDescendant(long pid, long ancestor) {
    for (int depth = 0; pid > 1 && depth < 16; ++depth, pid = ParentPid(pid))
        if (pid == ancestor) return true;
    return false;
}

long VmHwmKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    long timeoutMs = 30000;
    if (argc > 2 && std::strcmp(argv[1], "--timeout-ms") == 0) {
        timeoutMs = std::atol(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--timeout-ms N] program [args...]\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "gw_xprobe: cannot open the X display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    // The program's own output goes to stderr, so stdout carries only our figures.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
    const int rc = posix_spawnp(&child, argv[first], &fa, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        std::fprintf(stderr, "gw_xprobe: cannot start %s: %s\n", argv[first], std::strerror(rc));
        return 2;
    }

    std::optional<Clock::time_point> mapped;
    while (!mapped) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed > timeoutMs || ::waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "gw_xprobe: no window %s\n", elapsed > timeoutMs ? "before the time-out" : "(the program ended)");
            if (elapsed > timeoutMs) Stop(child);
            return 1;
        }
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != MapNotify || ev.xmap.event != root) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, ev.xmap.window, &a) || a.width <= 1 || a.height <= 1) continue;
        std::optional<long> pid = TopLevelPid(d, ev.xmap.window);
        if (pid && !IsSelfOrDescendant(*pid, child)) continue;
        XSync(d, False);
        mapped = Clock::now();
    }

    long hwm = 0;
    while (Clock::now() - *mapped < std::chrono::milliseconds(300)) {
        hwm = std::max(hwm, VmHwmKb(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hwm = std::max(hwm, VmHwmKb(child));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*mapped - start).count();
    std::printf("ms=%ld vmhwm_kb=%ld\n", static_cast<long>(ms), hwm);
    std::fflush(stdout);
    Stop(child);
    XCloseDisplay(d);
    return 0;
}
