// The bitmap graphic: one raster bitmap, BMP files read and written.
#include <cstring>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"

using namespace gdi;

namespace {

// A format without a case of its own, pfDevice among them, counts as 32 bits.
int BitsOf(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf24bit: return 24;
        default: return 32;
    }
}

// The top byte is widened to unsigned before its shift: as an int, a byte of 0x80 or more would
// land in the sign bit. The bytes 36 00 00 80 read as 0x80000036.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }

// A null handle, or a depth without a case such as 16, gives pfDevice.
TPixelFormat FormatOf(HBITMAP b) {
    switch (b ? b->bitCount : 0) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        case 24: return TPixelFormat::pf24bit;
        case 32: return TPixelFormat::pf32bit;
        default: return TPixelFormat::pfDevice;
    }
}

[[noreturn]] void Invalid() { throw Exception("Bitmap image is not valid"); }

// Extracts a channel from a bit-field pixel and scales it to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    // Finds where the mask's run of ones starts and how long it is: 0x7C00 gives shift 10 and bits
    // 5. A zero mask has to leave early, since the first loop looks for a set bit; bits then stays
    // 0 and Get answers 0.
    explicit Field(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    std::uint8_t Get(std::uint32_t px) const {
        if (!bits) return 0;
        const std::uint32_t v = (px & mask) >> shift;
        // Shifting a 32-bit value by 32 is undefined, so a full mask has its maximum written out.
        const std::uint32_t maxv = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        // Scales with rounding; the product is 64-bit because a wide field times 255 can pass 32
        // bits. A 5-bit 16 gives (16 * 255 + 15) / 31 = 132, and a full 31 gives 255.
        return std::uint8_t((std::uint64_t(v) * 255 + maxv / 2) / maxv);
    }
};

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
    // The canvas goes first because its context still has bmp_ selected.
    canvas_.reset();
    if (bmp_) DeleteObject(bmp_);
    if (palette_) DeleteObject(palette_);
}

// Takes ownership of `bmp` and deletes the bitmap held before. Null empties the picture but keeps
// the pixel format. When there is a canvas, a 1x1 placeholder is selected into it so that bmp_ is
// free to be deleted.
void TBitmap::SetHandle(HBITMAP bmp) {
    if (canvas_) SelectObject(canvas_->Handle(), CreateBitmap(1, 1, 1, 1, nullptr));  // release ours
    if (bmp_) DeleteObject(bmp_);
    bmp_ = bmp;
    if (bmp_) pixelFormat_ = FormatOf(bmp_);
    // SelectObject hands back what was selected before, here the placeholder, which is then
    // deleted.
    if (canvas_ && bmp_) DeleteObject(SelectObject(canvas_->Handle(), bmp_));
    Changed();
}

void TBitmap::Assign(const TPersistent* source) {
    if (auto* b = dynamic_cast<const TBitmap*>(source)) {
        // SetPalette deletes the held palette before it reads the given one, so assigning a bitmap
        // to itself would read a deleted palette.
        if (b == this) return;
        SetHandle(b->bmp_ ? CopyBitmap(b->bmp_) : nullptr);
        SetPalette(b->palette_);
        TransparentColor = b->TransparentColor;
        SetTransparent(b->GetTransparent());
        return;
    }
    TGraphic::Assign(source);
}

bool TBitmap::GetEmpty() const { return !bmp_ || bmp_->width == 0 || bmp_->height == 0; }
int TBitmap::GetWidth() const { return bmp_ ? bmp_->width : 0; }
int TBitmap::GetHeight() const { return bmp_ ? bmp_->height : 0; }
void TBitmap::SetWidth(int w) { SetSize(w, GetHeight()); }
void TBitmap::SetHeight(int h) { SetSize(GetWidth(), h); }

TPixelFormat TBitmap::PixelFormat() const { return pixelFormat_; }

// The picture is kept by drawing it into a new bitmap of the other format; with no bitmap yet, the
// format is just recorded for a later SetSize.
void TBitmap::SetPixelFormat(TPixelFormat pf) {
    if (pf != pixelFormat_) Recreate(GetWidth(), GetHeight(), pf);
}


void TBitmap::SetSize(int w, int h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (bmp_ && w == bmp_->width && h == bmp_->height) return;
    Recreate(w, h, PixelFormat());
}

