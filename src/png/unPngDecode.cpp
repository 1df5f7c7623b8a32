// The decoded image: bitmap preparation from IHDR, palettes, and the IDAT decoder that
// inflates, unfilters and unpacks rows straight into the bitmap section.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/graphics/PictureBudget.h"
#include "png/unPngImage.h"
#include "png/unPngRows.h"
#include "png/unPngStreamIo.h"
#include "png/unPngTexts.h"

using namespace png_io;
using namespace png_rows;

// ---- Formats.

std::uint32_t PackedRowSize(std::uint32_t pixels, int colorType, int bitDepth) {
    const std::uint64_t p = pixels, d = std::uint64_t(bitDepth);
    switch (colorType) {
        case ctGrayscale:
        case ctPalette: return std::uint32_t((p * d + 7) / 8);
        case ctRGB: return std::uint32_t(p * d * 3 / 8);
        case ctGrayscaleAlpha: return std::uint32_t(p * d * 2 / 8);
        case ctRGBAlpha: return std::uint32_t(p * d * 4 / 8);
        default: return 0;
    }
}

bool IsSupportedFormat(int colorType, int bitDepth) {
    switch (colorType) {
        case ctGrayscale:
        case ctPalette: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        case ctRGB:
        case ctGrayscaleAlpha:
        case ctRGBAlpha: return bitDepth == 8 || bitDepth == 16;
        default: return false;
    }
}

namespace {

int BitmapBits(int colorType, int bitDepth) {
    switch (colorType) {
        case ctGrayscale:
        case ctPalette:
        case ctGrayscaleAlpha:
            switch (bitDepth) {
                case 1: return 1;
                case 2:
                case 4: return 4;
                case 8:
                case 16: return 8;
            }
            return 0;
        case ctRGB:
        case ctRGBAlpha: return 24;
        default: return 0;
    }
}

[[noreturn]] void ThrowOutOfMemory() { throw EPNGOutMemory(png_texts::EPNGOutMemoryText); }

std::shared_ptr<gdi::PixelStore> AllocatePlane(std::size_t bytes) {
    auto store = gdi::PixelStore::Allocate(bytes, true);
    if (!store) ThrowOutOfMemory();
    return store;
}

}  // namespace

// ---- TChunkIHDR: the image.

void TChunkIHDR::ReleaseImage() {
    TCanvas* canvas = OwnerImage()->ImageCanvas.get();
    if (canvas && DibContext && canvas->Handle() == DibContext) canvas->SetHandle(nullptr);
    if (DibContext) gdi::DeleteDC(DibContext);
    if (DibHandle) gdi::DeleteObject(DibHandle);
    if (PaletteHandle) gdi::DeleteObject(PaletteHandle);
    DibContext = nullptr;
    DibHandle = nullptr;
    PaletteHandle = nullptr;
    PixelPlane = nullptr;
    AlphaPlane = nullptr;
    LowBytePlane = nullptr;
    alphaStore_.reset();
    lowByteStore_.reset();
    planesReservation_.reset();
}

