/*
 * Builds PNG files byte by byte, loads them through TPNGObject and checks the result against a
 * second decoding made with libpng. The builders nest: chunks get their length and checksum, and
 * are then joined behind the signature, so a test can assemble files in any order or shape. On the
 * checking side libpng's samples land in an OracleImage, the expected colour of a pixel is derived
 * from them, and the pixel is read back from the bitmap in the same 0xRRGGBB form. Code that
 * libpng can leave by longjmp hands its buffers out through plain pointers, which the wrappers
 * around it copy into vectors and free.
 */
#include "png_test_util.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pngtest {

// The function-local static runs the registration on the first call only; later calls find it
// initialised and do nothing.
void EnsureRegistered() {
    static const bool once = [] {
        RegisterPngFormat();
        return true;
    }();
    (void)once;
}

// Binary mode keeps CR and LF bytes as they are in the file, which matters because the PNG
// signature contains both.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Be16(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

// PNG stores integers high byte first: 0x01020304 becomes 01 02 03 04.
Bytes Be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The length field counts the data alone, while the checksum covers type and data but not the
// length. The type must have four characters, since the checksum always reads four.
Bytes Chunk(const std::string& type, const Bytes& data) {
    Bytes out = Be32(std::uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    // An empty vector may hand out a null pointer, for which zlib's crc32 returns its initial
    // value and would drop the checksum of the type. IEND takes this path.
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
    const Bytes c = Be32(std::uint32_t(crc));
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Width and height take four bytes each, followed by five single bytes, 13 in all. The two zeros
// are the compression and filter methods. Values are not checked, so invalid headers can be built
// too.
Bytes Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colorType, int interlace) {
    Bytes d = Concat({Be32(width), Be32(height)});
    d.insert(d.end(), {std::uint8_t(depth), std::uint8_t(colorType), 0, 0, std::uint8_t(interlace)});
    return Chunk("IHDR", d);
}

// compressBound gives the worst case for the buffer; compress2 then overwrites size with the
// length really used, and the vector is cut to it.
Bytes Zlib(const Bytes& raw, int level) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

Bytes Png(const std::vector<Bytes>& chunks) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// rawRows is compressed as it stands, so each row must already begin with its filter byte. The
// extra chunks go between IHDR and the first IDAT, where PLTE, tRNS and gAMA belong.
Bytes SimplePng(std::uint32_t width, std::uint32_t height, int depth, int colorType, const Bytes& rawRows,
                const std::vector<Bytes>& extra, std::size_t idatPiece, int interlace) {
    std::vector<Bytes> chunks = {Ihdr(width, height, depth, colorType, interlace)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    const Bytes z = Zlib(rawRows);
    // Zero means one IDAT for the whole stream. Otherwise the last piece takes the rest: 25
    // compressed bytes with a piece of 10 give chunks of 10, 10 and 5.
    const std::size_t piece = idatPiece ? idatPiece : z.size();
    for (std::size_t at = 0; at < z.size(); at += piece)
        chunks.push_back(Chunk("IDAT", Bytes(z.begin() + std::ptrdiff_t(at),
                                             z.begin() + std::ptrdiff_t(std::min(z.size(), at + piece)))));
    chunks.push_back(Chunk("IEND", {}));
    return Png(chunks);
}

// Hands out at most piece_ bytes per call, so a reader that asks for more gets a short count and
// must ask again. Zero means the end was reached or nothing was asked for.
std::int64_t PieceStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = std::int64_t(data_.size());
    if (count <= 0 || pos_ >= size) return 0;
    const std::int64_t n = std::min({count, piece_, size - pos_});
    std::memcpy(buffer, data_.data() + pos_, std::size_t(n));
    pos_ += n;
    return n;
}

std::int64_t PieceStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base =
        origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : std::int64_t(data_.size());
    // Positions before the start are clamped to 0. Positions past the end are kept, and Read then
    // returns 0.
    pos_ = std::max<std::int64_t>(0, base + offset);
    return pos_;
}

// If loading throws, the unique_ptr frees the half-loaded object and the exception reaches the
// caller, which is how tests see a refusal.
std::unique_ptr<TPNGObject> Load(const Bytes& bytes, std::int64_t piece) {
    EnsureRegistered();
    auto png = std::make_unique<TPNGObject>();
    PieceStream s(bytes, piece);
    png->LoadFromStream(s);
    return png;
}

