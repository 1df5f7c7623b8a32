#pragma once
// What the operation screen needs from the system to start picture processes and to reach
// them later. The screen talks only to this interface, so tests can record the calls.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TLaunchRequest {
    std::string Executable;
    std::vector<std::string> Arguments;  // after the program name
    std::string WorkingDir;
    bool operator==(const TLaunchRequest&) const = default;
};

enum class TSendResult {
    Handled,   // delivered (a key: handled, or its process ended while handling it)
    Gone,      // the window vanished after it was found
    NoAnswer,  // a key that was not handled within the wait
};

class IPictureProcesses {
public:
    virtual ~IPictureProcesses() = default;
    // Starts the program as a process of its own that outlives ours, with an argument
    // vector, never through a shell. Returns at once; the outcome is not reported.
    virtual void Launch(const TLaunchRequest& request) = 0;
    // The top-level window titled `title`; 0 when there is none. Raises Exception.
    virtual unsigned long FindWindow(const std::string& title) = 0;
    // Asks the window's process to bring its picture to the front. Raises Exception.
    virtual TSendResult Activate(unsigned long window) = 0;
    // Sends a key-down and waits, bounded, until it has been handled. Raises Exception.
    virtual TSendResult SendKeyDown(unsigned long window, std::uint16_t key) = 0;
};

// The real thing: spawning on a thread of its own, so that a large drop never stalls the
// screen, and the X11 control channel. `replyTimeoutMs` bounds the wait for a key.
std::unique_ptr<IPictureProcesses> MakeSystemPictureProcesses(int replyTimeoutMs);