void TChunkIHDR::PrepareImage() {
    DibInfo = gdi::BITMAPINFO{};
    ReleaseImage();
    const int bits = BitmapBits(ColorType, BitDepth);
    if (bits == 0 || Width == 0 || Height == 0) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
    if (std::uint64_t(Width) * Height > std::uint64_t(MaxPicturePixels)) ThrowOutOfMemory();
    IsIndexed = bits <= 8;

    auto& h = DibInfo.bmiHeader;
    h.biSize = 40;
    h.biWidth = gdi::LONG(Width);
    h.biHeight = gdi::LONG(Height);
    h.biPlanes = 1;
    h.biBitCount = gdi::WORD(bits);
    h.biCompression = gdi::BI_RGB;
    if (IsIndexed) h.biClrUsed = 1u << bits;
    DibRowBytes = std::uint32_t(gdi::DibRowBytes(Width, bits));
    const bool hasAlpha = ColorType == ctGrayscaleAlpha || ColorType == ctRGBAlpha;
    planesReservation_ = std::make_shared<TPictureReservation>(
        std::uint64_t(DibRowBytes) * Height * (BitDepth == 16 ? 2 : 1) +
        (hasAlpha ? std::uint64_t(Width) * Height : 0));

    if (hasAlpha) {
        alphaStore_ = AllocatePlane(std::size_t(Width) * Height);
        AlphaPlane = alphaStore_->data();
    }
    if (BitDepth == 16) {
        lowByteStore_ = AllocatePlane(std::size_t(DibRowBytes) * Height);
        LowBytePlane = lowByteStore_->data();
    }

    DibContext = gdi::CreateCompatibleDC(gdi::SCREEN_DC);
    if (!DibContext) ThrowOutOfMemory();
    OwnerImage()->ImageCanvas->SetHandle(DibContext);

    if (IsIndexed) {
        PaletteHandle = ColorType == ctPalette ? gdi::CreateHalftonePalette(DibContext)
                                               : OwnerImage()->MakeGrayRamp(1 << (BitDepth == 16 ? 8 : BitDepth));
        if (!PaletteHandle) ThrowOutOfMemory();
        gdi::ResizePalette(PaletteHandle, 1u << bits);
        h.biClrUsed = 1u << bits;
        gdi::SelectPalette(DibContext, PaletteHandle, 0);
        gdi::RealizePalette(DibContext);
        CopyPaletteToDib(PaletteHandle);
    }

    void* pixels = nullptr;
    DibHandle = gdi::CreateDIBSection(DibContext, &DibInfo, gdi::DIB_RGB_COLORS, &pixels);
    if (!DibHandle || !pixels) ThrowOutOfMemory();
    PixelPlane = static_cast<std::uint8_t*>(pixels);
    gdi::SelectObject(DibContext, DibHandle);
    // The section's memory comes zeroed from the raster layer; rows the data never
    // reaches stay black without a pass over the whole plane.
}

// A copy shares the source's planes: the image is never written after decoding, and a
// copy of a large picture (the program makes several) then costs no pixel memory.
void TChunkIHDR::SetPlanesFrom(const TChunkIHDR& source) {
    ReleaseImage();
    DibInfo = source.DibInfo;
    IsIndexed = source.IsIndexed;
    DibRowBytes = source.DibRowBytes;
    alphaStore_ = source.alphaStore_;
    lowByteStore_ = source.lowByteStore_;
    planesReservation_ = source.planesReservation_;
    AlphaPlane = source.AlphaPlane;
    LowBytePlane = source.LowBytePlane;

    DibContext = gdi::CreateCompatibleDC(gdi::SCREEN_DC);
    if (!DibContext) ThrowOutOfMemory();
    OwnerImage()->ImageCanvas->SetHandle(DibContext);
    if (source.PaletteHandle) {
        gdi::LOGPALETTE lp;
        lp.palNumEntries = gdi::WORD(gdi::GetPaletteEntries(source.PaletteHandle, 0, 256, lp.palPalEntry));
        PaletteHandle = gdi::CreatePalette(&lp);
        if (!PaletteHandle) ThrowOutOfMemory();
        gdi::SelectPalette(DibContext, PaletteHandle, 0);
        gdi::RealizePalette(DibContext);
    }
    DibHandle = gdi::ShareDIBSection(source.DibHandle);
    if (!DibHandle) ThrowOutOfMemory();
    PixelPlane = source.PixelPlane;
    gdi::SelectObject(DibContext, DibHandle);
}

void TChunkIHDR::CopyPaletteToDib(gdi::HPALETTE palette) {
    gdi::PALETTEENTRY entries[256];
    const gdi::UINT count = palette ? gdi::GetPaletteEntries(palette, 0, 256, entries) : 0;
    DibInfo.bmiHeader.biClrUsed = count;
    for (gdi::UINT i = 0; i < count; ++i)
        DibInfo.bmiColors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    // Keep the section's own table in step for blits from DibContext.
    if (DibContext && DibHandle && count > 0) gdi::SetDIBColorTable(DibContext, 0, count, DibInfo.bmiColors);
}

// ---- TPNGObject: palettes and row addresses.

