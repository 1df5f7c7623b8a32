// Fifty pictures dropped on the operation screen at once, side by side with fifty
// `feh --borderless` started at once on the same files: the time until all fifty picture
// windows are mapped, the sum of the fifty processes' PSS (shared pages counted once),
// and how soon the launcher lists all of them. Figures, not a test; needs an X display
// without a window manager (bench/operate.sh makes one).
//   bench_operate GLASSWING [COUNT]
#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "operate/unPictureProcesses.h"
#include "operate/unUserOperate.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/Application.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Counts top-level windows being mapped, on a connection and thread of its own.
class MapWatch {
public:
    MapWatch() : dpy_(XOpenDisplay(nullptr)) {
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
                if (ev.type == MapNotify && !ev.xmap.override_redirect && seen.insert(ev.xmap.window).second) {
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

bool WaitMapped(MapWatch& watch, int n, std::chrono::seconds limit, bool pumpQt) {
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
        if (watch.Count() >= n) return true;
        if (pumpQt) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return watch.Count() >= n;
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

std::vector<std::string> CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// Our picture processes: started from `exe` with a window name.
std::vector<pid_t> PictureProcesses(const std::string& exe) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto args = CommandLine(std::stoi(name));
        if (args.size() == 3 && args[0] == exe && args[2].rfind("Glasswing_", 0) == 0) pids.push_back(std::stoi(name));
    }
    return pids;
}

void EndAll(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);  // we are their subreaper
}

// The launcher as it runs, but starting `exe` (this program is not the viewer).
class Redirected : public IPictureProcesses {
public:
    explicit Redirected(std::string exe) : exe_(std::move(exe)), system_(MakeSystemPictureProcesses(5000)) {}
    void Launch(const TLaunchRequest& r) override {
        TLaunchRequest to = r;
        to.Executable = exe_;
        to.WorkingDir = fs::path(exe_).parent_path().string();
        system_->Launch(to);
    }
    unsigned long FindWindow(const std::string& t) override { return system_->FindWindow(t); }
    TSendResult Activate(unsigned long w) override { return system_->Activate(w); }
    TSendResult SendKeyDown(unsigned long w, std::uint16_t k) override { return system_->SendKeyDown(w, k); }

private:
    std::string exe_;
    std::unique_ptr<IPictureProcesses> system_;
};

struct Figures {
    double startedMs = -1;  // until every process exists
    double mappedMs = -1;
    long pssKiB = 0;
    int processes = 0;
};

Figures RunFeh(const std::vector<std::string>& files) {
    Figures f;
    MapWatch watch;
    std::vector<pid_t> pids;
    const auto t0 = Clock::now();
    for (const auto& file : files) {
        const char* argv[] = {"feh", "--borderless", file.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "feh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) pids.push_back(pid);
    }
    f.startedMs = Ms(Clock::now() - t0);
    if (WaitMapped(watch, int(files.size()), std::chrono::seconds(180), false)) f.mappedMs = Ms(watch.Last() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (pid_t p : pids) f.pssKiB += PssKiB(p);
    f.processes = int(pids.size());
    EndAll(pids);
    return f;
}

Figures RunGlasswing(const std::string& exe, const std::vector<std::string>& files, double& listMs, int& listed) {
    Figures f;
    auto* form = new TfrmUserOperate(std::make_unique<Redirected>(exe));
    form->show();
    for (auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    MapWatch watch;
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file));
    data.setUrls(urls);
    // The drag enters first: the toolkit hands a drop only to the widget that took the entry.
    QDragEnterEvent enter(QPoint(100, 250), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form, &enter);
    QDropEvent drop(QPointF(100, 250), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    const auto t0 = Clock::now();
    QCoreApplication::sendEvent(form, &drop);
    listMs = Ms(Clock::now() - t0);
    listed = form->lstSubList->count();
    for (auto end = Clock::now() + std::chrono::seconds(180); Clock::now() < end;) {
        if (PictureProcesses(exe).size() >= files.size()) {
            f.startedMs = Ms(Clock::now() - t0);
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (WaitMapped(watch, int(files.size()), std::chrono::seconds(180), true)) f.mappedMs = Ms(watch.Last() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto pids = PictureProcesses(exe);
    for (pid_t p : pids) f.pssKiB += PssKiB(p);
    f.processes = int(pids.size());
    EndAll(pids);
    delete form;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_operate GLASSWING [COUNT]\n");
        return 2;
    }
    XInitThreads();
    const std::string exe = fs::canonical(argv[1]).string();
    const int count = argc > 2 ? std::atoi(argv[2]) : 50;
    QApplication app(argc, argv);
    ui::InitializeApplication();
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    char tmpl[] = "/tmp/gw-operate-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back((dir / ("picture-" + std::to_string(i + 1) + ".jpg")).string());
        WritePicture(files.back(), i);
    }

    Figures feh;
    const bool haveFeh = std::system("command -v feh >/dev/null 2>&1") == 0;
    if (haveFeh) feh = RunFeh(files);
    double listMs = 0;
    int listed = 0;
    const Figures gw = RunGlasswing(exe, files, listMs, listed);
    fs::remove_all(dir);

    std::printf("%d different 1000 x 1000 JPEGs opened at once (machine shared; figures vary with its load)\n", count);
    std::printf("%-28s %14s %14s %14s %10s\n", "", "all started ms", "all mapped ms", "PSS sum MiB", "processes");
    std::printf("%-28s %14.0f %14.0f %14.1f %10d\n", "Glasswing (dropped)", gw.startedMs, gw.mappedMs, gw.pssKiB / 1024.0,
                gw.processes);
    if (haveFeh) {
        std::printf("%-28s %14.0f %14.0f %14.1f %10d\n", "feh --borderless (script)", feh.startedMs, feh.mappedMs,
                    feh.pssKiB / 1024.0, feh.processes);
        if (feh.mappedMs > 0 && feh.pssKiB > 0)
            std::printf("%-28s %14s %14.2f %14.2f\n", "ratio Glasswing / feh", "", gw.mappedMs / feh.mappedMs,
                        double(gw.pssKiB) / double(feh.pssKiB));
    } else {
        std::printf("feh is not installed (scripts/setup.sh --bench)\n");
    }
    std::printf("launcher list: %d of %d entries %.1f ms after the drop (goal: all within 100 ms): %s\n", listed, count,
                listMs, listed == count && listMs <= 100 ? "yes" : "no");
    return 0;
}
