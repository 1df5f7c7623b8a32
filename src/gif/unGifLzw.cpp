// LZW image data into a frame's pixel index buffer.
//
// Tolerances T14, T15 and T16 (unGifImage.h).
// The decoder follows the reader's classic string-table and expansion-stack rules
// exactly, including its lenient ones: the table always starts cleared, the code after a
// clear is stored as it comes (even when it is the end code or undefined), a full table
// keeps 12-bit codes until the stream clears it, and a code above the next free one is
// read as the next free one. A fast path gives the same result while the table is
// well formed: each entry remembers where its string was written, so a code costs one
// short copy instead of a walk along its chain. Anything unusual since the last clear
// sends decoding down the literal stack path until the next clear.
#include <algorithm>
#include <cstring>

#include "gif/unGifInternal.h"

using namespace gifio;

namespace {

constexpr int TableSize = 4096;
constexpr int StackSize = 8192;

class LzwDecoder {
public:
    LzwDecoder(TStream& stream, TGIFSubImage& frame, std::uint8_t* out, std::size_t total)
        : stream_(stream), frame_(frame), out_(out), total_(total) {
        remaining_ = stream.Size() - stream.Position();
    }

    void Run(int minimumCodeSize);
    std::size_t Produced() const { return pos_; }

private:
    int FetchCode();
    bool Refill();
    void SkipRest();
    void ResetTable();
    int DecodeNext();
    bool DecodeRun();
    void DecodeLiteral(int code);
    void Emit(const std::uint8_t* src, int len);
    void Push(int value) {
        if (sp_ >= StackSize) throw GIFException("Circular decoder table entry");
        stack_[sp_++] = std::uint16_t(value);
    }

    TStream& stream_;
    TGIFSubImage& frame_;
    std::uint8_t* out_;
    std::size_t total_;
    std::size_t pos_ = 0;
    std::int64_t remaining_;

    // Bit reader: the last two bytes of the previous sub-block, then the current one.
    std::uint8_t buffer_[2 + 255 + 4] = {};  // room for a four-byte load at the end
    int bitPos_ = 0, bitLimit_ = 0, bufferLength_ = 2;
    bool fresh_ = true, dataEnded_ = false;

    int minimum_ = 0, codeWidth_ = 0, clearCode_ = 0, endCode_ = 0, nextFree_ = 0, codeLimit_ = 0;
    int firstCode_ = 0, previousCode_ = 0;
    int tableHigh_ = 0;  // the whole table needs clearing before first use

    std::uint16_t prefix_[TableSize];
    std::uint8_t suffix_[TableSize];
    // Fast path: string length and where the string of each entry was written.
    bool clean_ = false;
    std::size_t previousPos_ = 0;
    std::uint16_t length_[TableSize];
    std::uint32_t offset_[TableSize];