std::uint32_t DisplayedRgb(const TPNGObject& png, std::uint32_t x, std::uint32_t y) {
    const TChunkIHDR* h = png.HeaderChunk();
    const std::uint8_t* row = png.RowPixels(y);
    switch (h->BitsPerPixel()) {
        // Pixel bytes lie blue, green, red, hence the reversed offsets.
        case 24: return (std::uint32_t(row[3 * x + 2]) << 16) | (std::uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
        default: {
            unsigned index;
            // The leftmost pixel sits in the highest bits. With 1 bit, x = 10 is byte 1 shifted
            // right by 5; with 4 bits, an even x is the high nibble.
            if (h->BitsPerPixel() == 1)
                index = (row[x / 8] >> (7 - x % 8)) & 1;
            else if (h->BitsPerPixel() == 4)
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            else
                index = row[x];
            const gdi::RGBQUAD& q = h->DibInfo.bmiColors[index];
            return (std::uint32_t(q.rgbRed) << 16) | (std::uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
    }
}

// Maps each level i to 255 * (i/255)^e, rounded to nearest, with e = 1 / (gamma * 2.2) and gamma
// stored times 100000. For 100000, e is about 0.4545 and level 128 becomes 186; for 45455, e is
// practically 1 and the map leaves levels unchanged. The value is a divisor, so CompareWithOracle
// uses the identity map for 0.
std::array<std::uint8_t, 256> GammaFormula(std::uint32_t gammaValue) {
    std::array<std::uint8_t, 256> map{};
    for (int i = 0; i < 256; ++i) {
        const long double e = 1.0L / ((gammaValue / 100000.0L) * 2.2L);
        map[std::size_t(i)] = std::uint8_t(std::nearbyint(255.0L * std::pow(i / 255.0L, e)));
    }
    return map;
}

namespace {

struct Reader {
    const Bytes* data;
    std::size_t pos;
};

void ReadCallback(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in DecodeRaw, so the copy below never
    // runs past the data.
    if (r->pos + n > r->data->size()) png_error(png, "read past end");
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
}

// All libpng calls live here, with plain data only, so that its longjmp skips no destructor.
bool DecodeRaw(const Bytes& file, OracleImage& out, std::uint8_t** rowMemory, char* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    *rowMemory = nullptr;
    png_bytep* rowPointers = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        // The caller's buffer has 64 zeroed bytes, so copying at most 63 keeps it terminated.
        std::strncpy(error, "libpng error", 63);
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(rowPointers);
        return false;
    }
    png_set_read_fn(png, &reader, ReadCallback);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.depth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    png_colorp palette;
    int count;
    if (png_get_PLTE(png, info, &palette, &count)) {
        for (int i = 0; i < count; ++i) {
            out.paletteRgb.push_back(palette[i].red);
            out.paletteRgb.push_back(palette[i].green);
            out.paletteRgb.push_back(palette[i].blue);
        }
    }
    png_bytep trans;
    int transCount;
    png_color_16p transColor;
    // Only palette images carry a list of alpha values here; for grey and RGB a tRNS chunk names a
    // transparent colour instead, which is not recorded.
    if (png_get_tRNS(png, info, &trans, &transCount, &transColor) && out.colorType == 3)
        out.trnsAlpha.assign(trans, trans + transCount);
    png_fixed_point gamma;
    if (png_get_gAMA_fixed(png, info, &gamma)) {
        out.hasGamma = true;
        out.gammaValue = std::uint32_t(gamma);
    }
    // Spreads 1, 2 and 4 bit samples to one byte each without scaling them. out.depth was read
    // before and keeps the depth of the file, which ExpectedPixel needs for the grey ramp.
    if (out.depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    // Must follow the transformations above, because the channel count and row size read next
    // describe the rows after them.
    png_read_update_info(png, info);
    out.channels = png_get_channels(png, info);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    *rowMemory = static_cast<std::uint8_t*>(std::calloc(out.height, rowBytes));
    rowPointers = static_cast<png_bytep*>(std::calloc(out.height, sizeof(png_bytep)));
    for (std::uint32_t y = 0; y < out.height; ++y) rowPointers[y] = *rowMemory + y * rowBytes;
    png_read_image(png, rowPointers);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rowPointers);
    return true;
}

// Growing output buffer in malloc memory. It belongs to EncodeWithLibpng, which frees it whether
// or not encoding succeeded.
struct Sink {
    std::uint8_t* data;
    std::size_t size, capacity;
};

void WriteCallback(png_structp png, png_bytep in, png_size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    if (s->size + n > s->capacity) {
        // Doubles, or takes the exact need if that is larger: the first write of 8 bytes into an
        // empty sink allocates 8, a following one of 4 grows it to 16.
        const std::size_t capacity = std::max(2 * s->capacity, s->size + n);
        auto* grown = static_cast<std::uint8_t*>(std::realloc(s->data, capacity));
        // A failed realloc leaves the old block in s->data, so it is still freed by the owner.
        if (!grown) png_error(png, "out of memory");
        s->data = grown;
        s->capacity = capacity;
    }
    std::memcpy(s->data + s->size, in, n);
    s->size += n;
}

void FlushCallback(png_structp) {}

bool EncodeRaw(const OracleImage& image, png_bytep* rows, int interlace, int filterFlag, Sink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, WriteCallback, FlushCallback);
    png_set_IHDR(png, info, image.width, image.height, image.depth, image.colorType,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Room for 256 entries, so paletteRgb may hold at most 768 bytes.
    png_color palette[256];
    const int entries = int(image.paletteRgb.size() / 3);
    for (int i = 0; i < entries; ++i)
        palette[i] = {image.paletteRgb[3 * std::size_t(i)], image.paletteRgb[3 * std::size_t(i) + 1],
                      image.paletteRgb[3 * std::size_t(i) + 2]};
    if (image.colorType == 3) png_set_PLTE(png, info, palette, entries);
    png_set_filter(png, 0, filterFlag);
    png_write_info(png, info);
    // Rows come in with one byte per sample, as DecodeWithLibpng delivers them, and libpng packs
    // them to the depth given in the header.
    if (image.depth < 8) png_set_packing(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Bytes EncodeWithLibpng(const OracleImage& image, int interlace, int filterFlag) {
    std::vector<png_bytep> rows;
    // libpng wants pointers to writable rows while image is const. The copies must outlive
    // EncodeRaw, since rows only points into them.
    std::vector<Bytes> copies = image.rows;
    for (auto& r : copies) rows.push_back(r.data());
    Sink sink{nullptr, 0, 0};
    const bool ok = EncodeRaw(image, rows.data(), interlace, filterFlag, &sink);
    Bytes out(sink.data, sink.data + sink.size);
    std::free(sink.data);
    if (!ok) throw std::runtime_error("libpng could not encode");
    return out;
}

OracleImage DecodeWithLibpng(const Bytes& file) {
    OracleImage out;
    std::uint8_t* rows = nullptr;
    char error[64] = {};
    if (!DecodeRaw(file, out, &rows, error)) {
        std::free(rows);
        out.error = error;
        return out;
    }
    // Matches the row size DecodeRaw allocated: samples take two bytes at depth 16 and one
    // otherwise, so 32 RGB pixels take 192 bytes at depth 16.
    const std::size_t rowBytes = std::size_t(out.width) * out.channels * (out.depth == 16 ? 2 : 1);
    for (std::uint32_t y = 0; y < out.height; ++y)
        out.rows.emplace_back(rows + y * rowBytes, rows + (y + 1) * rowBytes);
    std::free(rows);
    return out;
}

namespace {

// What the decoded planes must hold for one pixel, from libpng's samples.
struct Expected {
    std::uint32_t rgb;
    int alpha;  // -1 when the format has no alpha plane
};

// Colours pass through the map g, palette entries included, while alpha is taken unmapped. Palette
// images report no alpha here; CompareWithOracle checks their tRNS values separately.
Expected ExpectedPixel(const OracleImage& o, const std::array<std::uint8_t, 256>& g, std::uint32_t x,
                       std::uint32_t y) {
    const Bytes& row = o.rows[y];
    const bool wide = o.depth == 16;
    // Sample c of pixel x: the high byte for 16-bit images.
    const auto sample = [&](int c) -> unsigned {
        const std::size_t i = (std::size_t(x) * o.channels + std::size_t(c)) * (wide ? 2 : 1);
        return row[i];
    };
    const auto rgb = [](unsigned r, unsigned gr, unsigned b) { return (r << 16) | (gr << 8) | b; };
    const auto grey = [&](unsigned v) {
        // The grey ramp: sample v of depth d shows as G[v * 255 / (2^d - 1)].
        const unsigned level = o.depth >= 8 ? v : v * 255 / ((1u << o.depth) - 1);
        return rgb(g[level], g[level], g[level]);
    };
    switch (o.colorType) {
        case 0: return {grey(sample(0)), -1};
        case 2: return {rgb(g[sample(0)], g[sample(1)], g[sample(2)]), -1};
        case 3: {
            const unsigned i = sample(0);
            return {rgb(g[o.paletteRgb[3 * i]], g[o.paletteRgb[3 * i + 1]], g[o.paletteRgb[3 * i + 2]]), -1};
        }
        case 4: return {grey(sample(0)), int(sample(1))};
        default: return {rgb(g[sample(0)], g[sample(1)], g[sample(2)]), int(sample(3))};
    }
}

}  // namespace

// Returns an empty string on a match, otherwise a description of the first difference found, going
// row by row.
std::string CompareWithOracle(const TPNGObject& png, const OracleImage& o) {
    const TChunkIHDR* h = png.HeaderChunk();
    if (h->Width != o.width || h->Height != o.height) return "size differs";
    std::array<std::uint8_t, 256> identity;
    std::iota(identity.begin(), identity.end(), std::uint8_t(0));
    // The conditional yields a temporary array, which the const reference keeps alive until the
    // function ends.
    const auto& g = o.hasGamma && o.gammaValue != 0 ? GammaFormula(o.gammaValue) : identity;
    for (std::uint32_t y = 0; y < o.height; ++y) {
        for (std::uint32_t x = 0; x < o.width; ++x) {
            const Expected e = ExpectedPixel(o, g, x, y);
            const std::uint32_t got = DisplayedRgb(png, x, y);
            char where[160];
            if (got != e.rgb) {
                std::snprintf(where, sizeof where, "pixel (%u,%u): colour %06X, expected %06X", x, y, got, e.rgb);
                return where;
            }
            // The alpha plane is read only if the format has one; -1 skips the test before
            // RowAlpha is called.
            if (e.alpha >= 0 && png.RowAlpha(y)[x] != e.alpha) {
                std::snprintf(where, sizeof where, "pixel (%u,%u): alpha %d, expected %d", x, y, png.RowAlpha(y)[x],
                              e.alpha);
                return where;
            }
        }
    }
    if (o.colorType == 3 && !o.trnsAlpha.empty()) {
        const auto* trns = png.ChunkList.FirstOfClass<TChunktRNS>();
        if (!trns) return "tRNS missing";
        for (std::size_t i = 0; i < o.trnsAlpha.size(); ++i)
            if (trns->AlphaValues[i] != o.trnsAlpha[i]) return "tRNS alpha differs";
    }
    return {};
}


Destination::Destination(int w, int h, gdi::COLORREF fill) {
    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biWidth = w;
    // A negative height makes a top-down bitmap, with row 0 first in memory.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    dc = gdi::CreateCompatibleDC(gdi::SCREEN_DC);
    bitmap = gdi::CreateDIBSection(dc, &bi, gdi::DIB_RGB_COLORS, &bits);
    // The bitmap selected before is kept so that the destructor can put it back.
    previous = gdi::SelectObject(dc, bitmap);
    gdi::RECT all{0, 0, w, h};
    gdi::FillRect(dc, &all, fill);
    canvas = std::make_unique<TCanvas>(dc);
}

Destination::~Destination() {
    // The canvas draws through dc, so it goes first. The bitmap is then deselected, because GDI
    // does not delete one properly while a device context holds it, and the context is deleted
    // last.
    canvas.reset();
    gdi::SelectObject(dc, previous);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(dc);
}

}  // namespace pngtest
