// COUNT different pictures dropped at once on the operation screen through real XDND (the
// test drag source, moved by xdotool), side by side with a shell that starts COUNT
// `feh --borderless` at once on the same files. Rounds alternate which of the two goes
// first. Per round: the time from the release of the button (Glasswing) or the shell's
// start (feh) until every process exists and until every picture window is mapped, and
// the PSS of all the processes involved (Glasswing: the picture processes and the
// launcher). A third run starts the picture processes from a shell without the launcher, to
// tell the launcher's own time from the processes'. Figures, not a test; needs an X display
// without a window manager (bench/operate.sh makes one).
//   bench_operate GLASSWING DRAGSOURCE [COUNT] [ROUNDS]
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/Graphics.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A photo-like 1000 × 1000 picture, different for every index.
void WritePicture(const std::string& path, int index) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(1000, 1000);
    for (int y = 0; y < 1000; ++y) {
        gdi::BYTE* row = b.Handle()->MutableRowTop(y);
        for (int x = 0; x < 1000; ++x) {
            const double v = std::sin(x * 0.01 + index) * std::cos(y * 0.013 - index * 0.5);
            row[x * 3 + 0] = gdi::BYTE(128 + 100 * v + ((x * 7 + y * 3 + index) % 17));
            row[x * 3 + 1] = gdi::BYTE((x + y + index * 40) * 255 / 2000);
            row[x * 3 + 2] = gdi::BYTE(200 - 150 * v * v + ((x ^ y) & 7));
        }
    }
    TJPEGImage j;
    j.Assign(&b);
    j.SaveToFile(path);
}

pid_t Spawn(const std::vector<std::string>& args, bool search = false, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = search ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args, true);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
bool MouseTo(int x, int y) { return Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

// The processes of the round before may still be letting go of their connections.
Display* OpenDisplay() {
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms))
        if (Display* d = XOpenDisplay(nullptr)) return d;
    std::fprintf(stderr, "bench_operate: the X server takes no more connections\n");
    std::exit(1);
}

// Counts top-level windows being mapped, on a connection and thread of its own.
class MapWatch {
public:
    MapWatch() : dpy_(OpenDisplay()) {
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
        thread_ = std::thread([this] { Run(); });
    }
    ~MapWatch() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
    }
    int Count() const { return count_; }
    Clock::time_point Last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    void Run() {
        std::set<Window> seen;
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                // Picture windows only: without a window manager feh's are override-redirect,
                // as are small ones such as a drag's icon, so tell them by their size.
                XWindowAttributes a;
                if (ev.type == MapNotify && XGetWindowAttributes(dpy_, ev.xmap.window, &a) && a.width >= 200 &&
                    a.height >= 200 && seen.insert(ev.xmap.window).second) {
                    std::lock_guard lock(mutex_);
                    last_ = Clock::now();
                    ++count_;
                }
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    Display* dpy_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::mutex mutex_;
    Clock::time_point last_;
};

std::vector<std::string> CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// Processes whose command line satisfies `match`.
template <class F>
std::vector<pid_t> Processes(F match) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (match(CommandLine(std::stoi(name)))) pids.push_back(std::stoi(name));
    }
    return pids;
}

long PssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

void EndAll(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);  // we are their subreaper
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A window's place on the screen, found by its title (no window manager: a child of the root).
bool FindWindow(const char* title, int& x, int& y, std::chrono::milliseconds limit) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    bool found = false;
    for (auto end = Clock::now() + limit; !found && Clock::now() < end; std::this_thread::sleep_for(30ms)) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            XWindowAttributes a;
            if (XGetWindowProperty(dpy, children[i], netName, 0, 64, False, utf8, &type, &format, &items, &after,
                                   &data) == Success &&
                data && std::string(reinterpret_cast<char*>(data), items) == title &&
                XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
                x = a.x, y = a.y;
                found = true;
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return found;
}

struct Figures {
    double startedMs = -1;  // until every process exists
    double mappedMs = -1;   // until every picture window is mapped
    long pssKiB = 0;
    long launcherKiB = 0;
};

