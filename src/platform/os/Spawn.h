#pragma once
// Starting another program as an independent process.
#include <sys/types.h>

#include <string>
#include <vector>

namespace os {

struct SpawnResult {
    bool Ok = false;
    pid_t Pid = 0;       // the started process (not our child: it cannot become a zombie of ours)
    std::string Error;   // the system's reason when !Ok, e.g. "No such file or directory"
};

// The started signal's descriptor in the started program, and the variable that names it.
constexpr int kStartedFd = 3;
constexpr char kStartedFdVariable[] = "GLASSWING_STARTED_FD";
// Whether an environment entry ("NAME=value") is that variable: ours to set for what we
// start, never handed on from whoever started us.
bool NamesStartedFd(const char* environmentEntry);

// Runs `exe` with `args` (argv[1]...; argv[0] is `exe`) in `workingDir` (the current
// directory when empty). No shell is involved: each argument arrives exactly as given.
// The program runs in a session of its own and is re-parented away from us, so it
// outlives this process and is never left as our zombie. Descriptors of this process
// other than 0-2 are not inherited, except `startedFd` when one is given: the program gets
// it as descriptor 3, named in its environment, for TellStarted(). Returns once the program
// has been executed or has failed to start (a missing file, an unusable working directory).
// `fdVariable` names the variable instead of the started signal's.
SpawnResult SpawnDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& workingDir, int startedFd = -1, const char* fdVariable = nullptr);

// The started program's side. TakeStartedSignal(), first thing in main, keeps the
// `startedFd` its starter gave it (only a pipe where the environment names it; anything
// else is left alone). TellStarted() closes it: the starter sees its end of the pipe hang
// up, as it does when the program ends. Nothing when there was none.
void TakeStartedSignal();
void TellStarted();

}  // namespace os
