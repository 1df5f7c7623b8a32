// Many pictures on one X server: the server takes few clients (256 by default) and the
// whole desktop shares them. A start the server turns away ends with one line and status
// 1, never an abort.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "E2E.h"
#include "platform/os/ControlChannel.h"

// Last: its macros (None, Bool) clash with the test framework's names.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

// Takes the digits between the colon and the dot, so ":99.0" gives "/tmp/.X11-unix/X99". Without a
// dot the length comes out huge and substr stops at the end of the string, so ":99" gives the same
// path.
fs::path ServerSocket(const std::string& display) {
    return "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1, display.find('.') - display.find(':') - 1);
}

// A display of its own in front of the real one that lets the first connection through
// and turns every later one away: the server full by the time the toolkit asks.
class OneConnectionProxy {
public:
    // Searches display numbers up to 999 from a start that depends on the process id, so that
    // parallel test processes seldom meet: pid 4321 starts at 700 + 121 = 821. When no number can
    // be bound, Display() stays empty and no thread runs; the caller has to check for that.
    explicit OneConnectionProxy(const fs::path& server) : server_(server) {
        for (int n = 700 + getpid() % 200; n < 1000 && listener_ < 0; ++n) {
            const fs::path path = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(path)) continue;
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0) {
                listener_ = fd;
                path_ = path;
                display_ = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
        // Started last, because Run() reads listener_ without a lock.
        if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    // The thread is joined before the listener closes, since Run() still polls it; an idle loop
    // sees stop_ within about 50 ms. Closing a Unix socket leaves its name in the file system, so
    // the path is removed separately.
    ~OneConnectionProxy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
        if (!path_.empty()) fs::remove(path_);
    }
    const std::string& Display() const { return display_; }

private:
    void Run() {
        int client = -1, upstream = -1;
        while (!stop_) {
            // poll skips negative descriptors and reports no events for them, so the -1 of an
            // absent client or upstream needs no case of its own.
            pollfd fds[3] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (poll(fds, 3, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // used_ stays set after the first client has gone, so a later connection is closed
                // even when nobody is being served.
                if (accepted >= 0 && client < 0 && !used_) {
                    used_ = true;
                    client = accepted;
                    upstream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un addr{};
                    addr.sun_family = AF_UNIX;
                    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", server_.c_str());
                    connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                } else if (accepted >= 0) {
                    close(accepted);
                }
            }
            // Relays both ways: index 1 is client to upstream, index 2 the reverse. A client
            // accepted in this round has no events in fds yet and is first read in the next one.
            for (int i = 1; i < 3; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[65536];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                // End of input, an error or a short write ends both sides together. The break
                // matters: fds still holds the descriptors just closed.
                if (n <= 0 || write(i == 1 ? upstream : client, buffer, size_t(n)) != n) {
                    close(client);
                    close(upstream);
                    client = upstream = -1;
                    break;
                }
            }
        }
        if (client >= 0) close(client);
        if (upstream >= 0) close(upstream);
    }

    fs::path server_, path_;
    std::string display_;
    int listener_ = -1;
    bool used_ = false;
    // Atomic because the destructor sets it while the proxy's thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Crowd : public OnDisplay {
protected:
    // All log files joined, or "" while there is no log directory.
    std::string LogText() {
        std::string log;
        if (fs::exists(app.dir / "log"))
            for (const auto& e : fs::directory_iterator(app.dir / "log")) log += FileText(e.path());
        return log;
    }
};

TEST_F(Crowd, AStartTheServerTurnsAwayEndsWithOneLineAndStatusOne) {
    const fs::path photo = app.dir / "crowded.jpg";
    WriteBytes(photo, JpegBytes(32, 32));
    struct Case {
        const char* label;
        bool toolkitTurnedAway;  // else the server is full from the start
        const char* said;
    };
    for (const Case c : {Case{"server full", false, "cannot open display"},
                         Case{"toolkit turned away", true, "the toolkit could not start"}}) {
        SCOPED_TRACE(c.label);
        std::vector<Display*> held;
        // Lives for one case, so the proxy outlasts the program started against it.
        std::unique_ptr<OneConnectionProxy> proxy;
        std::vector<std::string> environment;
        if (c.toolkitTurnedAway) {
            proxy = std::make_unique<OneConnectionProxy>(ServerSocket(XvfbServer::Shared().Display()));
            ASSERT_FALSE(proxy->Display().empty()) << "no display number free for the stand-in";
            environment.push_back("DISPLAY=" + proxy->Display());
        } else {
            // Every client the server takes, held by us.
            while (Display* d = XOpenDisplay(nullptr)) held.push_back(d);
            // Shows that the loop really took up connections, rather than failing at its first
            // attempt.
            ASSERT_GT(held.size(), 16u);
        }
        // Both cases share one application directory, so the second finds the first one's line in
        // the log; only what follows this text is checked.
        const std::string before = LogText();
        const fs::path err = app.dir / "stderr.txt";
        const pid_t pid = app.Start({photo.string()}, environment, err);
        int status = app.WaitExit(pid, 20000);
        // Held until the program has ended, since closing one earlier would free a place for it.
        // They must go before the next case, whose proxy needs a connection to the same server.
        for (Display* d : held) XCloseDisplay(d);
        EXPECT_EQ(status, 1) << "an abort shows as 128 + its signal";
        const std::string said = FileText(err);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        const std::string logged = LogText().substr(before.size());
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        EXPECT_NE(logged.find(c.said), std::string::npos) << logged;
    }
}

}  // namespace
