/*
 * Assembles GIF files byte by byte for tests and reads pictures back for comparison. The
 * GifBuilder methods append to one byte vector in call order, so a test calls them in the order
 * the blocks should stand in the file. Pixels pass through EncodeLzw, whose table picks the codes
 * while CodeWriter tracks their bit widths, and then through SubBlocks. Load feeds finished bytes
 * to a TGIFImage and turns warnings and a GIFException into values a test can check.
 */
#include "gif_test_util.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <png.h>

namespace giftest {

// ---- codes ----

CodeWriter::CodeWriter(int minimumCodeSize) : minimum_(minimumCodeSize) {
    // A minimum of 2 gives clear 4, end 5, first free entry 6, 3-bit codes and limit 8, the first
    // entry number too large for the width.
    clear_ = 1 << minimum_;
    end_ = clear_ + 1;
    width_ = minimum_ + 1;
    limit_ = 2 * clear_;
    nextFree_ = clear_ + 2;
}

// At most 7 bits wait in acc_ between calls, so adding a 12-bit code cannot overflow its 32 bits.
void CodeWriter::Put(int code, int width) {
    acc_ |= std::uint32_t(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
        out_.push_back(std::uint8_t(acc_));
        acc_ >>= 8;
        bits_ -= 8;
    }
}

void CodeWriter::Code(int code) {
    // Written before the counters move, so a clear code still has the width in force before it.
    Put(code, width_);
    if (code == clear_) {
        width_ = minimum_ + 1;
        limit_ = 2 * clear_;
        nextFree_ = clear_ + 2;
        afterClear_ = true;
        return;
    }
    // The first code after a clear has no predecessor to extend, so the decoder adds no entry for
    // it.
    if (afterClear_) {
        afterClear_ = false;
        return;
    }
    // With minimum 2, the second and third codes after a clear raise nextFree_ to 8, so the fourth
    // is 4 bits wide. Growth ends at 12 bits, when limit_ is 4096.
    if (nextFree_ < 4096) {
        ++nextFree_;
        if (nextFree_ >= limit_ && limit_ < 4096) limit_ *= 2, ++width_;
    }
}

void CodeWriter::Clear() { Code(clear_); }

Bytes CodeWriter::Finish() const {
    Bytes b = out_;
    if (bits_ > 0) b.push_back(std::uint8_t(acc_));
    return b;
}

// The table maps a string's code plus the next pixel to the longer string's code. Pixels 1 1 1 1
// at minimum 2 give codes 4 1 6 1 5, where 6 stands for the pair 1 1. Pixel values must lie below
// the clear code; empty input yields clear and end alone.
Bytes EncodeLzw(const Bytes& pixels, int minimumCodeSize, bool deferClear) {
    CodeWriter w(minimumCodeSize);
    const int clear = w.clearCode();
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    w.Clear();
    int cur = -1;
    for (std::uint8_t p : pixels) {
        if (cur < 0) {
            cur = p;
            continue;
        }
        auto it = table.find({cur, p});
        if (it != table.end()) {
            cur = it->second;
            continue;
        }
        w.Code(cur);
        if (next < 4096) {
            table[{cur, p}] = next++;
        } else if (!deferClear) {
            // The clear follows the code just written; pixel p is still unwritten and starts the
            // first string of the new table.
            w.Clear();
            table.clear();
            next = clear + 2;
        }
        cur = p;
    }
    if (cur >= 0) w.Code(cur);
    w.End();
    return w.Finish();
}

// Each length is stored in one byte, so blockSize must be 1 to 255. 600 bytes become blocks of
// 255, 255 and 90; empty data leaves just the terminator.
Bytes SubBlocks(const Bytes& data, std::size_t blockSize, bool terminate) {
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, data.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    if (terminate) out.push_back(0);
    return out;
}

// ---- files ----

TGIFColor TableColor(int i) { return {std::uint8_t(i * 37 + 11), std::uint8_t(i * 91 + 5), std::uint8_t(255 - i * 23)}; }

namespace {
void Put16(Bytes& b, int v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Global and local tables share these colours, so an index looks the same under either. A bits
// value of 1 writes 4 entries, 12 bytes.
void PutTable(Bytes& b, int bits) {
    for (int i = 0; i < (2 << bits); ++i) {
        const TGIFColor c = TableColor(i);
        b.insert(b.end(), {c.Red, c.Green, c.Blue});
    }
}
}  // namespace

GifBuilder& GifBuilder::Header(int width, int height, int tableBits, int background, const char* signature) {
    bytes_.insert(bytes_.end(), signature, signature + 6);
    Put16(bytes_, width);
    Put16(bytes_, height);
    bytes_.push_back(std::uint8_t(tableBits >= 0 ? 0x80 | 0x70 | tableBits : 0x70));
    bytes_.push_back(std::uint8_t(background));
    bytes_.push_back(0);
    if (tableBits >= 0) PutTable(bytes_, tableBits);
    return *this;
}

GifBuilder& GifBuilder::Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(std::uint8_t(b));
    return *this;
}

GifBuilder& GifBuilder::Append(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::Gce(int disposal, int delay, int transparentIndex) {
    // Disposal 2 with a transparent index packs to 9. Without one the flag bit stays clear and the
    // index byte is a 0 that means nothing.
    const int packed = (disposal << 2) | (transparentIndex >= 0 ? 1 : 0);
    return Raw({0x21, 0xF9, 4, packed, delay & 0xFF, delay >> 8, transparentIndex >= 0 ? transparentIndex : 0, 0});
}

GifBuilder& GifBuilder::Loop(int count, const char* ident) {
    Raw({0x21, 0xFF, 11});
    bytes_.insert(bytes_.end(), ident, ident + 11);
    return Raw({3, 1, count & 0xFF, count >> 8, 0});
}

GifBuilder& GifBuilder::Comment(const std::string& text) {
    Raw({0x21, 0xFE});
    return Append(SubBlocks(Bytes(text.begin(), text.end())));
}

GifBuilder& GifBuilder::Image(int left, int top, int width, int height, const Bytes& pixels, int minimumCodeSize,
                              bool interlaced, int localTableBits) {
    Bytes order = pixels;
    if (interlaced) {
        order.clear();
        // A frame 10 rows high is stored as rows 0 8, then 4, then 2 6, then 1 3 5 7 9. The slices
        // below need width times height pixels.
        static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = starts[pass]; row < height; row += steps[pass])
                order.insert(order.end(), pixels.begin() + std::ptrdiff_t(row) * width,
                             pixels.begin() + std::ptrdiff_t(row + 1) * width);
    }
    Raw({0x2C});
    Put16(bytes_, left);
    Put16(bytes_, top);
    Put16(bytes_, width);
    Put16(bytes_, height);
    bytes_.push_back(std::uint8_t((localTableBits >= 0 ? 0x80 | localTableBits : 0) | (interlaced ? 0x40 : 0)));
    if (localTableBits >= 0) PutTable(bytes_, localTableBits);
    bytes_.push_back(std::uint8_t(minimumCodeSize));
    return Append(SubBlocks(EncodeLzw(order, minimumCodeSize)));
}

// No colour table or code size is added: imageData must begin with the table if packed announces
// one, then the code size byte and sub-blocks.
GifBuilder& GifBuilder::ImageRaw(int left, int top, int width, int height, const Bytes& imageData, int packed) {
    Raw({0x2C});
    Put16(bytes_, left);
    Put16(bytes_, top);
    Put16(bytes_, width);
    Put16(bytes_, height);
    bytes_.push_back(std::uint8_t(packed));
    return Append(imageData);
}

LoadResult Load(TGIFImage& image, const Bytes& bytes) {
    LoadResult r;
    image.OnWarningReport = [&r](TPersistent*, int, const std::string& m) { r.warnings.push_back(m); };
    TMemoryStream s(bytes);
    try {
        image.LoadFromStream(s);
    } catch (const GIFException& e) {
        r.error = e.Message();
    }
    // The handler refers to the local r, so it must not stay on the image after the return.
    image.OnWarningReport = nullptr;
    return r;
}

std::int64_t TrickleStream::Read(void* buffer, std::int64_t count) {
    // Seek may leave pos_ beyond the end; that reads as end of data.
    if (count <= 0 || pos_ >= std::int64_t(data_.size())) return 0;
    static_cast<std::uint8_t*>(buffer)[0] = data_[std::size_t(pos_++)];
    return 1;
}

std::int64_t TrickleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? pos_
                                                                 : std::int64_t(data_.size());
    pos_ = std::max<std::int64_t>(0, base + offset);
    return pos_;
}

bool ReadPng(const std::string& path, Rgba& out) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    img.format = PNG_FORMAT_RGBA;
    out.width = int(img.width);
    out.height = int(img.height);
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

gdi::COLORREF PixelOf(const TBitmap& bitmap, int x, int y) { return bitmap.Handle()->PixelColor(x, y); }

std::unique_ptr<TBitmap> KeyedCanvas(int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetSize(w, h);
    b->Canvas()->BrushColor = TColor(Key);
    b->Canvas()->FillRect(Rect(0, 0, w, h));
    return b;
}

}  // namespace giftest
