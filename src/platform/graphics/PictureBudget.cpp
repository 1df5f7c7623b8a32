#include "platform/graphics/PictureBudget.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
constexpr std::uint64_t kLargestPlane = std::uint64_t(1) << 30;
constexpr std::uint64_t kSmallestBudget = 64 * kMiB;
// The ledger is written only when a process's pictures outgrow what it has claimed there,
// or shrink well below it: per-frame and per-chunk reservations stay in the process.
constexpr std::uint64_t kClaimStep = 4 * kMiB;

std::uint64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

struct Defaults {
    std::uint64_t process;  // one process: an eighth, at most the largest single plane
    std::uint64_t shared;   // every picture process together: an eighth, uncapped
};

// Read once: the share of what was free when the process started.
const Defaults& DefaultBudgets() {
    static const Defaults defaults = [] {
        const std::uint64_t share = std::max(AvailableMemory() / 8, kSmallestBudget);
        return Defaults{std::min(share, kLargestPlane), share};
    }();
    return defaults;
}

std::uint64_t DefaultBudget() { return DefaultBudgets().process; }

std::atomic<std::uint64_t> chosenShared{0};

// The plane's cap is one picture's: a drop of fifty photos shares the whole eighth.
std::uint64_t SharedBudget() {
    const std::uint64_t chosen = chosenShared.load();
    return chosen ? chosen : DefaultBudgets().shared;
}

std::atomic<std::uint64_t> chosenBudget{0};

std::string InMiB(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB); }

[[noreturn]] void Refuse(std::uint64_t held, std::uint64_t bytes, std::uint64_t budget) {
    throw EPictureTooLarge("The picture needs " + InMiB(held + bytes) + " MB of memory, more than the " +
                           InMiB(budget) + " MB a picture may use.");
}

bool AliveProcess(long pid) {
    if (pid <= 0) return false;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    // A killed process nobody has waited for yet holds no memory either.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// A folder of this user's, not a link; in the shared /tmp also closed to others, so that
// nobody else can make or redirect the ledger. The same folder as the program's locks.
bool OwnFolder(const std::string& path, bool closed) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (!closed || (st.st_mode & 077) == 0);
}

std::string DefaultLedgerFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && OwnFolder(runtime, false))
        return runtime;
    const std::string folder = "/tmp/glasswing-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
    return OwnFolder(folder, true) ? folder : "";
}

// What this process holds and has claimed in the shared ledger. The lock orders the
// process's threads; the file's lock the processes.
struct Books {
    std::mutex lock;
    std::uint64_t reserved = 0;
    std::uint64_t claimed = 0;  // this process's entry in the ledger
    pid_t claimedBy = 0;        // a forked child starts with no entry of its own
    std::string folder;         // chosen by a test; empty: the environment's or the default
    int fd = -1;
    pid_t fdOf = 0;
    bool broken = false;  // no ledger to be had: the budget is the process's own
};

Books& TheBooks() {
    static Books* books = new Books;  // outlives every picture released at exit
    return *books;
}

int LedgerFile(Books& b) {
    if (b.fd >= 0 && b.fdOf == getpid()) return b.fd;
    if (b.broken) return -1;
    std::string folder = b.folder;
    if (folder.empty()) {
        const char* chosen = std::getenv("GW_PICTURE_LEDGER_DIR");
        folder = chosen && *chosen ? std::string(chosen) : DefaultLedgerFolder();
    }
    // A forked child opens its own description, so that its lock is not its parent's.
    const int fd = folder.empty() ? -1
                                  : open((folder + "/glasswing-picture-budget").c_str(),
                                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        b.broken = true;
        return -1;
    }
    if (b.fd >= 0 && b.fdOf == getpid()) close(b.fd);
    b.fd = fd;
    b.fdOf = getpid();
    return fd;
}

// "pid bytes" lines; the entries of live processes other than this one.
std::map<long, std::uint64_t> ReadOthers(int fd) {
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
    std::map<long, std::uint64_t> others;
    const long self = getpid();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        char* rest = nullptr;
        const long pid = std::strtol(line.c_str(), &rest, 10);
        if (rest == line.c_str()) continue;
        const std::uint64_t bytes = std::strtoull(rest, nullptr, 10);
        if (pid != self && bytes > 0 && AliveProcess(pid)) others[pid] += bytes;
    }
    return others;
}

void WriteLedger(int fd, const std::map<long, std::uint64_t>& others, std::uint64_t own) {
    std::string text;
    for (const auto& [pid, bytes] : others) text += std::to_string(pid) + " " + std::to_string(bytes) + "\n";
    if (own) text += std::to_string(getpid()) + " " + std::to_string(own) + "\n";
    if (ftruncate(fd, 0) != 0) return;
    (void)!pwrite(fd, text.data(), text.size(), 0);
}

