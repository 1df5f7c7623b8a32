/*
 * Drives the built program from outside for the end-to-end tests and looks at what it shows.
 * AppRun starts processes from a private copy of the program, XView and the window helpers find
 * windows and read pixels from the X server, and the xdotool helpers send mouse input. Other
 * functions make PNG and JPEG test pictures and decode a file into pixels laid out as Grab's are,
 * so that the two can be compared. Processes and windows change on their own time, so the waiting
 * functions poll until a deadline.
 */
#include <gtest/gtest.h>

#include "E2E.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/res.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "unit/os/XvfbServer.h"

extern char** environ;
namespace fs = std::filesystem;

// Settings, database and log live beside the executable, so a copy in a fresh directory keeps one
// run's changes away from the next run and from the build tree. The db folder may be absent; a
// missing program, formats library or conf makes the copy throw.
AppRun::AppRun() {
    char tmpl[] = "/tmp/gw-e2e-XXXXXX";
    dir = mkdtemp(tmpl);
    const fs::path app = fs::path(GW_BINARY_DIR) / "app";
    fs::copy_file(app / "Glasswing", dir / "Glasswing");
    executable = dir / "Glasswing";
    fs::copy_file(app / "glasswing-formats.so", dir / "glasswing-formats.so");
    fs::copy(app / "conf", dir / "conf", fs::copy_options::recursive);
    if (fs::exists(app / "db")) fs::copy(app / "db", dir / "db", fs::copy_options::recursive);
    fs::create_directories(dir / "log");
    // Our own lock directory (mkdtemp made it 0700): an operation screen the user is
    // running elsewhere must not count as the one these tests start.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// Whatever is still in `started` is killed and reaped before the directory goes, so that no child
// is left writing into it.
AppRun::~AppRun() {
    for (pid_t p : started) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    fs::remove_all(dir);
}

pid_t AppRun::Start(const std::vector<std::string>& args) { return Start(args, {}); }

pid_t AppRun::Start(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                    const fs::path& stderrFile, const fs::path& stdoutFile) {
    const std::string exe = executable.string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An entry without '=' is its own name. So "LANG=C" replaces the inherited LANG, while a bare
    // "LANG" removes it: the first loop drops the inherited entry and the second adds back just
    // those with '='. The inherited part is read from environ at the time of the start, so it
    // carries the XDG_RUNTIME_DIR set by the constructor.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool changed = false;
        for (const auto& c : environment) changed = changed || nameOf(c) == nameOf(entry);
        if (!changed) entries.push_back(entry);
    }
    for (const auto& c : environment)
        if (c.find('=') != std::string::npos) entries.push_back(c);
    // The pointers are taken once `entries` is complete; a later push_back could move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty path leaves the child with the stream it inherits from the test.
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    started.push_back(pid);
    return pid;
}

// Looks at least once, even with ms 0, then every 10 ms. The result is the exit code, or 128 plus
// the signal number, such as 137 after SIGKILL (9); -1 means the process was not collected in
// time.
int AppRun::WaitExit(pid_t pid, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Once reaped, the number may be given to another process, which the destructor must
            // not kill.
            std::erase(started, pid);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

namespace {
// Xlib has one error handler for the whole process, so the one XView replaces is kept here until
// its destructor puts it back.
XErrorHandler previousHandler = nullptr;
}

// Windows come and go while we look (frames, probes, ending processes): one that vanishes
// between a tree query and a property read is not a failure of the test.
XView::XView() {
    previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    dpy = XOpenDisplay(XvfbServer::Shared().Display().c_str());
}
XView::~XView() {
    if (dpy) XCloseDisplay(dpy);
    XSetErrorHandler(previousHandler);
}

namespace {
// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME; a window with neither gives
// an empty title. The length 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string TitleOf(Display* dpy, Window w) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Calls f at most once for a viewable child of the root: with the child itself and false when it
// has a title, otherwise with its first titled child and true, meaning framed. Where neither level
// has a title, the window is skipped.
template <class F>
void ForEachMappedTopLevel(Display* dpy, F f) {
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
        // A window manager puts the client one level down, inside its frame.
        Window r2, p2, *inner = nullptr;
        unsigned m = 0;
        bool found = false;
        if (!TitleOf(dpy, children[i]).empty()) {
            f(children[i], false), found = true;
        } else if (XQueryTree(dpy, children[i], &r2, &p2, &inner, &m)) {
            for (unsigned j = 0; j < m && !found; ++j)
                if (!TitleOf(dpy, inner[j]).empty()) f(inner[j], true), found = true;
        }
        if (inner) XFree(inner);
    }
    if (children) XFree(children);
}
}  // namespace

std::vector<std::string> XView::MappedTitles() {
    std::vector<std::string> titles;
    ForEachMappedTopLevel(dpy, [&](Window w, bool) { titles.push_back(TitleOf(dpy, w)); });
    return titles;
}

