/*
 * Opens the X display once to learn whether it can be reached, and keeps that connection for
 * questions about the default screen. XDisplayProblem has to succeed first: without a kept
 * connection, or after CloseCheckedDisplay, the other functions answer 0 or an empty profile.
 */
#include "platform/os/XDisplay.h"

#include "platform/os/XSupport.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace os {
namespace {

// Runs `open` with stderr going into a pipe and returns what was written there, so that
// Xlib's own complaint (a refused authorisation, say) becomes part of our one line.
template <class F>
std::string CaptureStderr(F open) {
    int pipeFds[2];
    // Non-blocking, because nothing reads the pipe until open has returned: a full pipe then makes
    // writes fail instead of hanging, and the read loop below cannot wait for more. If no pipe can
    // be had, open still runs, just without capture.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        open();
        return {};
    }
    // Text buffered earlier belongs on the real stderr, not in the pipe.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    if (saved < 0 || dup2(pipeFds[1], STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        close(pipeFds[0]);
        close(pipeFds[1]);
        open();
        return {};
    }
    close(pipeFds[1]);
    open();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    // One line: lines joined, surrounding blanks dropped.
    std::string line;
    // Runs of blanks and line ends shrink to one space: "No protocol\r\n specified\n" becomes "No
    // protocol specified".
    for (char c : text) {
        if (c == '\n' || c == '\r') c = ' ';
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

std::string XDisplayProblem() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return "DISPLAY is not set";
    Display* display = nullptr;
    const std::string said = CaptureStderr([&] { display = XOpenDisplay(name); });
    if (display) {
        // Hands over ownership; the connection must not be closed here.
        x11::KeepCheckedDisplay(display);
        return {};
    }
    std::string problem = "cannot open display \"" + std::string(name) + "\"";
    if (!said.empty()) problem += " (" + said + ")";
    return problem;
}

// The returned owner is discarded at once, and its destruction closes the connection. A second
// call finds nothing to close.
void CloseCheckedDisplay() { x11::TakeCheckedDisplay(); }

int CheckedDisplayDepth() {
    Display* display = x11::CheckedDisplay();
    return display ? DefaultDepth(display, DefaultScreen(display)) : 0;
}

std::vector<unsigned char> CheckedDisplayIccProfile() {
    Display* display = x11::CheckedDisplay();
    if (!display) return {};
    // True means the atom is not created: if no client ever named it, no profile can be set.
    const Atom property = XInternAtom(display, "_ICC_PROFILE", True);
    if (property == None) return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    // Profiles are a few kilobytes; 16 MB (in 32-bit units) is far beyond any real one.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, (16L << 20) / 4, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &raw) != Success)
        return {};
    std::vector<unsigned char> profile;
    // Bytes still remaining would mean a truncated profile, which is dropped as a whole.
    if (raw && format == 8 && remaining == 0) profile.assign(raw, raw + count);
    if (raw) XFree(raw);
    return profile;
}

int CheckedDisplayWidth() {
    Display* display = x11::CheckedDisplay();
    return display ? DisplayWidth(display, DefaultScreen(display)) : 0;
}

int CheckedDisplayHeight() {
    Display* display = x11::CheckedDisplay();
    return display ? DisplayHeight(display, DefaultScreen(display)) : 0;
}

}  // namespace os