gdi::HPALETTE TPNGObject::MakeGrayRamp(int entries) const {
    gdi::LOGPALETTE lp;
    lp.palNumEntries = gdi::WORD(entries);
    for (int i = 0; i < entries; ++i) {
        // i * 255 / (n - 1) is a whole number for every ramp size used (2, 4, 16, 256).
        const std::uint8_t v = GammaMap[std::size_t((i * 255 + (entries - 1) / 2) / (entries - 1))];
        lp.palPalEntry[i] = {v, v, v, 0};
    }
    return gdi::CreatePalette(&lp);
}

void TPNGObject::InstallPalette(gdi::HPALETTE palette, bool copyToTable) {
    TChunkIHDR* header = HeaderChunk();
    if (!header->IsIndexed || !header->DibContext) {
        gdi::DeleteObject(palette);
        return;
    }
    if (copyToTable) header->CopyPaletteToDib(palette);
    gdi::SelectPalette(header->DibContext, palette, 0);
    gdi::RealizePalette(header->DibContext);
    if (header->PaletteHandle && header->PaletteHandle != palette) gdi::DeleteObject(header->PaletteHandle);
    header->PaletteHandle = palette;
}

void TPNGObject::SetPalette(gdi::HPALETTE palette) {
    if (!palette) return;
    gdi::LOGPALETTE lp;
    lp.palNumEntries = gdi::WORD(gdi::GetPaletteEntries(palette, 0, 256, lp.palPalEntry));
    if (gdi::HPALETTE copy = gdi::CreatePalette(&lp)) InstallPalette(copy, true);
}

void TPNGObject::RowGeometry(std::uint32_t& rowSize, std::uint32_t& filterStride) const {
    rowSize = 0;
    filterStride = 0;
    if (!HasHeader()) return;
    const TChunkIHDR* h = HeaderChunk();
    rowSize = PackedRowSize(h->Width, h->ColorType, h->BitDepth);
    switch (h->ColorType) {
        case ctGrayscale: filterStride = h->BitDepth == 16 ? 2 : 1; break;
        case ctPalette: filterStride = 1; break;
        case ctRGB: filterStride = h->BitDepth * 3 / 8; break;
        case ctGrayscaleAlpha: filterStride = h->BitDepth * 2 / 8; break;
        case ctRGBAlpha: filterStride = h->BitDepth * 4 / 8; break;
        default: filterStride = 0;
    }
}

std::uint8_t* TPNGObject::RowPixels(std::uint32_t y) const {
    const TChunkIHDR* h = HeaderChunk();
    return h->PixelPlane + std::size_t(h->DibRowBytes) * (h->Height - 1 - y);
}

std::uint8_t* TPNGObject::RowLowBytes(std::uint32_t y) const {
    const TChunkIHDR* h = HeaderChunk();
    return h->LowBytePlane ? h->LowBytePlane + std::size_t(h->DibRowBytes) * (h->Height - 1 - y) : nullptr;
}

std::uint8_t* TPNGObject::RowAlpha(std::uint32_t y) const {
    const TChunkIHDR* h = HeaderChunk();
    return h->AlphaPlane ? h->AlphaPlane + std::size_t(h->Width) * y : nullptr;
}

// ---- IDAT decoding.
//
// The image data is inflated by ISA-L, several times faster than zlib, and zlib stays the
// judge of data that is not clean: whenever ISA-L reports an error, or reading the chunks
// around it fails, the image data is decoded again from its start with zlib, whose outcome
// (error text, rows kept) is the reader's. The two differ in how far they look: ISA-L
// decodes ahead of the output asked for, may need a few more input bits to finish a
// symbol, and stops where zlib reads on. So the ISA-L pass reads and checks at least as
// much as zlib would, and leaves whatever that turns up to zlib. Left over: ISA-L accepts
// some Huffman code sets that zlib refuses as incomplete; only damaged data has them.

