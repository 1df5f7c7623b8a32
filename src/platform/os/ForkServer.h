#pragma once
// A pre-started copy of this program that forks a process per start instead of executing
// the program anew: its libraries are loaded and relocated once, not by every process
// (some 25 ms of a picture process's start, most of it the toolkit's symbol binding).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Spawn.h"

namespace os {

class TForkServer {
public:
    // Starts `exe` (this program, whose main calls ServeForksIfAsked first) as a fork
    // server; null when it cannot be started. The server ends when this object goes.
    static std::unique_ptr<TForkServer> Start(const std::string& exe);
    ~TForkServer();
    TForkServer(const TForkServer&) = delete;
    TForkServer& operator=(const TForkServer&) = delete;

    pid_t Pid() const { return pid_; }
    // As SpawnDetached(the server's program, args, workingDir, startedFd), with this process's
    // environment. Safe from several threads (starts are taken one at a time). A result
    // that is !Ok with an empty Error means the server is gone: start the program anew.
    SpawnResult Spawn(const std::vector<std::string>& args, const std::string& workingDir, int startedFd);

private:
    TForkServer(std::string exe, pid_t pid, int socket) : exe_(std::move(exe)), pid_(pid), socket_(socket) {}
    std::string exe_;
    pid_t pid_;
    int socket_;
    std::mutex mutex_;
    bool gone_ = false;  // under mutex_
};

// The program's side, first thing in main. Started as a fork server it serves starts until
// its starter goes, then ends; it returns only in a started process, with `argc` and
// `argv` (argv[0] the executable) replaced by those the start asked for, the environment,
// working directory and started signal set up as SpawnDetached's program finds them.
// Otherwise it returns at once and changes nothing.
void ServeForksIfAsked(int* argc, char*** argv);

}  // namespace os
