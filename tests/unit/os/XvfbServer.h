#pragma once
// One Xvfb server per test process, started on first use on a display number it picks
// itself (-displayfd), so parallel test runs never collide. DISPLAY is set to it.
#include <sys/types.h>

#include <string>

class XvfbServer {
public:
    static XvfbServer& Shared();
    bool Running() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }
    const std::string& Problem() const { return problem_; }
    ~XvfbServer();

private:
    XvfbServer();
    pid_t pid_ = 0;
    pid_t owner_ = 0;
    std::string display_;
    std::string problem_;
};

// Skips the calling test when no X server can be had.
#define REQUIRE_XVFB()                                                              \
    do {                                                                            \
        if (!XvfbServer::Shared().Running())                                        \
            GTEST_SKIP() << "no Xvfb: " << XvfbServer::Shared().Problem();          \
    } while (0)