namespace {

constexpr std::uint32_t kInputBufferSize = 65535;
// Rows are inflated in blocks of about this size (at least two rows): zlib's fast path
// needs 258 bytes of room, and ISA-L decodes straight into the block only from 32 KB on.
constexpr std::size_t kRowBlockBytes = 32768;
constexpr std::size_t kRowSlack = 16;  // whole-pixel loads may read this far past a row

// zlib, having filled the output, reads on at most through the next symbol that makes
// output, with the ends of blocks and block headers before it; far less than this.
constexpr std::uint32_t kZlibLookahead = 512;

// Thrown inside the ISA-L pass when only zlib can give the outcome.
struct AskZlib {};

enum class Inflater { Isal, Zlib };

// The inflate record and the row block of one decode; released on every path out.
class IdatDecoder {
public:
    IdatDecoder(TStream& stream, TPNGObject& png, TChunkIHDR& header, std::uint32_t length, Inflater inflater)
        : stream_(stream), HeaderRef(header), WidthPx(header.Width), HeightPx(header.Height),
          chunkLeft_(length), fast_(inflater == Inflater::Isal) {
        crc_ = UpdateCrc(kCrcStart, "IDAT", 4);
        png.RowGeometry(RowSize, FilterStride);
        OpenInflater();
        // Slot 0 holds the row before the block, slots 1.. the rows being decoded.
        const std::size_t stride = std::size_t(RowSize) + 1;
        blockBytes_ = (std::max<std::size_t>(2, (kRowBlockBytes + stride - 1) / stride) + 1) * stride;
        rows_.reset(new std::uint8_t[blockBytes_ + kRowSlack]);
        const bool identity = std::all_of(png.GammaMap.begin(), png.GammaMap.end(),
                                          [i = 0](std::uint8_t v) mutable { return v == i++; });
        gamma_ = identity ? nullptr : png.GammaMap.data();
    }
    ~IdatDecoder() { CloseInflater(); }
    IdatDecoder(const IdatDecoder&) = delete;
    IdatDecoder& operator=(const IdatDecoder&) = delete;

    void Decode() {
        if (HeaderRef.InterlaceMethod == 1)
            DecodeAdam7();
        else
            DecodeSequential();
    }

    // The image is complete. zlib, with the input it already held, went on through
    // everything that needs no output (the end of the block, empty blocks, the Adler-32
    // check) and failed on an error there; ISA-L is let go at least as far.
    void DrainAfterImage() {
        if (!fast_ || streamEnded_ || inputEnded_ || headerHave_ < 2) return;
        std::uint8_t scratch[4096];
        for (;;) {
            isal_->next_out = scratch;
            isal_->avail_out = sizeof scratch;
            if (isal_inflate(isal_.get()) != ISAL_DECOMP_OK) throw AskZlib{};
            // Output beyond the image: zlib stops in front of it and looks no further.
            if (isal_->block_state == ISAL_BLOCK_FINISH || isal_->avail_out < sizeof scratch ||
                isal_->avail_in == 0)
                return;
        }
    }

    // The image is complete or the data ended early. The unread rest of the current
    // chunk (typically the zlib trailer) still counts towards its CRC.
    void CheckLastCrc() {
        while (chunkLeft_ > 0 && !inputEnded_) {
            const std::int64_t n = stream_.Read(input_.get(), std::min(chunkLeft_, kInputBufferSize));
            if (n <= 0) break;
            crc_ = UpdateCrc(crc_, input_.get(), std::size_t(n));
            chunkLeft_ -= std::uint32_t(n);
        }
        CheckChunkCrc();
    }

private:
    void OpenInflater() {
        input_.reset(new std::uint8_t[kInputBufferSize + kZlibLookahead]);
        if (fast_) {
            isal_ = std::make_unique<inflate_state>();
            isal_inflate_init(isal_.get());
            // The zlib header is read here (zlib's rules); ISA-L checks the Adler-32.
            isal_->crc_flag = ISAL_ZLIB_NO_HDR_VER;
            return;
        }
        const int r = inflateInit(&z_);
        if (r != Z_OK) ThrowZlib(r);
        inflaterOpen_ = true;
    }
    void CloseInflater() {
        if (inflaterOpen_) inflateEnd(&z_);
        inflaterOpen_ = false;
    }