    std::uint16_t stack_[StackSize];
    int sp_ = 0;
};

bool LzwDecoder::Refill() {
    if (dataEnded_) {
        if (bitPos_ >= bitLimit_) frame_.ReportWarning("Decoder bit buffer under-run");
        return false;
    }
    buffer_[0] = buffer_[bufferLength_ - 2];
    buffer_[1] = buffer_[bufferLength_ - 1];
    std::uint8_t size;
    if (!ReadByte(stream_, size)) return false;
    --remaining_;
    if (size == 0) {
        dataEnded_ = true;
    } else if (size > remaining_) {
        frame_.ReportWarning("Premature end of data");  // Tolerance T15
        size = std::uint8_t(remaining_ > 0 ? remaining_ : 0);
    }
    ReadExact(stream_, buffer_ + 2, size);
    remaining_ -= size;
    bufferLength_ = size + 2;
    bitPos_ = bitPos_ - bitLimit_ + 16;
    bitLimit_ = bufferLength_ * 8;
    return true;
}

int LzwDecoder::FetchCode() {
    if (fresh_) {
        fresh_ = false;
        return clearCode_;
    }
    if (bitPos_ + codeWidth_ >= bitLimit_) {
        if (!Refill()) return -1;
        // A short sub-block may still leave the code incomplete; the two kept bytes cover
        // any code, so refilling again is safe.
        while (bitPos_ + codeWidth_ > bitLimit_) {
            if (dataEnded_) {
                // The code straddles the end of the data: its bits are not all there.
                // Drop it; the next request reports the under-run.
                bitPos_ = bitLimit_;
                return -1;
            }
            if (!Refill()) return -1;
        }
    }
    const int byte = bitPos_ >> 3;
    const std::uint32_t raw =
        std::uint32_t(buffer_[byte]) | (std::uint32_t(buffer_[byte + 1]) << 8) | (std::uint32_t(buffer_[byte + 2]) << 16);
    const int code = int((raw >> (bitPos_ & 7)) & ((1u << codeWidth_) - 1));
    bitPos_ += codeWidth_;
    return code;
}

void LzwDecoder::SkipRest() {
    std::uint8_t size;
    while (ReadByte(stream_, size) && size != 0) {
        stream_.Seek(size, TSeekOrigin::soCurrent);
        remaining_ -= 1 + size;
    }
    dataEnded_ = true;
}

void LzwDecoder::ResetTable() {
    // Roots never change. Entries at and above the next free code are still as the
    // previous clear left them, so only those defined since need clearing.
    const int high = std::max(tableHigh_, nextFree_);
    for (int k = clearCode_; k < high; ++k) prefix_[k] = 0, suffix_[k] = 0, length_[k] = 2;
    tableHigh_ = 0;
    codeWidth_ = minimum_ + 1;
    codeLimit_ = 2 * clearCode_;
    nextFree_ = clearCode_ + 2;
    sp_ = 0;
}

// Appends a string to the output; what does not fit waits on the stack, first
// character on top.
void LzwDecoder::Emit(const std::uint8_t* src, int len) {
    const std::size_t room = total_ - pos_;
    if (std::size_t(len) <= room) {
        if (len <= 16) {
            std::uint8_t tmp[16];
            std::memcpy(tmp, src, 16);
            std::memcpy(out_ + pos_, tmp, 16);
        } else {
            std::memcpy(out_ + pos_, src, std::size_t(len));
        }
        pos_ += std::size_t(len);
        return;
    }
    std::memcpy(out_ + pos_, src, room);
    for (int i = len - 1; i >= int(room); --i) stack_[sp_++] = src[i];
    pos_ = total_;
}

// The literal rules: walk the chain onto the stack.
void LzwDecoder::DecodeLiteral(int code) {
    const int incoming = code;
    if (code >= nextFree_) {
        Push(firstCode_);
        code = previousCode_;
    }
    while (code >= clearCode_) {
        Push(suffix_[code]);
        if (prefix_[code] == code) throw GIFException("Circular decoder table entry");
        code = prefix_[code];
    }
    firstCode_ = suffix_[code];
    Push(firstCode_);
    if (nextFree_ < TableSize) {
        prefix_[nextFree_] = std::uint16_t(previousCode_);
        suffix_[nextFree_] = std::uint8_t(firstCode_);
        ++nextFree_;
        if (nextFree_ >= codeLimit_ && codeLimit_ < TableSize) codeLimit_ *= 2, ++codeWidth_;
    }
    previousCode_ = incoming;
}

// Decodes one code and delivers its string (to the output, or to the stack when the
// output is full). Negative: production stops.
int LzwDecoder::DecodeNext() {
    int code = FetchCode();
    if (code < 0) return code;
    if (code == clearCode_) {
        ResetTable();
        do {
            code = FetchCode();
        } while (code == clearCode_);
        if (code < 0) return code;
        // Stored as it comes, unchecked: even the end code or an undefined one.
        firstCode_ = previousCode_ = code;
        clean_ = code < clearCode_;
        previousPos_ = pos_;
        if (pos_ < total_)
            out_[pos_++] = std::uint8_t(code);
        else
            stack_[sp_++] = std::uint16_t(code);
        return 0;
    }
    if (code == endCode_) {
        if (!dataEnded_) SkipRest();
        return -2;
    }
    if (!clean_) {
        DecodeLiteral(code);
        return 0;
    }

    // Well-formed table: every entry's string lies in the output already.
    const std::size_t at = pos_;
    int first;
    if (code < clearCode_) {
        first = code;
        const std::uint8_t c = std::uint8_t(code);
        if (pos_ < total_)
            out_[pos_++] = c;
        else
            stack_[sp_++] = c;
    } else if (code < nextFree_) {
        const std::uint8_t* src = out_ + offset_[code];
        first = *src;
        Emit(src, length_[code]);
    } else {
        // The entry being defined by this very code: previous string plus its first
        // character. A code beyond it reads the same but leaves the table unusual.
        first = firstCode_;
        const int plen = length_[previousCode_];
        if (at + std::size_t(plen) < total_) {
            Emit(out_ + previousPos_, plen);
            out_[pos_++] = std::uint8_t(first);
        } else {
            std::uint8_t tmp[TableSize + 1];
            if (previousCode_ < clearCode_)
                tmp[0] = std::uint8_t(previousCode_);
            else
                std::memcpy(tmp, out_ + offset_[previousCode_], std::size_t(plen));
            tmp[plen] = std::uint8_t(first);
            Emit(tmp, plen + 1);
        }
        if (code > nextFree_) clean_ = false;
    }
    if (nextFree_ < TableSize) {
        prefix_[nextFree_] = std::uint16_t(previousCode_);
        suffix_[nextFree_] = std::uint8_t(first);
        length_[nextFree_] = std::uint16_t(length_[previousCode_] + 1);
        offset_[nextFree_] = std::uint32_t(previousPos_);
        ++nextFree_;
        if (nextFree_ >= codeLimit_ && codeLimit_ < TableSize) codeLimit_ *= 2, ++codeWidth_;
    }
    firstCode_ = first;
    previousCode_ = code;
    previousPos_ = at;
    return 0;
}

// The common case in a tight loop: whole codes already in the bit buffer, a well-formed
// table, room in the output. Anything else (a refill, a clear or end code, a code beyond
// the table, the last string of the frame) is left, unread, to DecodeNext. Answers
// whether any code was decoded.
bool LzwDecoder::DecodeRun() {
    int bitPos = bitPos_, width = codeWidth_, nextFree = nextFree_, limit = codeLimit_;
    int previous = previousCode_, first = firstCode_;
    std::size_t pos = pos_, previousPos = previousPos_;
    const int bitLimit = bitLimit_, clear = clearCode_;
    std::uint32_t mask = (1u << width) - 1;
    const std::size_t total = total_;
    std::uint8_t* const out = out_;
    const std::size_t start = pos;
    for (;;) {
        if (bitPos + width >= bitLimit) break;
        std::uint32_t raw;
        std::memcpy(&raw, buffer_ + (bitPos >> 3), 4);
        const int code = int((raw >> (bitPos & 7)) & mask);
        const std::size_t at = pos;
        if (code < clear) {
            if (pos >= total) break;
            out[pos++] = std::uint8_t(code);
            first = code;
        } else if (code < nextFree) {
            if (code <= clear + 1) break;
            const int len = length_[code];
            if (pos + std::size_t(len) > total) break;
            const std::uint8_t* src = out + offset_[code];
            first = *src;
            if (len <= 16) {
                std::uint8_t tmp[16];
                std::memcpy(tmp, src, 16);
                std::memcpy(out + pos, tmp, 16);
            } else {
                std::memcpy(out + pos, src, std::size_t(len));
            }
            pos += std::size_t(len);
        } else if (code == nextFree) {
            const int plen = length_[previous];
            if (pos + std::size_t(plen) + 1 > total) break;
            // first is still the previous string's first character
            if (plen <= 16) {
                std::uint8_t tmp[16];
                std::memcpy(tmp, out + previousPos, 16);
                std::memcpy(out + pos, tmp, 16);
            } else {
                std::memcpy(out + pos, out + previousPos, std::size_t(plen));
            }
            pos += std::size_t(plen);
            out[pos++] = std::uint8_t(first);
        } else {
            break;
        }
        bitPos += width;
        if (nextFree < TableSize) {
            prefix_[nextFree] = std::uint16_t(previous);
            suffix_[nextFree] = std::uint8_t(first);
            length_[nextFree] = std::uint16_t(length_[previous] + 1);
            offset_[nextFree] = std::uint32_t(previousPos);
            ++nextFree;
            if (nextFree >= limit && limit < TableSize) {
                limit *= 2;
                ++width;
                mask = (1u << width) - 1;
            }
        }
        previous = code;
        previousPos = at;
    }
    bitPos_ = bitPos;
    codeWidth_ = width;
    nextFree_ = nextFree;
    codeLimit_ = limit;
    previousCode_ = previous;
    firstCode_ = first;
    pos_ = pos;
    previousPos_ = previousPos;
    return pos != start;
}

void LzwDecoder::Run(int minimumCodeSize) {
    minimum_ = minimumCodeSize;
    clearCode_ = 1 << minimum_;
    endCode_ = clearCode_ + 1;
    codeWidth_ = minimum_ + 1;
    codeLimit_ = 2 * clearCode_;
    nextFree_ = clearCode_ + 2;
    for (int k = 0; k < clearCode_; ++k) prefix_[k] = 0, suffix_[k] = std::uint8_t(k), length_[k] = 1;
    tableHigh_ = TableSize;  // the first clear resets the whole table

    while (pos_ < total_) {
        if (sp_ > 0) {
            while (sp_ > 0 && pos_ < total_) out_[pos_++] = std::uint8_t(stack_[--sp_]);
            continue;
        }
        if (clean_ && DecodeRun()) continue;
        if (DecodeNext() < 0) break;
    }
    // One more value, whose only use is to meet the end code that usually follows the
    // last pixel and so skip the rest of the data.
    if (sp_ > 0)
        --sp_;
    else {
        total_ = pos_;  // its string goes nowhere
        DecodeNext();
    }
    // Whatever the data still holds after the frame is complete is not ours to parse.
    // Tolerance T16.
    if (!dataEnded_) SkipRest();
}

// Row order of an interlaced frame: passes starting at rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
void Deinterlace(std::uint8_t* data, int width, int height) {
    std::vector<int> target(std::size_t(height), 0);
    int n = 0;
    static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int row = starts[pass]; row < height; row += steps[pass]) target[std::size_t(n++)] = row;
    // Rows were decoded in pass order; move each to its place, one cycle at a time.
    std::vector<std::uint8_t> carry(static_cast<std::size_t>(width)), spare(static_cast<std::size_t>(width));
    std::vector<bool> placed(std::size_t(height), false);
    for (int start = 0; start < height; ++start) {
        if (placed[std::size_t(start)] || target[std::size_t(start)] == start) {
            placed[std::size_t(start)] = true;
            continue;
        }
        std::memcpy(carry.data(), data + std::size_t(start) * width, std::size_t(width));
        int from = start;
        for (;;) {
            const int to = target[std::size_t(from)];
            std::uint8_t* dst = data + std::size_t(to) * width;
            std::memcpy(spare.data(), dst, std::size_t(width));
            std::memcpy(dst, carry.data(), std::size_t(width));
            carry.swap(spare);
            placed[std::size_t(from)] = true;
            if (to == start) break;
            from = to;
        }
    }
}

}  // namespace

