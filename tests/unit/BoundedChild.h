#pragma once
// Runs a piece of a test in a forked child whose address space may grow only so far, so
// that a reader that would take gigabytes fails the test instead of the machine.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "unit/TimedChild.h"

#if defined(__SANITIZE_ADDRESS__)
#define GW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GW_ADDRESS_SANITIZER 1
#endif
#endif

namespace testutil {

// The address sanitizer reserves terabytes of address space up front: no bound can hold there.
#ifdef GW_ADDRESS_SANITIZER
constexpr bool kAddressSpaceBounded = false;
#else
constexpr bool kAddressSpaceBounded = true;
#endif

inline std::uint64_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// `body` in a child that may map at most `growth` bytes more than it had at the fork;
// `limit` only stops a child that hangs.
inline ChildEnd RunBounded(const std::function<int()>& body, std::uint64_t growth,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return RunInChild(
        [&] {
            if (kAddressSpaceBounded) {
                const rlim_t bound = rlim_t(AddressSpaceBytes() + growth);
                const rlimit r{bound, bound};
                if (setrlimit(RLIMIT_AS, &r) != 0) return 120;
            }
            return body();
        },
        limit);
}

}  // namespace testutil