    [[noreturn]] static void ThrowZlib(int result) {
        throw EPNGZLIBError(std::string(png_texts::EPNGZLIBErrorText) + ZlibErrorTexts(result));
    }

    void CheckChunkCrc() {
        std::uint8_t stored[4];
        if (ReadFull(stream_, stored, 4) != 4 || BigEndian32(stored) != ~crc_)
            throw EPngInvalidCRC(png_texts::EPngInvalidCRCText);
    }

    // The current chunk's data is used up: check its CRC and move into the next IDAT.
    void NextChunk() {
        CheckChunkCrc();
        std::uint8_t head[8];
        if (ReadFull(stream_, head, 8) != 8 || std::memcmp(head + 4, "IDAT", 4) != 0)
            throw EPNGMissingMultipleIDAT(png_texts::EPNGMissingMultipleIDATText);
        const std::uint32_t length = BigEndian32(head);
        if (length > kMaxChunkLength) throw EPngUnexpectedEnd(png_texts::EPngUnexpectedEndText);
        crc_ = UpdateCrc(kCrcStart, head + 4, 4);
        chunkLeft_ = length;
    }

    // The next block of compressed data into the input buffer from `at` on, reads never
    // crossing a chunk's end; 0 when the stream has ended.
    std::uint32_t ReadInput(std::uint32_t at = 0) {
        while (chunkLeft_ == 0) NextChunk();
        std::uint8_t* const to = input_.get() + at;
        const std::int64_t n = stream_.Read(to, std::min(chunkLeft_, kInputBufferSize));
        if (n <= 0) return 0;
        crc_ = UpdateCrc(crc_, to, std::size_t(n));
        chunkLeft_ -= std::uint32_t(n);
        return std::uint32_t(n);
    }

    // Fills `count` bytes; fewer only when the data has ended (stream or zlib stream).
    std::uint32_t InflateBytes(std::uint8_t* buffer, std::uint32_t count) {
        if (streamEnded_ || inputEnded_) return 0;
        return fast_ ? InflateBytesIsal(buffer, count) : InflateBytesZlib(buffer, count);
    }

