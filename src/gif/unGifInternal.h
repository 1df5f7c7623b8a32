#pragma once
// Helpers shared by the GIF reader's files; not part of its interface.
#include <cstdint>
#include <vector>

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

// Reads ahead from another stream in large pieces, so the many one-byte reads of block
// parsing cost no system call each. Positions are those of the underlying stream;
// Finish puts the underlying stream where this one stands.
class ReadAheadStream : public TStream {
public:
    explicit ReadAheadStream(TStream& base);
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void Finish();

private:
    TStream& base_;
    std::int64_t size_;
    std::int64_t pos_;
    std::int64_t baseAt_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLength_ = 0;
};

}  // namespace gifio
