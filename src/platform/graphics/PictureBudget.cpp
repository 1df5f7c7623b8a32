#include "platform/graphics/PictureBudget.h"

#include <atomic>
#include <fstream>
#include <string>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
constexpr std::uint64_t kLargestPlane = std::uint64_t(1) << 30;
constexpr std::uint64_t kSmallestBudget = 64 * kMiB;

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

std::uint64_t DefaultBudget() {
    // Read once: the share of what was free when the process started, so that pictures
    // dropped together each get a part rather than each the whole.
    static const std::uint64_t budget = [] {
        const std::uint64_t share = AvailableMemory() / 8;
        if (share < kSmallestBudget) return kSmallestBudget;
        return share > kLargestPlane ? kLargestPlane : share;
    }();
    return budget;
}

std::atomic<std::uint64_t> chosenBudget{0};
std::atomic<std::uint64_t> reserved{0};

std::string InMiB(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB); }

[[noreturn]] void Refuse(std::uint64_t held, std::uint64_t bytes, std::uint64_t budget) {
    throw EPictureTooLarge("The picture needs " + InMiB(held + bytes) + " MB of memory, more than the " +
                           InMiB(budget) + " MB a picture may use.");
}

}  // namespace

std::uint64_t PictureBudget() {
    const std::uint64_t chosen = chosenBudget.load();
    return chosen ? chosen : DefaultBudget();
}

void SetPictureBudget(std::uint64_t bytes) { chosenBudget = bytes; }

std::uint64_t PictureBytesReserved() { return reserved.load(); }

void ReservePictureBytes(std::uint64_t bytes) {
    const std::uint64_t budget = PictureBudget();
    std::uint64_t held = reserved.load();
    do {
        if (bytes > budget || held > budget - bytes) Refuse(held, bytes, budget);
    } while (!reserved.compare_exchange_weak(held, held + bytes));
}

void ReleasePictureBytes(std::uint64_t bytes) noexcept { reserved -= bytes; }

void CheckPictureBytes(std::uint64_t bytes) {
    const std::uint64_t budget = PictureBudget();
    const std::uint64_t held = reserved.load();
    if (bytes > budget || held > budget - bytes) Refuse(held, bytes, budget);
}