    std::uint32_t InflateBytesZlib(std::uint8_t* buffer, std::uint32_t count) {
        z_.next_out = buffer;
        z_.avail_out = count;
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0) {
                const std::uint32_t n = ReadInput();
                if (n == 0) {
                    inputEnded_ = true;
                    break;
                }
                z_.next_in = input_.get();
                z_.avail_in = uInt(n);
            }
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                // No more output can come; calling inflate again would only fail.
                streamEnded_ = true;
                break;
            }
            // A preset dictionary cannot be supplied; waiting for one would never end.
            if (r != Z_OK) ThrowZlib(r);
        }
        return count - z_.avail_out;
    }

    // Input is read whenever zlib would have read it: when ISA-L holds none and still owes
    // output, and before a request when zlib may have used up the input at hand looking
    // past the last one (ISA-L stops sooner). Reading more than zlib would is harmless:
    // whatever fails in the extra goes to zlib anyway.
    std::uint32_t InflateBytesIsal(std::uint8_t* buffer, std::uint32_t count) {
        inflate_state& s = *isal_;
        if (headerChecked_ && s.avail_in < kZlibLookahead && chunkLeft_ == 0 && !StreamEndsInPendingInput()) {
            if (s.avail_in > 0) std::memmove(input_.get(), s.next_in, s.avail_in);
            const std::uint32_t n = ReadInput(s.avail_in);
            if (n == 0) throw AskZlib{};
            s.next_in = input_.get();
            s.avail_in += n;
        }
        s.next_out = buffer;
        s.avail_out = count;
        while (s.avail_out > 0) {
            if (headerHave_ == 2) {
                const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
                if (isal_inflate(&s) != ISAL_DECOMP_OK) throw AskZlib{};
                if (s.block_state == ISAL_BLOCK_FINISH) {
                    streamEnded_ = true;
                    break;
                }
                if (s.avail_out == 0) break;
                if (s.avail_in > 0) {
                    if (s.avail_in == inBefore && s.avail_out == outBefore) throw AskZlib{};  // no progress
                    continue;
                }
            }
            const std::uint32_t n = ReadInput();
            if (n == 0) {
                inputEnded_ = true;
                break;
            }
            std::uint8_t* in = input_.get();
            std::uint32_t left = n;
            while (headerHave_ < 2 && left > 0) {
                header_[headerHave_++] = *in++;
                --left;
            }
            if (headerHave_ == 2 && !headerChecked_) {
                // zlib's checks; a preset dictionary or a bad header is zlib's to report.
                const unsigned cmf = header_[0], flg = header_[1];
                if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) throw AskZlib{};
                headerChecked_ = true;
            }
            s.next_in = in;
            s.avail_in = left;
        }
        return count - s.avail_out;
    }

    // True when the input at hand holds the rest of the stream up to its checksum: then
    // zlib, which looks at most one symbol past its output, cannot have used it all.
    bool StreamEndsInPendingInput() const {
        const auto probe = std::make_unique<inflate_state>(*isal_);
        std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kRowBlockBytes]);
        for (;;) {
            probe->next_out = scratch.get();
            probe->avail_out = std::uint32_t(kRowBlockBytes);
            if (isal_inflate(probe.get()) != ISAL_DECOMP_OK) return false;
            if (probe->block_state == ISAL_BLOCK_FINISH) return true;
            if (probe->avail_out > 0) return false;  // it needs more input
        }
    }

    // Decodes `count` rows of the current geometry, calling `unpack(row data, j)` for the
    // j-th; false when the data ended first. A row cut short by the end of the data is
    // dropped, so every row is either decoded or left zero. Slot 0 must hold the row
    // before the first one.
    template <class Unpack>
    bool DecodeRows(std::uint32_t count, Unpack unpack) {
        const std::size_t stride = std::size_t(RowSize) + 1;
        const std::uint32_t perBlock = std::uint32_t(blockBytes_ / stride - 1);
        std::uint8_t* const block = rows_.get();
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t want = std::min(perBlock, count - done);
            const std::uint32_t whole = InflateBytes(block + stride, std::uint32_t(want * stride)) / std::uint32_t(stride);
            for (std::uint32_t j = 0; j < whole; ++j) {
                std::uint8_t* row = block + (j + 1) * stride;
                Unfilter(row, row - stride, RowSize, FilterStride);
                unpack(row + 1, done + j);
            }
            if (whole < want) return false;
            done += want;
            std::memcpy(block, block + want * stride, stride);
        }
        return true;
    }

    RowTarget TargetForRow(std::uint32_t y) const {
        const std::size_t offset = std::size_t(HeaderRef.DibRowBytes) * (HeightPx - 1 - y);
        return RowTarget{HeaderRef.PixelPlane + offset,
                         HeaderRef.AlphaPlane ? HeaderRef.AlphaPlane + std::size_t(WidthPx) * y : nullptr,
                         HeaderRef.LowBytePlane ? HeaderRef.LowBytePlane + offset : nullptr};
    }

    void DecodeSequential() {
        const RowUnpacker unpack = ChooseRowUnpacker(HeaderRef.ColorType, HeaderRef.BitDepth, gamma_ != nullptr);
        if (!unpack) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
        std::memset(rows_.get(), 0, std::size_t(RowSize) + 1);  // the first row's previous row
        DecodeRows(HeightPx, [&](const std::uint8_t* row, std::uint32_t y) {
            unpack(row, TargetForRow(y), WidthPx, RowSize, gamma_);
        });
    }

    void DecodeAdam7() {
        const RowUnpacker unpack = ChooseRowUnpacker(HeaderRef.ColorType, HeaderRef.BitDepth, gamma_ != nullptr);
        if (!unpack) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
        // A pass row is unpacked like an image row, into a row of its own, and then moved
        // to its columns; the last pass holds whole odd rows and is unpacked in place.
        const std::size_t planeBytes = std::size_t(HeaderRef.DibRowBytes) + kRowSlack;
        std::unique_ptr<std::uint8_t[]> passRow(new std::uint8_t[2 * planeBytes + WidthPx]);
        const RowTarget unpacked{passRow.get(), HeaderRef.AlphaPlane ? passRow.get() + 2 * planeBytes : nullptr,
                                 HeaderRef.LowBytePlane ? passRow.get() + planeBytes : nullptr};
        const int pixelBits = HeaderRef.BitsPerPixel();
        for (int pass = 0; pass < 7; ++pass) {
            const Adam7Pass& p = kAdam7[pass];
            const std::uint32_t columns = PassColumns(pass, WidthPx);
            RowSize = PackedRowSize(columns, HeaderRef.ColorType, HeaderRef.BitDepth);
            // A pass without columns or rows has no data in the stream.
            if (RowSize == 0 || p.firstRow >= HeightPx) continue;
            const std::uint32_t rows = (HeightPx - p.firstRow + p.rowStep - 1) / p.rowStep;
            // Every pass starts from an all-zero previous row.
            std::memset(rows_.get(), 0, std::size_t(RowSize) + 1);
            const bool complete = DecodeRows(rows, [&](const std::uint8_t* row, std::uint32_t j) {
                const RowTarget target = TargetForRow(p.firstRow + j * p.rowStep);
                if (p.columnStep == 1) {
                    unpack(row, target, columns, RowSize, gamma_);
                } else {
                    unpack(row, unpacked, columns, RowSize, gamma_);
                    ScatterPassRow(pass, unpacked, target, columns, pixelBits);
                }
            });
            if (!complete) return;
        }
    }

    TStream& stream_;
    TChunkIHDR& HeaderRef;
    std::uint32_t WidthPx, HeightPx;
    std::uint32_t RowSize = 0, FilterStride = 0;
    std::unique_ptr<std::uint8_t[]> rows_;
    std::size_t blockBytes_ = 0;
    std::uint32_t chunkLeft_;  // data bytes of the current IDAT chunk not yet read
    std::uint32_t crc_;
    const bool fast_;
    z_stream z_{};
    bool inflaterOpen_ = false;
    std::unique_ptr<inflate_state> isal_;
    std::uint8_t header_[2] = {};  // the zlib header, read ahead of ISA-L
    int headerHave_ = 0;
    bool headerChecked_ = false;
    std::unique_ptr<std::uint8_t[]> input_;
    const std::uint8_t* gamma_ = nullptr;
    bool streamEnded_ = false;
    bool inputEnded_ = false;
};

