// Start-up probe. Starts a program and waits until its picture is on the screen:
//   gw_xprobe [--timeout-ms N] [--pixel X,Y=RRGGBB] [--tolerance T] program [args...]
//   ms=<exec until the pixel shows> map_ms=<exec until the map> vmhwm_kb=<peak resident KiB>
// X,Y is a point of the program's first mapped top-level window (relative to its origin;
// "c" for the window's centre); the picture counts as shown once the screen there has the
// colour RRGGBB, each channel within T (default 24). Without --pixel, ms is the map.
// A window maps before it paints in some programs and after it in others, so only the
// pixel is a fair comparison.
//   gw_xprobe [--timeout-ms N] --copies N program [args...]
//   pss_kb=<mean proportional set size per process> rss_kb=<mean resident> copies=N
// starts N copies at once, waits until each mapped a window and then one more second,
// and reads their memory from /proc/<pid>/smaps_rollup.
// The program is stopped afterwards. Needs $DISPLAY.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

long RollupKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

struct Pixel {
    bool centre = false;
    int x = 0, y = 0;
    unsigned rgb = 0;
};

bool ParsePixel(const char* text, Pixel& p) {
    unsigned rgb = 0;
    if (std::sscanf(text, "c=%x", &rgb) == 1) {
        p.centre = true;
        p.rgb = rgb;
        return true;
    }
    if (std::sscanf(text, "%d,%d=%x", &p.x, &p.y, &rgb) == 3) {
        p.rgb = rgb;
        return true;
    }
    return false;
}

// The colour of one screen point, read from the root window (what a user sees).
std::optional<unsigned> ScreenRgb(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    const unsigned long v = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return static_cast<unsigned>(v & 0xFFFFFF);  // TrueColor 24: 0xRRGGBB
}

bool Near(unsigned a, unsigned b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = int((a >> shift) & 255), cb = int((b >> shift) & 255);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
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
    int tolerance = 24;
    int copies = 0;
    std::optional<Pixel> pixel;
    while (first + 1 < argc && argv[first][0] == '-') {
        const std::string opt = argv[first];
        if (opt == "--timeout-ms") {
            timeoutMs = std::atol(argv[first + 1]);
        } else if (opt == "--tolerance") {
            tolerance = std::atoi(argv[first + 1]);
        } else if (opt == "--copies") {
            copies = std::max(1, std::atoi(argv[first + 1]));
        } else if (opt == "--pixel") {
            Pixel p;
            if (!ParsePixel(argv[first + 1], p)) {
                std::fprintf(stderr, "gw_xprobe: --pixel X,Y=RRGGBB or c=RRGGBB\n");
                return 2;
            }
            pixel = p;
        } else {
            break;
        }
        first += 2;
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: %s [--timeout-ms N] [--pixel X,Y=RRGGBB|c=RRGGBB] [--tolerance T] [--copies N] "
                     "program [args...]\n",
                     argv[0]);
        return 2;
    }
    // A server busy with many clients may refuse a connection for a moment.
    Display* d = nullptr;
    for (int attempt = 0; attempt < 20 && !(d = XOpenDisplay(nullptr)); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!d) {
        std::fprintf(stderr, "gw_xprobe: cannot open the X display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const int n = copies ? copies : 1;
    std::vector<pid_t> children;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        pid_t child = 0;
        // The program's own output goes to stderr, so stdout carries only our figures.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, 2, 1);
        const int rc = posix_spawnp(&child, argv[first], &fa, nullptr, argv + first, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            std::fprintf(stderr, "gw_xprobe: cannot start %s: %s\n", argv[first], std::strerror(rc));
            for (pid_t c : children) Stop(c);
            return 2;
        }
        children.push_back(child);
    }
    const auto stopAll = [&] {
        for (pid_t c : children) Stop(c);
    };
    const auto ours = [&](std::optional<long> pid) {
        if (!pid) return true;  // a program that does not say; nothing else starts here
        for (pid_t c : children)
            if (IsSelfOrDescendant(*pid, c)) return true;
        return false;
    };
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };

    std::optional<Clock::time_point> mapped;
    Window window = 0;
    int maps = 0;
    while (maps < n) {
        if (elapsedMs() > timeoutMs) {
            std::fprintf(stderr, "gw_xprobe: %d of %d windows before the time-out\n", maps, n);
            stopAll();
            return 1;
        }
        if (n == 1 && ::waitpid(children[0], nullptr, WNOHANG) == children[0]) {
            std::fprintf(stderr, "gw_xprobe: no window (the program ended)\n");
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
        if (!ours(TopLevelPid(d, ev.xmap.window))) continue;
        ++maps;
        if (!mapped) {
            XSync(d, False);
            mapped = Clock::now();
            window = ev.xmap.window;
        }
    }

    if (copies) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long pss = 0, rss = 0;
        for (pid_t c : children) {
            pss += RollupKb(c, "Pss:");
            rss += RollupKb(c, "Rss:");
        }
        std::printf("pss_kb=%ld rss_kb=%ld copies=%d\n", pss / n, rss / n, n);
        std::fflush(stdout);
        stopAll();
        XCloseDisplay(d);
        return 0;
    }

    Clock::time_point shown = *mapped;
    if (pixel) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, window, &a);
        int sx = 0, sy = 0;
        Window child = 0;
        XTranslateCoordinates(d, window, root, pixel->centre ? a.width / 2 : pixel->x,
                              pixel->centre ? a.height / 2 : pixel->y, &sx, &sy, &child);
        if (sx < 0 || sy < 0 || sx >= DisplayWidth(d, DefaultScreen(d)) || sy >= DisplayHeight(d, DefaultScreen(d))) {
            std::fprintf(stderr, "gw_xprobe: the point %d,%d is off the screen\n", sx, sy);
            stopAll();
            return 1;
        }
        for (;;) {
            if (auto rgb = ScreenRgb(d, sx, sy); rgb && Near(*rgb, pixel->rgb, tolerance)) break;
            if (elapsedMs() > timeoutMs) {
                auto rgb = ScreenRgb(d, sx, sy);
                std::fprintf(stderr, "gw_xprobe: the screen at %d,%d stayed %06x\n", sx, sy, rgb ? *rgb : 0u);
                stopAll();
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        shown = Clock::now();
    }

    // Peak memory once the picture is up: sampled a little longer for a late peak.
    long hwm = 0;
    while (Clock::now() - shown < std::chrono::milliseconds(150)) {
        hwm = std::max(hwm, VmHwmKb(children[0]));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hwm = std::max(hwm, VmHwmKb(children[0]));
    const auto ms = [&](Clock::time_point t) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    };
    std::printf("ms=%ld map_ms=%ld vmhwm_kb=%ld\n", ms(shown), ms(*mapped), hwm);
    std::fflush(stdout);
    stopAll();
    XCloseDisplay(d);
    return 0;
}
