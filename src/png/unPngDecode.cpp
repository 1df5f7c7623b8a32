// The decoded image: bitmap preparation from IHDR, palettes, and the IDAT decoder that
// inflates, unfilters and unpacks rows straight into the bitmap section.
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
        case 0:
        case 3: return std::uint32_t((p * d + 7) / 8);
        case 2: return std::uint32_t(p * d * 3 / 8);
        case 4: return std::uint32_t(p * d * 2 / 8);
        case 6: return std::uint32_t(p * d * 4 / 8);
        default: return 0;
    }
}

bool IsSupportedFormat(int colorType, int bitDepth) {
    switch (colorType) {
        case 0:
        case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        case 2:
        case 4:
        case 6: return bitDepth == 8 || bitDepth == 16;
        default: return false;
    }
}

namespace {

int BitmapBits(int colorType, int bitDepth) {
    switch (colorType) {
        case 0:
        case 3:
        case 4:
            switch (bitDepth) {
                case 1: return 1;
                case 2:
                case 4: return 4;
                case 8:
                case 16: return 8;
            }
            return 0;
        case 2:
        case 6: return 24;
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
    DibRowBytes = std::uint32_t((std::uint64_t(bits) * Width + 31) / 32 * 4);
    const bool hasAlpha = ColorType == 4 || ColorType == 6;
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
        PaletteHandle = ColorType == 3 ? gdi::CreateHalftonePalette(DibContext)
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
    // A section of its own whose (untouched, freshly mapped) memory is swapped for the
    // source's shared store.
    void* unused = nullptr;
    DibHandle = gdi::CreateDIBSection(DibContext, &DibInfo, gdi::DIB_RGB_COLORS, &unused);
    if (!DibHandle || !source.DibHandle || !source.DibHandle->store) ThrowOutOfMemory();
    DibHandle->store = source.DibHandle->store;
    PixelPlane = DibHandle->store->data();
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
        case 0: filterStride = h->BitDepth == 16 ? 2 : 1; break;
        case 3: filterStride = 1; break;
        case 2: filterStride = h->BitDepth * 3 / 8; break;
        case 4: filterStride = h->BitDepth * 2 / 8; break;
        case 6: filterStride = h->BitDepth * 4 / 8; break;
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

namespace {

constexpr std::uint32_t kInputBufferSize = 65535;
// zlib's fast path needs 258 bytes of room: inflating one narrow row at a time would
// spend much of the time in its slow path, so rows are inflated in blocks of about this
// size (at least two rows).
constexpr std::size_t kRowBlockBytes = 32768;
constexpr std::size_t kRowSlack = 16;  // whole-pixel loads may read this far past a row

// The inflate record and the row block of one decode; released on every path out.
class IdatDecoder {
public:
    IdatDecoder(TStream& stream, TPNGObject& png, TChunkIHDR& header, std::uint32_t length)
        : stream_(stream), HeaderRef(header), WidthPx(header.Width), HeightPx(header.Height),
          chunkLeft_(length) {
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
        input_.reset(new std::uint8_t[kInputBufferSize]);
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

    // Fills `count` bytes; fewer only when the data has ended (stream or zlib stream).
    std::uint32_t InflateBytes(std::uint8_t* buffer, std::uint32_t count) {
        if (streamEnded_ || inputEnded_) return 0;
        z_.next_out = buffer;
        z_.avail_out = count;
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0) {
                while (chunkLeft_ == 0) NextChunk();
                const std::int64_t n = stream_.Read(input_.get(), std::min(chunkLeft_, kInputBufferSize));
                if (n <= 0) {
                    inputEnded_ = true;
                    break;
                }
                crc_ = UpdateCrc(crc_, input_.get(), std::size_t(n));
                chunkLeft_ -= std::uint32_t(n);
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
        const PassRowUnpacker unpack =
            ChoosePassRowUnpacker(HeaderRef.ColorType, HeaderRef.BitDepth, gamma_ != nullptr);
        // The last pass holds whole odd rows that no other pass touches: plain row unpacking.
        const RowUnpacker wholeRows = ChooseRowUnpacker(HeaderRef.ColorType, HeaderRef.BitDepth, gamma_ != nullptr);
        if (!unpack || !wholeRows) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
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
                const std::uint32_t y = p.firstRow + j * p.rowStep;
                if (pass == 6)
                    wholeRows(row, TargetForRow(y), WidthPx, RowSize, gamma_);
                else
                    unpack(pass, row, TargetForRow(y), columns, gamma_);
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
    z_stream z_{};
    bool inflaterOpen_ = false;
    std::unique_ptr<std::uint8_t[]> input_;
    const std::uint8_t* gamma_ = nullptr;
    bool streamEnded_ = false;
    bool inputEnded_ = false;
};

}  // namespace

bool TChunkIDAT::ReadChunk(TStream& stream, const std::string&, std::uint32_t length) {
    TChunkIHDR* header = HeaderChunk();
    TPNGObject* png = OwnerImage();
    if (!header->PixelPlane) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
    // The grey ramp is rebuilt here so that a gAMA read after IHDR reaches it.
    if (header->IsIndexed && (header->ColorType == 0 || header->ColorType == 4))
        png->InstallPalette(png->MakeGrayRamp(1 << header->BitsPerPixel()), true);
    IdatDecoder decoder(stream, *png, *header, length);
    decoder.Decode();
    decoder.CheckLastCrc();
    return true;
}