// Stores a copy of up to 256 entries, so `p` stays the caller's. It must not be palette_ itself,
// which is deleted first.
void TBitmap::SetPalette(HPALETTE p) {
    if (palette_) DeleteObject(palette_);
    palette_ = nullptr;
    if (!p) return;
    LOGPALETTE lp;
    lp.palNumEntries = WORD(GetPaletteEntries(p, 0, 256, lp.palPalEntry));
    palette_ = CreatePalette(&lp);
}

// A new bitmap of the size and format, keeping what fits of the old picture; new area white.
void TBitmap::Recreate(int w, int h, TPixelFormat pf) {
    // Multiplied as 64-bit, since 65536 x 65536 would overflow an int. Both throws in this method
    // come before SetHandle, so they leave the old picture in place.
    if (static_cast<long long>(w) * h > MaxPicturePixels) throw EOutOfResources("Bitmap is too large");
    HBITMAP nb = nullptr;
    if (w > 0 && h > 0) {
        if (pf == TPixelFormat::pfDevice) {
            nb = CreateCompatibleBitmap(SCREEN_DC, w, h);
        } else {
            BITMAPINFO bi{};
            bi.bmiHeader.biWidth = w;
            bi.bmiHeader.biHeight = h;
            bi.bmiHeader.biBitCount = WORD(BitsOf(pf));
            const int bits = BitsOf(pf);
            if (bits <= 8) {
                const int n = 1 << bits;
                PALETTEENTRY pe[256];
                // The colour table comes from the bitmap's own palette, else from the halftone
                // palette, else it is black and white. A 1-bit bitmap skips the halftone step.
                UINT got = palette_ ? GetPaletteEntries(palette_, 0, n, pe) : 0;
                if (!got) {
                    HPALETTE ht = bits == 1 ? nullptr : CreateHalftonePalette(SCREEN_DC);
                    if (ht) got = GetPaletteEntries(ht, 0, n, pe), DeleteObject(ht);
                    else pe[0] = {0, 0, 0, 0}, pe[1] = {255, 255, 255, 0}, got = 2;
                }
                for (UINT i = 0; i < got; ++i) bi.bmiColors[i] = {pe[i].peBlue, pe[i].peGreen, pe[i].peRed, 0};
                bi.bmiHeader.biClrUsed = got;
            }
            void* bits_ = nullptr;
            nb = CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bits_);
        }
        if (!nb) throw EOutOfResources("Out of system resources");
        UniqueDC dc(CreateCompatibleDC(SCREEN_DC));
        HGDIOBJ old = SelectObject(dc.get(), nb);
        RECT all{0, 0, w, h};
        gdi::FillRect(dc.get(), &all, RGB(255, 255, 255));
        if (bmp_) {
            UniqueDC src(CreateCompatibleDC(SCREEN_DC));
            HGDIOBJ o2 = SelectObject(src.get(), bmp_);
            // Copied unscaled to the top left corner: a larger bitmap keeps its white fill to the
            // right and below, a smaller one cuts the picture off.
            BitBlt(dc.get(), 0, 0, w, h, src.get(), 0, 0, SRCCOPY);
            SelectObject(src.get(), o2);
        }
        // Deselected here because SetHandle may select the bitmap into the canvas's context, and
        // it sits in one context at a time.
        SelectObject(dc.get(), old);
    }
    SetHandle(nb);
    // SetHandle has derived a format from the bitmap's depth; the requested one is put back, which
    // matters for pfDevice and for an empty bitmap.
    pixelFormat_ = pf;
}

// Made on first use and owned by the bitmap. From then on bmp_ stays selected in the canvas's
// context, which is why SetHandle and Draw take another path once a canvas exists.
TCanvas* TBitmap::Canvas() {
    if (!canvas_) {
        canvas_ = std::make_unique<TCanvas>();
        if (!bmp_) bmp_ = CreateCompatibleBitmap(SCREEN_DC, 0, 0);
        if (bmp_) DeleteObject(SelectObject(canvas_->Handle(), bmp_));
        canvas_->Handle()->onWrite = [this] { Changed(); };
        canvas_->OnChange = [this] { Changed(); };
    }
    return canvas_.get();
}