// Waits for `count` processes of `match` and `count` mapped windows, from t0.
template <class F>
void Follow(Figures& f, MapWatch& watch, Clock::time_point t0, int count, F match) {
    // Looking through /proc costs a little CPU; often enough to see the moment, no more.
    for (auto end = Clock::now() + 180s; Clock::now() < end; std::this_thread::sleep_for(25ms)) {
        if (f.startedMs < 0 && int(Processes(match).size()) >= count) f.startedMs = Ms(Clock::now() - t0);
        if (watch.Count() >= count) break;
    }
    if (f.startedMs < 0 && int(Processes(match).size()) >= count) f.startedMs = Ms(Clock::now() - t0);
    if (watch.Count() >= count) f.mappedMs = Ms(watch.Last() - t0);
}

// A shell starting every file's viewer at once: feh, or Glasswing's picture processes
// without the launcher (where the launcher's own time goes).
template <class F>
Figures RunShell(const std::string& script, const std::vector<std::string>& arguments, int count, F ours) {
    Figures f;
    MapWatch watch;
    std::vector<std::string> args = {"/bin/sh", "-c", script, "sh"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const auto t0 = Clock::now();
    const pid_t shell = Spawn(args);
    Follow(f, watch, t0, count, ours);
    if (shell > 0) waitpid(shell, nullptr, 0);
    std::this_thread::sleep_for(500ms);
    const auto pids = Processes(ours);
    for (pid_t p : pids) f.pssKiB += PssKiB(p);
    EndAll(pids);
    return f;
}

Figures RunFeh(const std::vector<std::string>& files, const std::string& dir) {
    return RunShell("for f do feh --borderless \"$f\" 2>/dev/null & done", files, int(files.size()),
                    [&dir](const std::vector<std::string>& a) {
                        return a.size() == 3 && a[0] == "feh" && a[2].rfind(dir, 0) == 0;
                    });
}

auto PictureProcessOf(const std::string& exe) {
    return [&exe](const std::vector<std::string>& a) {
        return a.size() == 3 && a[0] == exe && a[2].rfind("Glasswing_", 0) == 0;
    };
}

Figures RunGlasswingShell(const std::string& exe, const std::vector<std::string>& files) {
    // The launcher's own arguments: the file and the hidden window's name.
    std::vector<std::string> args = {exe};
    args.insert(args.end(), files.begin(), files.end());
    return RunShell("exe=$1; shift; i=0; for f do i=$((i+1)); \"$exe\" \"$f\" Glasswing_$i 2>/dev/null & done",
                    args, int(files.size()), PictureProcessOf(exe));
}

Figures RunGlasswing(const std::string& exe, const std::string& source, const std::vector<std::string>& files) {
    Figures f;
    const auto picture = PictureProcessOf(exe);
    std::vector<pid_t> helpers;
    const pid_t launcher = Spawn({exe});
    int sx = 0, sy = 0, dx = 0, dy = 0;
    std::vector<std::string> dragArgs = {source, "1500", "100"};
    dragArgs.insert(dragArgs.end(), files.begin(), files.end());
    const pid_t drag = Spawn(dragArgs, false, true);  // it prints the action the target chose
    const bool screen = FindWindow("操作画面", sx, sy, 60s);
    if (!screen || !FindWindow("gw-dragsource", dx, dy, 60s)) {
        std::fprintf(stderr, "bench_operate: the %s did not appear; round left out\n",
                     screen ? "drag source" : "operation screen");
        EndAll({launcher, drag});
        return f;
    }
    std::this_thread::sleep_for(300ms);
    // Onto the list of the operation screen, with real pointer input.
    const int tx = sx + 108, ty = sy + 256;
    MouseTo(dx + 60, dy + 40);
    std::this_thread::sleep_for(100ms);
    Run({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(200ms);
    for (int i = 1; i <= 25; ++i) {
        MouseTo(dx + 60 + (tx - dx - 60) * i / 25, dy + 40 + (ty - dy - 40) * i / 25);
        std::this_thread::sleep_for(15ms);
    }
    MouseTo(tx + 2, ty + 2);  // the target answers each position; give it one more
    std::this_thread::sleep_for(400ms);
    MapWatch watch;
    const auto t0 = Clock::now();
    Run({"xdotool", "mouseup", "1"});
    Follow(f, watch, t0, int(files.size()), picture);
    std::this_thread::sleep_for(500ms);
    const auto pids = Processes(picture);
    for (pid_t p : pids) f.pssKiB += PssKiB(p);
    f.launcherKiB = PssKiB(launcher);
    f.pssKiB += f.launcherKiB;
    EndAll(pids);
    EndAll({launcher, drag});
    return f;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_operate GLASSWING DRAGSOURCE [COUNT] [ROUNDS]\n");
        return 2;
    }
    XInitThreads();  // the map watch has a connection and thread of its own
    // A window may be gone by the time its map is looked at.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string exe = fs::canonical(argv[1]).string();
    const std::string source = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (Display* probe = XOpenDisplay(nullptr))
        XCloseDisplay(probe);
    else {
        std::fprintf(stderr, "bench_operate: no X display\n");
        return 1;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const bool haveFeh = std::system("command -v feh >/dev/null 2>&1") == 0;

    char tmpl[] = "/tmp/gw-operate-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back((dir / ("picture-" + std::to_string(i + 1) + ".jpg")).string());
        WritePicture(files.back(), i);
    }

    std::printf("%d different 1000 x 1000 JPEGs opened at once, %d rounds alternating which goes first "
                "(machine shared; figures vary with its load)\n",
                count, rounds);
    std::printf("%-6s %-26s %14s %14s %12s %14s\n", "round", "", "all started ms", "all mapped ms", "PSS sum MiB",
                "launcher MiB");
    std::vector<double> gwMapped, shellMapped, fehMapped, gwPss, fehPss, ratios;
    for (int r = 0; r < rounds; ++r) {
        Figures gw, feh, shell;
        const auto runFeh = [&] { feh = RunFeh(files, dir.string()); };
        const auto runGw = [&] { gw = RunGlasswing(exe, source, files); };
        const auto runShell = [&] { shell = RunGlasswingShell(exe, files); };
        // Each round starts with the next of the three, so a busy moment weighs on all alike.
        for (int i = 0; i < 3; ++i) {
            switch ((r + i) % 3) {
                case 0: if (haveFeh) runFeh(); break;
                case 1: runGw(); break;
                default: runShell(); break;
            }
        }
        std::printf("%-6d %-26s %14.0f %14.0f %12.1f %14.1f\n", r + 1, "Glasswing (XDND drop)", gw.startedMs,
                    gw.mappedMs, gw.pssKiB / 1024.0, gw.launcherKiB / 1024.0);
        std::printf("%-6d %-26s %14.0f %14.0f %12.1f\n", r + 1, "Glasswing (shell, no launcher)",
                    shell.startedMs, shell.mappedMs, shell.pssKiB / 1024.0);
        gwMapped.push_back(gw.mappedMs);
        gwPss.push_back(gw.pssKiB / 1024.0);
        if (shell.mappedMs > 0) shellMapped.push_back(shell.mappedMs);
        if (haveFeh) {
            std::printf("%-6d %-26s %14.0f %14.0f %12.1f\n", r + 1, "feh --borderless (shell)", feh.startedMs,
                        feh.mappedMs, feh.pssKiB / 1024.0);
            fehMapped.push_back(feh.mappedMs);
            fehPss.push_back(feh.pssKiB / 1024.0);
            if (feh.mappedMs > 0 && gw.mappedMs > 0) ratios.push_back(gw.mappedMs / feh.mappedMs);
        }
    }
    fs::remove_all(dir);
    std::printf("median: Glasswing all mapped %.0f ms, PSS %.1f MiB (without the launcher %.0f ms)", Median(gwMapped),
                Median(gwPss), Median(shellMapped));
    if (haveFeh)
        std::printf("; feh all mapped %.0f ms, PSS %.1f MiB; Glasswing / feh per round: median %.2f [%.2f-%.2f]",
                    Median(fehMapped), Median(fehPss), Median(ratios),
                    ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()),
                    ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()));
    else
        std::printf("; feh is not installed (scripts/setup.sh --bench)");
    std::printf("\n");
    return 0;
}