// A frame whose decoding waits for its first use: a view of its image data in the file's
// bytes (exactly what the decoder would read of the stream: the minimum code size, the
// sub-blocks and their terminator, or up to the stream's end), then its pixels.
struct TGIFSubImage::PendingPixels {
    std::recursive_mutex lock;
    bool done = false;
    std::uint8_t fill = 0;
    TSharedBytes bytes;
    std::shared_ptr<std::uint8_t> data;  // once decoded
};

namespace {

// Moves the stream past the image data and answers those bytes: a view when the stream's
// bytes are shared, a copy otherwise.
TSharedBytes ImageDataBytes(TStream& stream) {
    if (auto* shared = dynamic_cast<TSharedMemoryStream*>(&stream)) {
        const TSharedBytes& all = shared->Bytes();
        const std::int64_t start = std::min(stream.Position(), all.size);
        std::int64_t at = start;
        if (at < all.size) {
            ++at;  // the minimum code size
            while (at < all.size) {
                const std::uint8_t n = all.data[at++];
                if (n == 0) break;
                at += n;
            }
            at = std::min(at, all.size);
        }
        stream.SetPosition(at);
        return {all.owner, all.data + start, at - start};
    }
    auto copy = std::make_shared<std::vector<std::uint8_t>>();
    std::vector<std::uint8_t>& out = *copy;
    std::uint8_t b;
    if (ReadByte(stream, b)) {
        out.push_back(b);
        while (ReadByte(stream, b)) {
            out.push_back(b);
            if (b == 0) break;
            const std::size_t at = out.size();
            out.resize(at + b);
            const std::int64_t got = std::max<std::int64_t>(stream.Read(out.data() + at, b), 0);
            out.resize(at + std::size_t(got));
            if (got < b) break;
        }
    }
    return {copy, out.data(), std::int64_t(out.size())};
}

}  // namespace

