#pragma once
// Builds a version block (layout in VersionResource.h) at compile time, so that the
// generated source of cmake/VersionBlock.cmake only lists its entries and the bytes land
// in the executable's ".gw_version" section as constant data.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace os {

struct VersionEntryView {
    std::string_view path;
    std::string_view value;  // strings include their terminating zero
};

template <std::size_t N>
struct VersionBlockBytes {
    unsigned char bytes[N];
};

template <std::size_t M>
consteval std::size_t VersionBlockSize(const VersionEntryView (&entries)[M]) {
    std::size_t n = 8;
    for (const VersionEntryView& e : entries) n += 4 + e.path.size() + e.value.size();
    return n;
}

template <std::size_t N, std::size_t M>
consteval VersionBlockBytes<N> BuildVersionBlock(const VersionEntryView (&entries)[M]) {
    static_assert(N <= 64 * 1024, "a version block is at most 64 KiB");
    VersionBlockBytes<N> block{};
    std::size_t at = 0;
    auto put = [&](std::size_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) block.bytes[at++] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto putText = [&](std::string_view s) {
        for (char c : s) block.bytes[at++] = static_cast<unsigned char>(c);
    };
    putText("GWVI");
    put(N, 4);
    for (const VersionEntryView& e : entries) {
        if (e.path.size() > 0xFFFF || e.value.size() > 0xFFFF) throw "entry too long";
        put(e.path.size(), 2);
        put(e.value.size(), 2);
        putText(e.path);
        putText(e.value);
    }
    return block;
}

}  // namespace os