std::vector<WindowInfo> XView::MappedWindows() {
    std::vector<WindowInfo> found;
    ForEachMappedTopLevel(dpy, [&](Window w, bool framed) {
        WindowInfo info;
        XWindowAttributes a;
        // The window can vanish after the tree was read; it is then left out of the result.
        if (!XGetWindowAttributes(dpy, w, &a)) return;
        Window child;
        // The attributes give a position relative to the parent, which for a framed window is the
        // frame; translating the window's own corner gives screen coordinates in both cases.
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &info.x, &info.y, &child);
        info.id = w, info.width = a.width, info.height = a.height, info.framed = framed;
        info.title = TitleOf(dpy, w);
        found.push_back(info);
    });
    return found;
}

// The title must match exactly, and `out` is written only on success. There is one look even when
// ms is 0.
bool XView::WaitForWindow(const std::string& title, WindowInfo& out, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        for (const WindowInfo& w : MappedWindows())
            if (w.title == title) return out = w, true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Coordinates are the screen's, and pixel (i, j) lands at j * w + i, cut to its low 24 bits. When
// the server refuses, for instance because the rectangle reaches beyond the screen, the result has
// its full size but is all zeros.
std::vector<std::uint32_t> XView::Grab(int x, int y, int w, int h) {
    std::vector<std::uint32_t> px(size_t(w) * size_t(h), 0);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return px;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) px[size_t(j) * size_t(w) + size_t(i)] = std::uint32_t(XGetPixel(img, i, j)) & 0xFFFFFF;
    XDestroyImage(img);
    return px;
}

// Decodes with TPicture and draws onto a 32-bit bitmap, so the result is what that decoder makes
// of the file; w and h receive the picture's size.
std::vector<std::uint32_t> DecodedPixels(const std::string& path, int& w, int& h) {
    TPicture pic;
    pic.LoadFromFile(path);
    w = pic.Width(), h = pic.Height();
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(w, h);
    b.Canvas()->Draw(0, 0, pic.Graphic());
    std::vector<std::uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A COLORREF holds red in its lowest byte, so the channels are put back together as
            // 0xRRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456.
            const gdi::COLORREF c = gdi::GetPixel(b.Canvas()->Handle(), x, y);
            px[size_t(y) * size_t(w) + size_t(x)] = (gdi::GetRValue(c) << 16) | (gdi::GetGValue(c) << 8) | gdi::GetBValue(c);
        }
    return px;
}

// The temporary stream is closed at the end of the statement, so the bytes are out of its buffer
// before a program under test is started on the file.
void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as empty text, which lets a caller poll for a log that does
// not exist yet.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Alpha rises from 0 in the left column to 255 in the right one: with w = 101, x = 50 gives 50 *
// 255 / 100 = 127. The width must be at least 2 because of the division by w - 1. Red and green
// wrap at 256, so x = 86 gives red 2.
std::vector<std::uint8_t> AlphaPngBytes(int w, int h) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG numbers are big-endian: 258 is written as 0, 0, 1, 2.
    auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t n) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(std::uint8_t(n >> s));
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(png, std::uint32_t(data.size()));
        // The length field counts the data alone, while the checksum covers type and data but not
        // the length; hence the start is taken after the length has been written.
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        be32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, std::uint32_t(w));
    be32(ihdr, std::uint32_t(h));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < h; ++y) {
        rows.push_back(0);  // no filter
        for (int x = 0; x < w; ++x)
            rows.insert(rows.end(), {std::uint8_t(x * 3), std::uint8_t(y * 2), 200, std::uint8_t(x * 255 / (w - 1))});
    }
    // compressBound is the worst case; compress replaces `size` with the real length, and the
    // resize cuts off the unused tail before it could get into the chunk.
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<std::uint8_t> idat(size);
    compress(idat.data(), &size, rows.data(), uLong(rows.size()));
    idat.resize(size);
    chunk("IHDR", ihdr);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

// JPEG is lossy, so the decoded pixels differ somewhat from this pattern. The casts wrap at 256:
// green is 0 again at y = 128.
std::vector<std::uint8_t> JpegBytes(int w, int h) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            gdi::SetPixel(b.Canvas()->Handle(), x, y, gdi::RGB(gdi::BYTE(x), gdi::BYTE(y * 2), gdi::BYTE(x ^ y)));
    TJPEGImage j;
    j.Assign(&b);
    TMemoryStream s;
    j.SaveToStream(s);
    return s.Data();
}

// Runs a program to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    // The program is looked up on PATH, so a bare name will do. The wait has no time limit, so it
    // suits programs that end by themselves; one ended by a signal counts as failed.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// No display is passed, so xdotool works on the one DISPLAY names in the test's environment.
bool Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Run(args);
}
// Without --sync: it waits for the pointer to move, which never comes when it is there already.
bool MouseTo(int x, int y) { return Xdo({"mousemove", std::to_string(x), std::to_string(y)}); }

