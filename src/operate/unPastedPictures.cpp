/*
 * Keeps pasted images as temporary PNG files in a private cache folder. WritePastedPicture creates
 * a file, and a TPastedPictureHold then marks it as in use through a shared lock and deletes it
 * when destroyed. RemoveLeftoverPastes clears files that no process has locked. Both the writer
 * and the cleanup depend on the same folder and name pattern.
 */
#include "operate/unPastedPictures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QImageWriter>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/Exception.h"

namespace {
constexpr const char* PastePrefix = "pasted-";
constexpr const char* PasteSuffix = ".png";

bool NamedAsPaste(const std::string& name) {
    const std::string prefix = PastePrefix, suffix = PasteSuffix;
    // Strictly longer than both parts together, so at least one character must stand between them.
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

// A relative XDG_CACHE_HOME is ignored. Callers append names directly, so the closing slash must
// stay.
std::string PasteFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.cache";
    }
    return base + "/glasswing/";
}

// Judges the text of the path only, not whether the file exists. A file in a subfolder is refused
// even if its name fits.
bool IsPastedPicture(const std::string& path) {
    const std::string folder = PasteFolder();
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path.find('/', folder.size()) == std::string::npos && NamedAsPaste(path.substr(folder.size()));
}

std::string WritePastedPicture(const QImage& image) {
    const std::string folder = PasteFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Applied to an existing folder too. Errors up to here are not reported; if the folder is
    // unusable, open fails below and raises the Exception.
    if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + PastePrefix + std::to_string(getpid()) + "-" + std::to_string(++count) + "-" +
                                 std::to_string(std::time(nullptr)) + PasteSuffix;
        // A name nobody has: never write through a file or link already there.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // The next attempt raises count and so tries a different name.
            if (errno == EEXIST) continue;
            throw Exception("貼り付けた画像を保存できません Path=[" + path + "] : " + std::strerror(errno));
        }
        close(fd);
        QImageWriter writer(QString::fromStdString(path), "png");
        if (!writer.write(image)) {
            // A failed write must not leave a partial picture behind.
            unlink(path.c_str());
            throw Exception("貼り付けた画像を保存できません Path=[" + path + "] : " + writer.errorString().toStdString());
        }
        return path;
    }
    throw Exception("貼り付けた画像を保存できません Path=[" + folder + "]");
}

void RemoveLeftoverPastes() {
    std::error_code error;
    for (std::filesystem::directory_iterator it(PasteFolder(), error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        if (!IsPastedPicture(path)) continue;
        // O_NONBLOCK keeps a pipe with a matching name from stalling the cleanup, and O_NOFOLLOW
        // makes open fail on a symbolic link.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // A process showing it holds a shared lock; only a file nobody holds is a leftover.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
        close(fd);
    }
}

TPastedPictureHold::TPastedPictureHold(std::string path) : path_(std::move(path)) {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Shared, so several holders can coexist while the exclusive lock tried by the cleanup fails.
    // It lasts as long as fd_ stays open.
    if (fd_ >= 0) flock(fd_, LOCK_SH | LOCK_NB);
}

TPastedPictureHold::~TPastedPictureHold() {
    // A file that could not be opened is not deleted either.
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
}
