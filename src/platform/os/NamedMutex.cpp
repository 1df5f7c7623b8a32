/*
 * Turns a name into a lock file path in a directory checked to belong to this user, then tries to
 * lock that file without blocking. A descriptor that gets the lock joins a process-wide list; one
 * that does not is closed. Unusable names, directories and files raise Exception, while a failed
 * lock attempt comes back as a result.
 */
#include "platform/os/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/Exception.h"

namespace os {
namespace {

std::string Reason(int err) { return std::strerror(err); }

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
    throw Exception(what + " " + path + ": " + Reason(err));
}

bool IsOwnDirectory(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Descriptors of obtained mutexes: deliberately never closed, so the lock lasts
// exactly as long as the process.
void KeepForever(int fd) {
    static std::mutex guard;
    static auto* held = new std::vector<int>;
    std::lock_guard lock(guard);
    held->push_back(fd);
}

}  // namespace

std::string EnsurePrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("Cannot create the lock directory", path, errno);
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link at this path fails the directory test
    // below even when it points to a directory.
    if (::lstat(path.c_str(), &st) != 0) Fail("Cannot inspect the lock directory", path, errno);
    // Another user could have made this path first in a shared /tmp; using it would let
    // them hold or redirect our lock.
    if (!S_ISDIR(st.st_mode))
        throw Exception("The lock directory " + path + " is not a directory");
    if (st.st_uid != ::geteuid())
        throw Exception("The lock directory " + path + " belongs to another user");
    // Mode 0700 passes; 0750 leaves 050 and is refused, not corrected.
    if ((st.st_mode & 077) != 0)
        throw Exception("The lock directory " + path + " is open to other users");
    return path;
}

std::string NamedMutexDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsOwnDirectory(runtime)) return runtime;
    return EnsurePrivateDirectory("/tmp/glasswing-" + std::to_string(::geteuid()));
}

MutexResult TryAcquireNamedMutex(const std::string& name) {
    // An embedded NUL would end the path early in c_str(), giving different names the same file.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw Exception("Invalid mutex name \"" + name + "\"");
    const std::string path = NamedMutexDirectory() + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Fail("Cannot open the lock file", path, errno);
    int rc;
    do {
        // The lock belongs to this open of the file, so a second call with the same name in this
        // process also gets Held.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        KeepForever(fd);
        return MutexResult::Obtained;
    }
    // Saved first because close() may change errno.
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? MutexResult::Held : MutexResult::WaitFailed;
}

}  // namespace os