// Moves the mouse in small steps, as a hand does, so that every step is its own event.
void Glide(int x0, int y0, int x1, int y1, int steps) {
    // Starts at 1, as the start point itself is not visited. Multiplying before dividing makes the
    // last step land exactly on the end: 0 to 100 in 3 steps gives 33, 66, 100.
    for (int i = 1; i <= steps; ++i) {
        MouseTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

// The pauses give the program time to take in the pointer's arrival before the press, and the
// click before whatever the test does next. Buttons are numbered as in X: 1 left, 3 right.
void Click(int x, int y, int button) {
    MouseTo(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Xdo({"click", std::to_string(button)});
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Unlike the do loops above, a limit of zero returns false without asking `ok` at all.
bool Settle(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

// Looks at the root's children and one level inside them, like ForEachMappedTopLevel, but compares
// WM_NAME alone and collects every visible match instead of one per frame.
std::vector<WindowInfo> WindowsTitled(Display* dpy, const std::string& title) {
    std::vector<WindowInfo> found;
    auto visit = [&](Window w) {
        char* name = nullptr;
        if (!XFetchName(dpy, w, &name) || !name) return false;
        const bool match = title == name;
        XFree(name);
        XWindowAttributes a;
        // A window with the right title that is not visible is not collected, yet still returns
        // true, so the loop below does not search inside it.
        if (!match || !XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return match;
        WindowInfo info;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &info.x, &info.y, &child);
        info.id = w, info.width = a.width, info.height = a.height;
        found.push_back(info);
        return true;
    };
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n; ++i) {
        if (visit(children[i])) continue;
        Window r2, p2, *inner = nullptr;
        unsigned m = 0;
        if (XQueryTree(dpy, children[i], &r2, &p2, &inner, &m))
            for (unsigned j = 0; j < m; ++j) visit(inner[j]);
        if (inner) XFree(inner);
    }
    if (children) XFree(children);
    return found;
}

// Configuration, cache and data directories are placed under `home`, so the settings of the user
// running the tests have no effect. A failed start leaves pid_ at 0, which the destructor takes as
// nothing to stop.
Openbox::Openbox(const fs::path& home) {
    const std::string cfg = "XDG_CONFIG_HOME=" + (home / "config").string();
    const std::string cache = "XDG_CACHE_HOME=" + (home / "cache").string();
    const std::string data = "XDG_DATA_HOME=" + (home / "data").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto* e : {&cfg, &cache, &data}) env.push_back(const_cast<char*>(e->c_str()));
    env.push_back(nullptr);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char**>(argv), env.data()) != 0) pid_ = 0;
}

Openbox::~Openbox() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// A running manager shows itself by putting a newly mapped window into a frame, so the probe's
// parent is then no longer the root. A round lasts up to 10 * 20 ms, and the limit is checked
// between rounds, so the wait can exceed it by about 200 ms.
bool Openbox::WaitReady(Display* dpy, std::chrono::milliseconds limit) const {
    using std::chrono::milliseconds;
    const auto end = std::chrono::steady_clock::now() + limit;
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < end) {
        // Mapping afresh in each round gives a manager that has come up since the last one a new
        // request to act on.
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XSync(dpy, False);
        for (int i = 0; i < 10 && !managed; ++i) {
            std::this_thread::sleep_for(milliseconds(20));
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            XWindowAttributes a;
            // Managed: mapped inside a frame of the manager's.
            if (XQueryTree(dpy, probe, &root, &parent, &children, &n)) {
                if (children) XFree(children);
                managed = parent != root && XGetWindowAttributes(dpy, probe, &a) && a.map_state == IsViewable;
            }
        }
    }
    // Removed and synchronised, so that the probe does not turn up when windows are listed
    // afterwards.
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return managed;
}

// Xlib delivers format-32 items as unsigned long, 8 bytes each on 64-bit Linux, hence the cast to
// that type and not to a 32-bit one. At most 64 items are read; a missing property or another type
// or format gives an empty list.
std::vector<unsigned long> PropertyItems(Display* dpy, Window w, const char* property, Atom type) {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 64, False, type, &actual, &format, &n,
                           &after, &data) == Success &&
        data && format == 32)
        items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return items;
}

// Counts the connections the process holds to the X server, asked through the X-Resource
// extension. 0 means it has none; -1 means the server could not be reached or gave no answer.
int XClientsOf(pid_t pid) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that has to be released too.
        xcb_disconnect(c);
        return -1;
    }
    // Client 0 asks about all clients at once; the loop then picks out those whose reported
    // process id is `pid`.
    xcb_res_client_id_spec_t all{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &all), nullptr);
    int count = reply ? 0 : -1;
    if (reply) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
            if (xcb_res_client_id_value_value_length(it.data) == 1 &&
                pid_t(*xcb_res_client_id_value_value(it.data)) == pid)
                ++count;
        }
    }
    // The reply is allocated with malloc and belongs to the caller; freeing a null one does
    // nothing.
    std::free(reply);
    xcb_disconnect(c);
    return count;
}