// Rows the ISA-L pass wrote must not outlive it when zlib decodes again.
void ClearPlanes(TChunkIHDR& header) {
    const std::size_t rows = header.Height;
    std::memset(header.PixelPlane, 0, std::size_t(header.DibRowBytes) * rows);
    if (header.AlphaPlane) std::memset(header.AlphaPlane, 0, std::size_t(header.Width) * rows);
    if (header.LowBytePlane) std::memset(header.LowBytePlane, 0, std::size_t(header.DibRowBytes) * rows);
}

}  // namespace

bool TChunkIDAT::ReadChunk(TStream& stream, const std::string&, std::uint32_t length) {
    TChunkIHDR* header = HeaderChunk();
    TPNGObject* png = OwnerImage();
    if (!header->PixelPlane) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
    // The grey ramp is rebuilt here so that a gAMA read after IHDR reaches it.
    if (header->IsIndexed && (header->ColorType == ctGrayscale || header->ColorType == ctGrayscaleAlpha))
        png->InstallPalette(png->MakeGrayRamp(1 << header->BitsPerPixel()), true);
    const std::int64_t start = stream.Position();
    try {
        IdatDecoder decoder(stream, *png, *header, length, Inflater::Isal);
        decoder.Decode();
        decoder.DrainAfterImage();
        decoder.CheckLastCrc();
        return true;
    } catch (const AskZlib&) {
    } catch (const Exception&) {
        // A chunk, a CRC or the stream failed where ISA-L read; zlib may not read that far.
    }
    ClearPlanes(*header);
    stream.Seek(start, TSeekOrigin::soBeginning);
    IdatDecoder decoder(stream, *png, *header, length, Inflater::Zlib);
    decoder.Decode();
    decoder.CheckLastCrc();
    return true;
}
