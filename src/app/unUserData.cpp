/*
 * Sets up a user's own folders and first files. PrepareUserData makes the folders, then copies
 * each template through a temporary file in the target's folder: filled, given its mode, synced
 * and closed, and only then put under its final name. So the target name never shows a
 * half-written file, and a file already there is never replaced. The copying helpers return errno
 * values, and CopyIfAbsent raises the exception only after removing the temporary file.
 */
#include "app/unUserData.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "platform/core/Exception.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw Exception(what + " Path=[" + path + "] : " + std::strerror(error));
}

class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor does not close the number again after it may have been
    // given to another file.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool Exists(const std::string& path) {
    struct stat s{};
    // lstat does not follow links, so even a dangling link counts as present and is left alone.
    // Any other failure counts as absent; the placing step still refuses to replace.
    return lstat(path.c_str(), &s) == 0;
}

// 0, or the errno of the read or write that failed.
int CopyBytes(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : 0;
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (const char* data = buffer; n > 0;) {
            const ssize_t written = write(to, data, static_cast<size_t>(n));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return errno;
            data += written;
            n -= written;
        }
    }
}

// Writes the template's bytes into the new file and closes it: 0, or the errno of the
// step that failed.
int FillAndClose(int source, TFd& copy, mode_t mode) {
    int error = CopyBytes(source, copy.get());
    // open's mode is cut by the umask (0600 under 0222 becomes 0400), so it is set again here. The
    // sync comes before the file gets its final name, so that name does not stand for data still
    // unwritten.
    if (error == 0 && (fchmod(copy.get(), mode) != 0 || fsync(copy.get()) != 0)) error = errno;
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // the cause.
    if (close(copy.release()) != 0 && error == 0) error = errno;
    return error;
}

// Puts `temporary` at `target` unless something is there: 0, EEXIST, or another error.
int PlaceWithoutReplacing(const std::string& temporary, const std::string& target) {
    // link fails when the target exists, in one step with the check, so two processes cannot both
    // succeed.
    if (link(temporary.c_str(), target.c_str()) == 0) return 0;
    const int error = errno;
    if (error == EEXIST) return EEXIST;
    // File systems without hard links may still rename without replacing.
    if (syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // If link gave EPERM and the rename EINVAL, EPERM is reported; only EEXIST from the rename
    // takes precedence.
    return errno == EEXIST ? EEXIST : error;
}

}  // namespace

void MakeDirectories(const std::string& dir, mode_t mode) {
    // "/home/a/.config/" tries "/home", "/home/a" and "/home/a/.config"; the last round, ending in
    // '/', is skipped. Starting at 1 leaves the root out. Folders already there keep their mode.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (part.empty() || part.back() == '/') continue;
        if (mkdir(part.c_str(), mode) == 0 || errno == EEXIST) continue;
        Fail("フォルダの作成に失敗しました", part, errno);
    }
    // mkdir also says EEXIST for a plain file of that name, so the end result is checked. An empty
    // `dir` fails here too.
    struct stat s{};
    if (stat(dir.c_str(), &s) != 0) Fail("フォルダの作成に失敗しました", dir, errno);
    if (!S_ISDIR(s.st_mode)) Fail("フォルダの作成に失敗しました", dir, ENOTDIR);
}

bool CopyIfAbsent(const std::string& from, const std::string& to, mode_t mode) {
    if (Exists(to)) return false;
    TFd source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) Fail("ひな形ファイルを開けません", from, errno);

    const auto slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    std::random_device entropy;
    std::string temporary;
    int fd = -1;
    // A name already taken leads to another random one, 22 tries in all; any other error fails at
    // once. The file sits beside its target because neither link nor rename crosses file systems.
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = dir + "." + name + ".new." + std::to_string(getpid()) + "." + std::to_string(entropy() % 1000000);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt > 20)) Fail("ファイルの作成に失敗しました", temporary, errno);
    }
    TFd copy(fd);
    int placed = FillAndClose(source.get(), copy, mode);
    if (placed == 0) placed = PlaceWithoutReplacing(temporary, to);
    // Runs whatever the outcome: after a link it drops the spare name, after a failure the
    // unfinished file, and after a rename it finds nothing.
    unlink(temporary.c_str());
    if (placed == EEXIST) return false;  // another start copied it first
    if (placed != 0) Fail("ひな形ファイルのコピーに失敗しました", to, placed);
    return true;
}

void PrepareUserData(const TDataPlaces& places) {
    if (!places.PerUser) return;
    // Private: the settings hold the database password.
    constexpr mode_t kFolders = 0700, kFiles = 0600;
    MakeDirectories(places.ConfDir, kFolders);
    MakeDirectories(places.DbDir, kFolders);
    MakeDirectories(places.LogDir, kFolders);
    // The folders must exist by now, since the temporary files are created in them. Files already
    // there are kept, so this can run at every start.
    CopyIfAbsent(places.TemplateSettings, places.SettingsFile(), kFiles);
    CopyIfAbsent(places.TemplateDatabase, places.DatabaseFile(), kFiles);
}
