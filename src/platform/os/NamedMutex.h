#pragma once
// A per-user, process-lifetime mutex for keeping one instance of a role alive.
// It is a lock file held with flock(): the kernel drops the lock when the holding
// process ends, however it ends, so a mutex left behind by a crash is simply obtained.
#include <string>

namespace os {

enum class MutexResult {
    Obtained,    // this process holds the mutex now and until it ends
    Held,        // another process holds it
    WaitFailed,  // the lock could not be tested; callers count this as obtained
};

// Opens (creating if needed) the lock file for `name` in the user's lock directory and
// tries to lock it without waiting. When obtained, the descriptor stays open for the
// life of the process (close-on-exec, so children never inherit the lock); there is no
// release. `name` must be a plain file name (no '/', not "." or "..").
// Raises Exception when the name is invalid or the directory or file cannot be used.
MutexResult TryAcquireNamedMutex(const std::string& name);

// The directory holding the lock files: $XDG_RUNTIME_DIR when it is an absolute path to
// a directory of ours, else /tmp/glasswing-<uid> (made by EnsurePrivateDirectory).
std::string NamedMutexDirectory();

// Creates `path` with mode 0700 unless it exists, then checks that it is a real
// directory (not a symbolic link), owned by the calling user and closed to everybody
// else; raises Exception naming the path and the reason otherwise. Returns `path`.
std::string EnsurePrivateDirectory(const std::string& path);

}  // namespace os