void TGIFSubImage::DecodeImageData(TStream& stream) {
    const std::uint8_t fill = transparent_ && gce_ ? std::uint8_t(gce_->TransparentColorIndex()) : 0;
    ChargeData();
    if (image_->Options.deferFrameDecoding && dataSize_ && image_->Images.Count() > 0) {
        auto pending = std::make_shared<PendingPixels>();
        pending->fill = fill;
        pending->bytes = ImageDataBytes(stream);
        pending_ = std::move(pending);
        return;
    }
    if (dataSize_) data_ = NewPixels(fill);
    DecodeInto(stream, data_.get(), fill);
}

const std::uint8_t* TGIFSubImage::Pixels() const {
    if (data_) return data_.get();
    return pending_ ? pending_->data.get() : nullptr;
}

bool TGIFSubImage::Decoded() const {
    if (!pending_) return data_ != nullptr;
    std::lock_guard<std::recursive_mutex> guard(pending_->lock);
    return pending_->done;
}

void TGIFSubImage::EnsurePixels() const {
    const std::shared_ptr<PendingPixels> pending = pending_;
    if (!pending) return;
    std::lock_guard<std::recursive_mutex> guard(pending->lock);
    if (pending->done) return;
    // The pixels are shared with the copies, which wait on the same lock.
    auto* self = const_cast<TGIFSubImage*>(this);
    pending->data = self->NewPixels(pending->fill);
    pending->done = true;
    TSharedMemoryStream s(std::move(pending->bytes));
    pending->bytes = {};
    try {
        self->DecodeInto(s, pending->data.get(), pending->fill);
    } catch (const Exception&) {
        // Broken data: the frame keeps what decoded before the fault (Tolerance T15).
    }
}

void TGIFSubImage::DecodeInto(TStream& stream, std::uint8_t* out, std::uint8_t fill) {
    std::uint8_t minimum;
    if (!ReadByte(stream, minimum)) return;
    if (minimum > 8) minimum = 8;  // Tolerance T13

    // A frame without pixels still has its data read (and skipped).
    std::uint8_t none[16 + 1];
    LzwDecoder decoder(stream, *this, out ? out : none, out ? dataSize_ : 0);
    decoder.Run(minimum);
    if (!out) return;
    // Short strings are copied in whole words; restore the fill just past the last pixel.
    const std::size_t produced = decoder.Produced();
    std::memset(out + produced, fill, std::min<std::size_t>(16, dataSize_ + 16 - produced));
    if (Interlaced()) Deinterlace(out, Width(), Height());
}
