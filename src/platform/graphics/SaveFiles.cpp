#include "platform/graphics/SaveFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/Streams.h"

namespace {

// The PID of a name "<name>.tmp~<PID>" or "<name>.tmp~<PID>.<random>", or 0.
pid_t TemporaryOwner(const std::string& name) {
    const auto mark = name.rfind(".tmp~");
    if (mark == std::string::npos || mark == 0 || mark + 5 == name.size()) return 0;
    size_t end = name.size();
    if (const auto dot = name.find('.', mark + 5); dot != std::string::npos) {
        if (name.size() - dot != 7) return 0;
        end = dot;
    }
    if (end == mark + 5) return 0;
    long long pid = 0;
    for (size_t i = mark + 5; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 1'000'000'000) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid_t(pid);
}

}  // namespace

// The PID tells a later save whose leftover it is; the random part keeps anyone from
// planting a link under the coming name.
std::string TemporaryBeside(const std::string& target) {
    return target + ".tmp~" + std::to_string(::getpid()) + ".XXXXXX";
}

int CreateTemporaryFile(std::string& name) {
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EFOpenError("Cannot open file \"" + name + "\". " + std::strerror(err));
    }
    // As an ordinary new file would be: the user's umask decides, not mkostemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}

void RemoveStaleSaveFiles(const std::string& path) {
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    DIR* folder = ::opendir(dir.c_str());
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const pid_t owner = TemporaryOwner(name);
        if (owner <= 0 || owner == ::getpid()) continue;
        // Only a file that a save of this user left behind and whose process has ended.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const std::string full = dir + "/" + name;
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        ::unlink(full.c_str());
    }
    ::closedir(folder);
}
