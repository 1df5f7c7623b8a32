#pragma once
// Helpers shared by the GIF reader's files; not part of its interface.
#include <cstdint>

#include "gif/unGifImage.h"

namespace gifio {

inline bool ReadByte(TStream& s, std::uint8_t& b) { return s.Read(&b, 1) == 1; }

// Exactly n bytes, or GIFException "Premature end of data".
inline void ReadExact(TStream& s, void* buffer, std::int64_t n) {
    if (n > 0 && s.Read(buffer, n) != n) throw GIFException("Premature end of data");
}

inline void StepBack(TStream& s) { s.Seek(-1, TSeekOrigin::soCurrent); }

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void WriteByte(TStream& s, std::uint8_t b) { s.WriteBuffer(&b, 1); }

}  // namespace gifio