void TBitmap::Draw(TCanvas* canvas, const TRect& r) {
    if (GetEmpty()) return;
    // A bitmap sits in one context at a time: once it has a canvas, draw from that.
    if (canvas_) {
        StretchBlt(canvas->Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top, canvas_->Handle(), 0, 0,
                   bmp_->width, bmp_->height, SRCCOPY);
        return;
    }
    UniqueDC src(CreateCompatibleDC(SCREEN_DC));
    HGDIOBJ old = SelectObject(src.get(), bmp_);
    StretchBlt(canvas->Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top, src.get(), 0, 0, bmp_->width,
               bmp_->height, SRCCOPY);
    SelectObject(src.get(), old);
}

namespace {

// What a BMP file's headers say; `consumed` counts the bytes read so far, to find the
// pixel data.
struct BmpHeader {
    std::uint32_t pixelOffset;
    std::int64_t consumed;
    // Both are positive: a negative height in the file is negated and remembered as topDown.
    std::int64_t w, h;
    int bits;
    bool topDown;
    std::uint32_t compression, clrUsed;
    // Red, green, blue. Zero means the file gave none, and ReadPlainRows puts in a default.
    std::uint32_t masks[3];
    int tableEntrySize;
};

BmpHeader ReadBmpHeader(TStream& stream) {
    std::uint8_t fh[14];
    if (stream.Read(fh, 14) != 14 || fh[0] != 'B' || fh[1] != 'M') Invalid();
    const std::uint32_t pixelOffset = Le32(fh + 10);
    std::uint8_t ih[124] = {};
    if (stream.Read(ih, 4) != 4) Invalid();
    const std::uint32_t hsize = Le32(ih);
    // Bounds the size from the file before it sets the length of the next read into the 124-byte
    // buffer.
    if (hsize != 12 && (hsize < 40 || hsize > 124)) Invalid();
    if (stream.Read(ih + 4, hsize - 4) != std::int64_t(hsize - 4)) Invalid();
    std::int64_t consumed = 14 + hsize;  // bytes read so far, to find the pixel data

    std::int64_t w, h;
    int bits;
    std::uint32_t compression = 0, clrUsed = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    int tableEntrySize = 4;
    if (hsize == 12) {
        // The 12-byte header has 16-bit sizes, no compression field and colour entries of 3 bytes
        // instead of 4.
        w = Le16(ih + 4), h = std::int16_t(Le16(ih + 6)), bits = Le16(ih + 10), tableEntrySize = 3;
    } else {
        w = std::int32_t(Le32(ih + 4)), h = std::int32_t(Le32(ih + 8)), bits = Le16(ih + 14);
        compression = Le32(ih + 16), clrUsed = Le32(ih + 32);
        if (hsize >= 52) masks[0] = Le32(ih + 40), masks[1] = Le32(ih + 44), masks[2] = Le32(ih + 48);
    }
    const bool topDown = h < 0;
    if (topDown) h = -h;
    // Each side is bounded before the product is formed: 262140 squared is about 6.9e10, well
    // inside 64 bits.
    if (w <= 0 || h <= 0 || w > 65535 * 4 || h > 65535 * 4) Invalid();
    if (w * h > MaxPicturePixels)
        throw Exception("Bitmap image is too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) Invalid();
    if (compression == 3 && hsize == 40) {  // BI_BITFIELDS masks follow a plain header
        std::uint8_t m[12];
        if (stream.Read(m, 12) != 12) Invalid();
        masks[0] = Le32(m), masks[1] = Le32(m + 4), masks[2] = Le32(m + 8);
        // Without this the seek to the pixels would go 12 bytes too far.
        consumed += 12;
    }
    if (compression != 0 && compression != 3 && !(compression == 1 && bits == 8) && !(compression == 2 && bits == 4))
        Invalid();

    return {pixelOffset, consumed, w, h, bits, topDown, compression, clrUsed, {masks[0], masks[1], masks[2]},
            tableEntrySize};
}

// The DIB's header and colour table, read from the file.
BITMAPINFO ReadBmpColours(TStream& stream, BmpHeader& head) {
    const std::int64_t w = head.w, h = head.h;
    const int bits = head.bits, tableEntrySize = head.tableEntrySize;
    const bool topDown = head.topDown;
    const std::uint32_t clrUsed = head.clrUsed;
    // A reference, so that the table's bytes are added to the caller's header for the later seek.
    std::int64_t& consumed = head.consumed;
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = LONG(w);
    // The sign carries the file's row order into the DIB, so rows can be stored in the order they
    // are read.
    bi.bmiHeader.biHeight = LONG(topDown ? -h : h);
    bi.bmiHeader.biBitCount = WORD(bits == 16 || bits == 32 ? 32 : bits);
    if (bits <= 8) {
        // Zero stands for a full table and a larger count is cut to it: at 8 bits, 0 and 300 both
        // give 256 entries, the most `table` can hold.
        std::uint32_t n = clrUsed ? clrUsed : (1u << bits);
        if (n > (1u << bits)) n = 1u << bits;
        std::uint8_t table[256 * 4];
        if (stream.Read(table, n * tableEntrySize) != std::int64_t(n * tableEntrySize)) Invalid();
        consumed += n * tableEntrySize;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = table + i * tableEntrySize;
            bi.bmiColors[i] = {e[0], e[1], e[2], 0};
        }
        bi.bmiHeader.biClrUsed = n;
    }
    return bi;
}

// Run-length encoded, always bottom-up; stops quietly at the end-of-bitmap code.
void ReadRunLengthRows(TStream& stream, const BmpHeader& head, std::uint8_t* dst, LONG dstRow) {
    const std::int64_t w = head.w, h = head.h;
    const int bits = head.bits;
    // Pixels that the codes jump over or leave out keep index 0.
    std::memset(dst, 0, size_t(dstRow) * size_t(h));
    std::int64_t x = 0, y = 0;
    // Pixels past the end of a row are dropped, not wrapped, though x counts on. At 4 bits an even
    // x is the high half of its byte, and the other half must be preserved.
    auto put = [&](std::uint8_t v) {
        if (x < w && y < h) {
            std::uint8_t* r = dst + y * dstRow;
            if (bits == 8) r[x] = v;
            else r[x / 2] = std::uint8_t((x & 1) ? ((r[x / 2] & 0xF0) | (v & 15)) : ((r[x / 2] & 0x0F) | (v << 4)));
        }
        ++x;
    };
    std::uint8_t pair[2];
    // Ends at the end code or once y reaches h; a stream that runs out before either is an error.
    while (y < h) {
        if (stream.Read(pair, 2) != 2) Invalid();
        if (pair[0]) {
            // At 4 bits the two halves of the byte alternate: 05 3A gives 3, A, 3, A, 3.
            for (int i = 0; i < pair[0]; ++i) put(bits == 8 ? pair[1] : ((i & 1) ? pair[1] & 15 : pair[1] >> 4));
        } else if (pair[1] == 0) {
            x = 0, ++y;
        } else if (pair[1] == 1) {
            break;
        } else if (pair[1] == 2) {
            if (stream.Read(pair, 2) != 2) Invalid();
            x += pair[0], y += pair[1];
        } else {
            const int n = pair[1];
            const int bytes = bits == 8 ? n : (n + 1) / 2;
            std::uint8_t buf[256];
            // Literal pixels are padded to an even number of bytes: 5 pixels at 4 bits fill 3
            // bytes, and 4 are read. The largest case, 255 pixels at 8 bits, reads 256 and just
            // fills buf.
            const int padded = (bytes + 1) & ~1;
            if (stream.Read(buf, padded) != padded) Invalid();
            for (int i = 0; i < n; ++i) put(bits == 8 ? buf[i] : ((i & 1) ? buf[i / 2] & 15 : buf[i / 2] >> 4));
        }
    }
}

void ReadPlainRows(TStream& stream, const BmpHeader& head, std::uint8_t* dst, LONG dstRow) {
    const std::int64_t w = head.w, h = head.h;
    const int bits = head.bits;
    const std::uint32_t compression = head.compression;
    const std::uint32_t* masks = head.masks;
    const std::int64_t srcRow = DibRowBytes(w, bits);
    std::vector<std::uint8_t> row(static_cast<size_t>(srcRow));
    // A channel without a mask falls back on 5-5-5 at 16 bits and on 8-8-8 otherwise.
    const Field fr(bits == 16 && !masks[0] ? 0x7C00 : (masks[0] ? masks[0] : 0xFF0000));
    const Field fg(bits == 16 && !masks[1] ? 0x03E0 : (masks[1] ? masks[1] : 0x00FF00));
    const Field fb(bits == 16 && !masks[2] ? 0x001F : (masks[2] ? masks[2] : 0x0000FF));
    const bool plain32 = bits == 32 && (compression == 0 || (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF));
    for (std::int64_t i = 0; i < h; ++i) {
        std::uint8_t* out = dst + i * dstRow;  // same row order as the file
        if (bits != 16 && (bits != 32 || plain32)) {
            // The file's depth is the DIB's depth here, so the row goes straight into place,
            // padding included.
            if (stream.Read(out, srcRow) != srcRow) Invalid();
            continue;
        }
        if (stream.Read(row.data(), srcRow) != srcRow) Invalid();
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint32_t px = bits == 16 ? Le16(&row[size_t(x * 2)]) : Le32(&row[size_t(x * 4)]);
            out[x * 4] = fb.Get(px), out[x * 4 + 1] = fg.Get(px), out[x * 4 + 2] = fr.Get(px), out[x * 4 + 3] = 0;
        }
    }
}

}  // namespace

