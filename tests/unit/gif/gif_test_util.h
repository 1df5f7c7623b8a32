#pragma once
// Building small GIF files from bytes, an LZW encoder whose code widths follow the
// reader's rule, reading the suite's expected PNG frames, and a fake painter clock.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gif/unGifImage.h"

namespace giftest {

using Bytes = std::vector<std::uint8_t>;

// Packs codes least significant bit first, widths as the decoder will expect them.
class CodeWriter {
public:
    explicit CodeWriter(int minimumCodeSize);
    void Code(int code);          // any code, width tracked like the decoder
    void Clear();                 // clear code and reset of the width tracking
    void End() { Code(end_); }
    int clearCode() const { return clear_; }
    int endCode() const { return end_; }
    int nextFree() const { return nextFree_; }
    int width() const { return width_; }
    Bytes Finish() const;         // the packed bits (no sub-blocks)

private:
    void Put(int code, int width);
    int minimum_, clear_, end_, width_, limit_, nextFree_;
    bool afterClear_ = true;
    Bytes out_;
    std::uint32_t acc_ = 0;
    int bits_ = 0;
};

// Plain LZW of `pixels`; clears when the table is full unless `deferClear` (then the
// table stays full and codes stay 12 bits wide).
Bytes EncodeLzw(const Bytes& pixels, int minimumCodeSize, bool deferClear = false);

// Data sub-blocks of at most `blockSize` bytes, then the zero-length terminator.
Bytes SubBlocks(const Bytes& data, std::size_t blockSize = 255, bool terminate = true);

class GifBuilder {
public:
    // "GIF" + version, logical screen, global table of 2^(bits+1) entries (bits < 0: none).
    GifBuilder& Header(int width, int height, int tableBits = 1, int background = 0, const char* signature = "GIF89a");
    GifBuilder& Raw(std::initializer_list<int> bytes);
    GifBuilder& Append(const Bytes& bytes);
    GifBuilder& Gce(int disposal, int delay, int transparentIndex = -1);
    GifBuilder& Loop(int count, const char* ident = "NETSCAPE2.0");
    GifBuilder& Comment(const std::string& text);
    // Descriptor, optional local table, LZW data of `pixels` (row order; interlaced
    // frames are written in pass order).
    GifBuilder& Image(int left, int top, int width, int height, const Bytes& pixels, int minimumCodeSize = 2,
                      bool interlaced = false, int localTableBits = -1);
    // Descriptor followed by the given image data bytes as they stand.
    GifBuilder& ImageRaw(int left, int top, int width, int height, const Bytes& imageData, int packed = 0);
    GifBuilder& Trailer() { return Raw({0x3B}); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Colour i of the generated tables.
TGIFColor TableColor(int i);

// Loads bytes into an image, collecting warnings; returns the failure text or "".
struct LoadResult {
    std::string error;
    std::vector<std::string> warnings;
};
LoadResult Load(TGIFImage& image, const Bytes& bytes);

// A stream that hands out at most one byte per read.
class TrickleStream : public TStream {
public:
    explicit TrickleStream(Bytes data) : data_(std::move(data)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    Bytes data_;
    std::int64_t pos_ = 0;
};

struct Rgba {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA rows
    const std::uint8_t* At(int x, int y) const { return &pixels[(std::size_t(y) * width + x) * 4]; }
};
bool ReadPng(const std::string& path, Rgba& out);
Bytes ReadFile(const std::string& path);

// Pixel of a bitmap as 0x00BBGGRR.
gdi::COLORREF PixelOf(const TBitmap& bitmap, int x, int y);

// A colour no test picture uses: what shows through where a frame leaves the canvas alone.
inline constexpr gdi::COLORREF Key = gdi::RGB(12, 34, 56);
// A w × h bitmap filled with Key, to paint a picture over.
std::unique_ptr<TBitmap> KeyedCanvas(int w, int h);

// A clock that moves only when the painter sleeps (or a test pushes it).
class FakeClock : public TGIFPainterClock {
public:
    std::uint32_t Now() override { return now; }
    void Sleep(std::uint32_t ms) override {
        slept += ms;
        now += ms;
    }
    std::uint32_t now = 1000;
    std::uint64_t slept = 0;
};

}  // namespace giftest
