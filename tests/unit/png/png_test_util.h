#pragma once
// Helpers shared by the PNG reader's tests: building PNG datastreams chunk by chunk,
// streams that hand out one byte per read, loading, reading the decoded planes back as
// colours, and libpng as the independent decoder.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "png/unPngImage.h"

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

// Registers the chunk classes once for the whole test program.
void EnsureRegistered();

Bytes ReadFile(const std::string& path);
Bytes Chunk(const std::string& type, const Bytes& data);
Bytes Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colorType, int interlace = 0);
Bytes Zlib(const Bytes& raw, int level = 9);
// Signature + the given chunks.
Bytes Png(const std::vector<Bytes>& chunks);
// A whole file: IHDR, the extra chunks, the image data (raw filtered rows) in IDAT chunks
// of at most `idatPiece` bytes, IEND.
Bytes SimplePng(std::uint32_t width, std::uint32_t height, int depth, int colorType, const Bytes& rawRows,
                const std::vector<Bytes>& extra = {}, std::size_t idatPiece = 0, int interlace = 0);
Bytes Be16(unsigned v);
Bytes Be32(std::uint32_t v);
Bytes Concat(const std::vector<Bytes>& parts);

// A read-only stream over bytes that returns at most `piece` bytes per Read.
class PieceStream : public TStream {
public:
    PieceStream(const Bytes& data, std::int64_t piece) : data_(data), piece_(piece) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError("read only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    const Bytes& data_;
    std::int64_t piece_;
    std::int64_t pos_ = 0;
};

// Loads bytes into a new object; a failure propagates.
std::unique_ptr<TPNGObject> Load(const Bytes& bytes, std::int64_t piece = 1 << 30);

// The displayed colour (through the colour table for indexed images) of image pixel (x, y),
// y counted from the top, as 0x00RRGGBB.
std::uint32_t DisplayedRgb(const TPNGObject& png, std::uint32_t x, std::uint32_t y);

// The image as libpng decodes it: samples widened to one byte (sub-byte) or kept as two
// (16-bit, big-endian), interlacing resolved.
struct OracleImage {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colorType = 0;
    int channels = 0;
    std::vector<Bytes> rows;
    std::vector<std::uint8_t> paletteRgb;  // 3 per entry
    std::vector<std::uint8_t> trnsAlpha;   // palette images
    bool hasGamma = false;
    std::uint32_t gammaValue = 0;  // file gamma × 100000
    std::string error;             // non-empty when libpng refused the file
};
OracleImage DecodeWithLibpng(const Bytes& file);

// Encodes rows of samples (one byte per sample below 8 bits, two big-endian bytes at 16)
// with libpng, using only the row filter `filterFlag` (a PNG_FILTER_* value).
Bytes EncodeWithLibpng(const OracleImage& image, int interlace, int filterFlag);

// Compares the decoded planes with the oracle's samples after the bitmap's conversion;
// returns the first difference as text, empty when everything matches.
std::string CompareWithOracle(const TPNGObject& png, const OracleImage& oracle);

// The display map for a gAMA value, computed from the gamma formula.
std::array<std::uint8_t, 256> GammaFormula(std::uint32_t gammaValue);

// A 32-bit w × h destination filled with one colour, selected into its own context.
struct Destination {
    Destination(int w, int h, gdi::COLORREF fill);
    ~Destination();
    gdi::COLORREF At(int x, int y) const { return gdi::GetPixel(dc, x, y); }
    gdi::HDC dc = nullptr;
    gdi::HBITMAP bitmap = nullptr;
    gdi::HGDIOBJ previous = nullptr;
    std::unique_ptr<TCanvas> canvas;
};

}  // namespace pngtest