// The current picture is replaced in the last step, so a file that fails on the way leaves it as
// it was. The stream fixes the order of the calls: headers, colour table, gap, pixels.
void TBitmap::LoadFromStream(TStream& stream) {
    BmpHeader head = ReadBmpHeader(stream);
    const BITMAPINFO bi = ReadBmpColours(stream, head);
    // Counted with the depth the DIB will have, so a 16-bit file is charged 4 bytes a pixel, and
    // checked before the memory is asked for.
    CheckPictureBytes(std::uint64_t(DibRowBytes(head.w, bi.bmiHeader.biBitCount)) * std::uint64_t(head.h));
    void* bitsPtr = nullptr;
    UniqueBitmap dib(CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bitsPtr));
    if (!dib) throw EOutOfResources("Out of system resources");
    // Moves forward only. With a 40-byte header and no table, 54 bytes have been read, so an
    // offset of 54 skips nothing and a smaller one is ignored.
    if (std::int64_t(head.pixelOffset) > head.consumed)
        stream.Seek(std::int64_t(head.pixelOffset) - head.consumed, TSeekOrigin::soCurrent);

    auto* dst = static_cast<std::uint8_t*>(bitsPtr);
    const LONG dstRow = dib->rowBytes;
    if (head.compression == 1 || head.compression == 2)
        ReadRunLengthRows(stream, head, dst, dstRow);
    else
        ReadPlainRows(stream, head, dst, dstRow);
    SealDIBSection(dib.get());  // read once; copies may now share the pixels
    // Ownership passes to SetHandle here; until then UniqueBitmap frees the DIB if a read throws.
    SetHandle(dib.release());
}

