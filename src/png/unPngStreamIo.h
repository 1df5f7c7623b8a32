#pragma once
// Small helpers of the chunk stream: whole reads from streams that may return short
// counts, big-endian numbers and the CRC-32 register.
#include <cstdint>
#include <cstring>

#include "platform/graphics/Streams.h"

namespace png_io {

// Reads until `count` bytes arrived or the stream ends; returns the bytes read.
inline std::uint32_t ReadFull(TStream& stream, void* buffer, std::uint32_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    while (got < count) {
        const std::int64_t n = stream.Read(p + got, count - got);
        if (n <= 0) break;
        got += std::uint32_t(n);
    }
    return got;
}

inline std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint16_t BigEndian16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

// The CRC-32 register (preset 0xFFFFFFFF, inverted at the end) updated over `n` bytes.
std::uint32_t UpdateCrc(std::uint32_t crcRegister, const void* data, std::size_t n);
constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;

// The longest chunk length the format allows.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

}  // namespace png_io