std::uint64_t Sum(const std::map<long, std::uint64_t>& entries) {
    std::uint64_t total = 0;
    for (const auto& [pid, bytes] : entries) total += bytes;
    return total;
}

struct FileLock {
    explicit FileLock(int fd) : fd_(fd) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { flock(fd_, LOCK_UN); }
    int fd_;
};

bool Shared() { return chosenBudget.load() == 0; }

void ForgetParentsClaim(Books& b) {
    if (b.claimedBy != getpid()) b.claimed = 0, b.claimedBy = getpid();
}

std::uint64_t RoundedClaim(std::uint64_t bytes) { return (bytes + kClaimStep - 1) / kClaimStep * kClaimStep; }

// The bytes the other picture processes hold (0 without a ledger); with `own`, this
// process's entry becomes `own` under the same lock.
std::uint64_t OthersHold(Books& b, const std::uint64_t* own = nullptr) {
    if (!Shared()) return 0;
    const int fd = LedgerFile(b);
    if (fd < 0) return 0;
    FileLock locked(fd);
    const auto others = ReadOthers(fd);
    if (own) {
        WriteLedger(fd, others, *own);
        b.claimed = *own;
    }
    return Sum(others);
}

}  // namespace

std::uint64_t PictureBudget() {
    const std::uint64_t chosen = chosenBudget.load();
    return chosen ? chosen : DefaultBudget();
}

void SetPictureBudget(std::uint64_t bytes) { chosenBudget = bytes; }

void SetSharedPictureBudget(std::uint64_t bytes) { chosenShared = bytes; }

void SetPictureLedgerFolder(const std::string& folder) {
    Books& b = TheBooks();
    std::lock_guard guard(b.lock);
    if (b.fd >= 0 && b.fdOf == getpid()) close(b.fd);
    b.fd = -1;
    b.broken = false;
    b.folder = folder;
    b.claimed = 0;
}

std::uint64_t PictureBytesReserved() {
    Books& b = TheBooks();
    std::lock_guard guard(b.lock);
    return b.reserved;
}

void ReservePictureBytes(std::uint64_t bytes) {
    if (bytes == 0) return;
    const std::uint64_t budget = PictureBudget();
    Books& b = TheBooks();
    std::lock_guard guard(b.lock);
    ForgetParentsClaim(b);
    const std::uint64_t held = b.reserved;
    if (bytes > budget || held > budget - bytes) Refuse(held, bytes, budget);
    const std::uint64_t wanted = held + bytes;
    if (Shared() && wanted > b.claimed) {
        const int fd = LedgerFile(b);
        if (fd >= 0) {
            FileLock locked(fd);
            const auto others = ReadOthers(fd);
            const std::uint64_t elsewhere = Sum(others);
            const std::uint64_t shared = std::max(SharedBudget(), budget);
            if (elsewhere > shared - wanted) Refuse(held + elsewhere, bytes, shared);
            const std::uint64_t claim = std::min(RoundedClaim(wanted), shared - elsewhere);
            WriteLedger(fd, others, claim);
            b.claimed = claim;
        }
    }
    b.reserved = wanted;
}

void ReleasePictureBytes(std::uint64_t bytes) noexcept {
    if (bytes == 0) return;
    Books& b = TheBooks();
    std::lock_guard guard(b.lock);
    ForgetParentsClaim(b);
    b.reserved -= bytes;
    if (!Shared() || b.claimed < b.reserved + 2 * kClaimStep) return;
    try {
        const std::uint64_t claim = RoundedClaim(b.reserved);
        (void)OthersHold(b, &claim);
    } catch (...) {
        // The claim stays as it was: too high for a while, never too low.
    }
}

void CheckPictureBytes(std::uint64_t bytes) {
    const std::uint64_t budget = PictureBudget();
    Books& b = TheBooks();
    std::lock_guard guard(b.lock);
    ForgetParentsClaim(b);
    if (bytes > budget || b.reserved > budget - bytes) Refuse(b.reserved, bytes, budget);
    const std::uint64_t shared = std::max(SharedBudget(), budget);
    const std::uint64_t held = b.reserved + OthersHold(b);
    if (held > shared - bytes) Refuse(held, bytes, shared);
}

std::uint64_t PictureBytesLeft() {
    const std::uint64_t budget = PictureBudget();
    Books& b = TheBooks();
    std::lock_guard guard(b.lock);
    ForgetParentsClaim(b);
    const std::uint64_t shared = std::max(SharedBudget(), budget);
    const std::uint64_t held = b.reserved + OthersHold(b);
    const std::uint64_t ownLeft = b.reserved < budget ? budget - b.reserved : 0;
    return std::min(ownLeft, held < shared ? shared - held : 0);
}