void TBitmap::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw Exception("Cannot save an empty bitmap");
    const int bits = bmp_->bitCount == 32 ? 24 : bmp_->bitCount;  // the fourth byte carries nothing
    const LONG w = bmp_->width, h = bmp_->height;
    const std::uint32_t colors = bits <= 8 ? std::uint32_t(bmp_->colors.size()) : 0;
    const std::uint32_t rowBytes = std::uint32_t(DibRowBytes(w, bits));
    // A 1-bit bitmap with two colours has its pixels at 14 + 40 + 8 = 62.
    const std::uint32_t offset = 14 + 40 + colors * 4;
    const std::uint64_t fileSize = offset + std::uint64_t(rowBytes) * std::uint64_t(h);
    std::uint8_t head[54] = {'B', 'M'};
    Put32(head + 2, std::uint32_t(fileSize));
    Put32(head + 10, offset);
    Put32(head + 14, 40);
    Put32(head + 18, std::uint32_t(w));
    Put32(head + 22, std::uint32_t(h));
    Put16(head + 26, 1);
    Put16(head + 28, std::uint16_t(bits));
    Put32(head + 34, rowBytes * std::uint32_t(h));
    Put32(head + 38, 3780), Put32(head + 42, 3780);  // 96 dpi
    Put32(head + 46, colors);
    stream.WriteBuffer(head, 54);
    for (const RGBQUAD& q : bmp_->colors) {
        const std::uint8_t e[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
        stream.WriteBuffer(e, 4);
    }
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (LONG y = h - 1; y >= 0; --y) {  // bottom-up, uncompressed
        const BYTE* src = bmp_->RowTop(y);
        if (bits == bmp_->bitCount) {
            // The smaller of the two row sizes keeps the copy inside both buffers.
            std::memcpy(row.data(), src, size_t(std::min<LONG>(LONG(rowBytes), bmp_->rowBytes)));
        } else {
            for (LONG x = 0; x < w; ++x) std::memcpy(&row[size_t(x * 3)], src + x * 4, 3);
        }
        stream.WriteBuffer(row.data(), rowBytes);
    }
}
