// Drawing with the three kinds of transparency, and conversion to and from bitmaps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "png/unPngImage.h"
#include "png/unPngStreamIo.h"
#include "png/unPngTexts.h"

using namespace png_io;

namespace {

[[noreturn]] void ThrowOutOfMemory() { throw EPNGOutMemory(png_texts::EPNGOutMemoryText); }

// The palette index of pixel x of a row of 1-, 4- or 8-bit indices, the first in the high bits.
std::uint32_t PackedIndex(const std::uint8_t* row, std::uint32_t x, int bits) {
    // The lowest column sits in the highest bit, so pixel 10 of a 1-bit row is in byte 1, shifted
    // right by 7 - 2 = 5.
    if (bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    // An even column takes the high half of its byte and an odd one the low half: pixel 3 is the
    // low four bits of byte 1.
    if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    return row[x];
}

}  // namespace

// Afterwards right >= left and bottom >= top, so widths and heights computed from the rectangle
// are not negative. Equal edges stay equal, so callers still have to test for an empty area
// themselves.
void OrderRect(TRect& rect) {
    if (rect.right < rect.left) std::swap(rect.left, rect.right);
    if (rect.bottom < rect.top) std::swap(rect.top, rect.bottom);
}

// ---- Colour keys.

int TChunktRNS::KeyIndex() const {
    const TChunkIHDR* header = HeaderChunk();
    if (header->ColorType != ctPalette) return -1;
    // Only entries the chunk body covers are examined, capped at the 256 values an 8-bit index can
    // have. The first entry with alpha 0 wins, and -1 means there is none.
    for (std::uint32_t i = 0; i < BodySize() && i < 256; ++i)
        if (AlphaValues[i] == 0) return int(i);
    return -1;
}

bool TChunktRNS::KeyInRange() const {
    const TChunkIHDR* header = HeaderChunk();
    // Largest sample the bit depth can hold, such as 15 for depth 4 and 65535 for depth 16. A
    // 4-bit grey key of 16 therefore fails the test below.
    const std::uint32_t maxSample = (1u << header->BitDepth) - 1;
    switch (header->ColorType) {
        // The length test comes first, so a chunk too short to hold a key counts as having none in
        // range.
        case ctGrayscale: return BodySize() >= 2 && BigEndian16(AlphaValues.data()) <= maxSample;
        case ctRGB:
            return BodySize() >= 6 && BigEndian16(AlphaValues.data()) <= maxSample &&
                   BigEndian16(AlphaValues.data() + 2) <= maxSample && BigEndian16(AlphaValues.data() + 4) <= maxSample;
        default: return false;
    }
}

// Yields the colour the key has on screen, not its raw sample, because colour matching is done
// against the displayed image. The drawing code gets here only after TransparencyKind has accepted
// the key.
gdi::COLORREF TChunktRNS::KeyColor() const {
    const TChunkIHDR* header = HeaderChunk();
    const auto& gamma = OwnerImage()->GammaMap;
    const auto& table = header->DibInfo.bmiColors;
    // For 16-bit images the key is the colour its high bytes are displayed as; drawing
    // then also compares the low bytes.
    const int shift = header->BitDepth == 16 ? 8 : 0;
    switch (header->ColorType) {
        case ctGrayscale: {
            // At depth 16 the high byte is the table index: key 0x1234 gives 0x12. At lower depths
            // the value is used unshifted.
            unsigned v = unsigned(BigEndian16(AlphaValues.data()) >> shift) & 0xFF;
            // Depth 2 uses a 16-entry ramp, so keys 0, 1, 2 and 3 become indices 0, 5, 10 and 15.
            if (header->BitDepth == 2) v *= 5;
            const std::uint8_t c = table[v].rgbRed;
            return gdi::RGB(c, c, c);
        }
        case ctRGB: {
            const auto sample = [&](int i) {
                // The key goes through the same gamma map as the stored pixels; without that, the
                // two would stop matching whenever the map changes a value.
                return gamma[(BigEndian16(AlphaValues.data() + 2 * i) >> shift) & 0xFF];
            };
            return gdi::RGB(sample(0), sample(1), sample(2));
        }
        case ctPalette: {
            const int i = KeyIndex();
            // The result 0 is also plain black, so a caller that must tell "no key" from a black
            // key has to ask KeyIndex.
            if (i < 0) return 0;
            return gdi::RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        }
        default: return 0;
    }
}

// Draw, PixelFormatFor and AssignTo all branch on this result, so a change here alters how a
// picture is painted, which bitmap format it gets and whether that bitmap is marked transparent.
TTransparencyKind TPNGObject::TransparencyKind() const {
    const TChunkIHDR* header = HeaderChunk();
    const TChunktRNS* trns = ChunkList.FirstOfClass<TChunktRNS>();
    switch (header->ColorType) {
        case ctGrayscale:
        case ctRGB:
            // A key no sample can have makes nothing transparent.
            return trns && trns->KeyInRange() ? TTransparencyKind::tkColorKey : TTransparencyKind::tkOpaque;
        case ctPalette:
            // Without a tRNS chunk each palette entry counts as opaque, so no blending is needed.
            if (!trns) return TTransparencyKind::tkOpaque;
            // One partly transparent entry has no key colour; it needs blending.
            return trns->IsColorKey && trns->KeyIndex() >= 0 ? TTransparencyKind::tkColorKey
                                                             : TTransparencyKind::tkAlpha;
        case ctGrayscaleAlpha:
        case ctRGBAlpha: return TTransparencyKind::tkAlpha;
        default: return TTransparencyKind::tkOpaque;
    }
}

// Requires a tRNS chunk, as the lookup result is dereferenced unchecked. DrawKeyed calls it only
// for pictures whose key TransparencyKind has already found.
TPNGObject::TRgbKey TPNGObject::RgbKey() const {
    const std::uint8_t* key = ChunkList.FirstOfClass<TChunktRNS>()->AlphaValues.data();
    TRgbKey k{};
    k.wide = HeaderChunk()->BitDepth == 16;
    // The key holds red, green, blue as two bytes each, so c = 0 (blue) reads at offset 4 and c =
    // 2 (red) at offset 0.
    for (int c = 0; c < 3; ++c) {
        // Pixel bytes are stored blue first and colour samples through the gamma map.
        const std::uint8_t* sample = key + 2 * (2 - c);
        // Key samples take 16 bits at any depth, high byte first. An 8-bit image therefore has its
        // value in the second byte, a 16-bit one its main part in the first.
        k.high[c] = GammaMap[k.wide ? sample[0] : sample[1]];
        k.low[c] = GammaMap[sample[1]];
    }
    return k;
}

// Returns 0 when there is no tRNS chunk, which looks the same as a black key, so check
// TransparencyKind before relying on it.
gdi::COLORREF TPNGObject::KeyColor() const {
    HeaderChunk();
    const TChunktRNS* trns = ChunkList.FirstOfClass<TChunktRNS>();
    return trns ? trns->KeyColor() : 0;
}

// ---- Masked drawing.

namespace {

// Draws `bits` into rect leaving the destination where the mask is 1. The mask is made
// either from the key colour on the device copy of the image, or given at source size.
void DrawMasked(gdi::HDC dc, const void* bits, const gdi::BITMAPINFOHEADER& header, const gdi::BITMAPINFO& info,
                TRect rect, gdi::COLORREF key, gdi::HBITMAP sourceMask) {
    // rect is a by-value copy, so ordering it leaves the caller's rectangle alone. A reversed
    // rectangle is drawn unmirrored.
    OrderRect(rect);
    const gdi::LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (w == 0 || h == 0) return;
    // A DIB header may carry a negative height to mark top-down rows; the blits below need plain
    // sizes.
    const gdi::LONG sw = header.biWidth < 0 ? -header.biWidth : header.biWidth;
    const gdi::LONG sh = header.biHeight < 0 ? -header.biHeight : header.biHeight;

    // src holds the image at source size; the other three have the destination size. mask is 1
    // where the destination shows through, back is its inverse, and work is where the result is
    // composed.
    gdi::DCScope src(dc), back(dc), mask(dc), work(dc);
    // If a bitmap cannot be made the method returns quietly with the destination untouched, unlike
    // DrawBlended, which throws.
    if (!src.Adopt(gdi::CreateDIBitmap(dc, &header, gdi::CBM_INIT, bits, &info, gdi::DIB_RGB_COLORS)) ||
        !back.Adopt(gdi::CreateBitmap(w, h, 1, 1, nullptr)) || !mask.Adopt(gdi::CreateBitmap(w, h, 1, 1, nullptr)) ||
        !work.Adopt(gdi::CreateCompatibleBitmap(dc, w, h)))
        return;

    if (sourceMask) {
        gdi::DCScope given(dc);
        // The caller keeps ownership of this mask through its unique pointer, so it is selected
        // here and not adopted.
        if (!given.Select(sourceMask)) return;
        gdi::StretchBlt(mask.Handle(), 0, 0, w, h, given.Handle(), 0, 0, sw, sh, gdi::SRCCOPY);
    } else {
        // Blitting colour to monochrome turns pixels equal to the source's background colour into
        // 1 and others into 0, which makes the key colour the mask. The old background is put back
        // because src takes part in later blits.
        const gdi::COLORREF oldBack = gdi::SetBkColor(src.Handle(), key);
        gdi::StretchBlt(mask.Handle(), 0, 0, w, h, src.Handle(), 0, 0, sw, sh, gdi::SRCCOPY);
        gdi::SetBkColor(src.Handle(), oldBack);
    }
    gdi::BitBlt(back.Handle(), 0, 0, w, h, mask.Handle(), 0, 0, gdi::NOTSRCCOPY);
    gdi::BitBlt(work.Handle(), 0, 0, w, h, dc, rect.left, rect.top, gdi::SRCCOPY);
    // AND with the mask keeps the destination where the mask is 1 and blackens it where the image
    // will go.
    gdi::BitBlt(work.Handle(), 0, 0, w, h, mask.Handle(), 0, 0, gdi::SRCAND);
    // The inverse mask blackens the transparent pixels of the image copy. This must precede the OR
    // below, or the key colour would be mixed into the destination.
    gdi::StretchBlt(src.Handle(), 0, 0, sw, sh, back.Handle(), 0, 0, w, h, gdi::SRCAND);
    // At each place one side is now black, so OR simply picks the other: image where opaque, old
    // destination where transparent.
    gdi::StretchBlt(work.Handle(), 0, 0, w, h, src.Handle(), 0, 0, sw, sh, gdi::SRCPAINT);
    // The target is written once, with the finished picture, so the intermediate black areas are
    // not seen on it.
    gdi::BitBlt(dc, rect.left, rect.top, w, h, work.Handle(), 0, 0, gdi::SRCCOPY);
}

// A source-sized monochrome mask, 1 where `transparent(x, y)` holds.
template <class Test>
gdi::UniqueBitmap MakeSourceMask(std::uint32_t width, std::uint32_t height, Test transparent) {
    gdi::UniqueBitmap mask(gdi::CreateBitmap(gdi::LONG(width), gdi::LONG(height), 1, 1, nullptr));
    if (!mask) return mask;
    for (std::uint32_t y = 0; y < height; ++y) {
        gdi::BYTE* row = mask->MutableRowTop(gdi::LONG(y));
        // The loop below only sets bits, so the row has to start at zero. The size rounds up: 10
        // pixels need 2 bytes, and pixel 10 - 1 = 9 sets 0x40 in the second.
        std::memset(row, 0, (width + 7) / 8);
        for (std::uint32_t x = 0; x < width; ++x)
            if (transparent(x, y)) row[x / 8] = gdi::BYTE(row[x / 8] | (0x80 >> (x % 8)));
    }
    return mask;
}

}  // namespace

void DrawColorKeyed(gdi::HDC dc, const void* bits, const gdi::BITMAPINFOHEADER& header, const gdi::BITMAPINFO& info,
                    const TRect& rect, gdi::COLORREF key) {
    DrawMasked(dc, bits, header, info, rect, key, nullptr);
}

// Chooses how the key is matched: by palette index, by full 16-bit sample, or by displayed colour.
// It expects a tRNS chunk with a usable key, which Draw ensures by calling it only for tkColorKey.
void TPNGObject::DrawKeyed(gdi::HDC dc, const TRect& rect) const {
    const TChunkIHDR* h = HeaderChunk();
    const TChunktRNS* trns = ChunkList.FirstOfClass<TChunktRNS>();
    if (h->ColorType == ctPalette) {
        // By index, so that an opaque entry of the same colour as the key stays visible.
        const int key = trns->KeyIndex();
        const int bits = h->BitsPerPixel();
        auto mask = MakeSourceMask(h->Width, h->Height, [&](std::uint32_t x, std::uint32_t y) {
            return int(PackedIndex(RowPixels(y), x, bits)) == key;
        });
        // The colour argument 0 is a placeholder; with a mask given, DrawMasked does not read it.
        DrawMasked(dc, h->PixelPlane, h->DibInfo.bmiHeader, h->DibInfo, rect, 0, mask.get());
    } else if (h->BitDepth == 16 && h->ColorType == ctRGB) {
        // A 16-bit key matches only when the low bytes match too.
        const TRgbKey key = RgbKey();
        auto mask = MakeSourceMask(h->Width, h->Height, [&](std::uint32_t x, std::uint32_t y) {
            // Both row pointers advance three bytes a pixel, since the low bytes are laid out like
            // the high ones.
            return key.Matches(RowPixels(y) + std::size_t(x) * 3, RowLowBytes(y) + std::size_t(x) * 3);
        });
        DrawMasked(dc, h->PixelPlane, h->DibInfo.bmiHeader, h->DibInfo, rect, 0, mask.get());
    } else if (h->BitDepth == 16) {
        // Grey: the stored high byte indexes the ramp; the low bytes must match too.
        const std::uint8_t* key = trns->AlphaValues.data();
        auto mask = MakeSourceMask(h->Width, h->Height, [&](std::uint32_t x, std::uint32_t y) {
            return RowPixels(y)[x] == key[0] && RowLowBytes(y)[x] == key[1];
        });
        DrawMasked(dc, h->PixelPlane, h->DibInfo.bmiHeader, h->DibInfo, rect, 0, mask.get());
    } else {
        // Grey up to 8 bits and 8-bit RGB match by displayed colour, so different samples that are
        // shown as the key's colour become transparent together.
        DrawColorKeyed(dc, h->PixelPlane, h->DibInfo.bmiHeader, h->DibInfo, rect,
                       ColorToRGB(TColor(KeyColor())));
    }
}

// ---- Blended drawing.

namespace {

// Adding 255 before the shift makes both ends exact: a = 0 returns d and a = 255 returns s. In
// between it truncates: s = 200, d = 100, a = 128 gives 38555 >> 8 = 150. The largest sum, 65280,
// still yields 255.
std::uint8_t Blend(unsigned s, unsigned d, unsigned a) { return std::uint8_t((s * a + d * (255 - a) + 255) >> 8); }

// Source column of every destination pixel in [x0, x1), by truncation.
std::vector<std::uint32_t> SourceColumns(gdi::LONG x0, gdi::LONG x1, std::uint32_t width, bool stretched, double fx) {
    // Columns count from the left edge of the whole rectangle, not of the visible part, so
    // clipping does not shift the picture. At width 4 drawn 8 wide, fx is 2 and column 5 reads
    // source column 2. The minimum keeps a rounded quotient inside the row.
    std::vector<std::uint32_t> sourceX(static_cast<std::size_t>(x1 - x0));
    for (gdi::LONG x = x0; x < x1; ++x)
        sourceX[std::size_t(x - x0)] = std::min(width - 1, stretched ? std::uint32_t(double(x) / fx) : std::uint32_t(x));
    return sourceX;
}

// One destination row `d` of `vw` pixels over a row of BGR pixels and its alpha.
void BlendBgrRow(const std::uint8_t* px, const std::uint8_t* alpha, const std::uint32_t* sourceX, gdi::LONG vw,
                 std::uint8_t* d) {
    // Destination pixels are four bytes, blue first; the fourth byte is left as it was.
    for (gdi::LONG i = 0; i < vw; ++i, d += 4) {
        const std::uint32_t sx = sourceX[i];
        const unsigned a = alpha[sx];
        const std::uint8_t* s = px + 3 * std::size_t(sx);
        // Alpha 0 and 255 are shortcuts only, as Blend would give the same bytes.
        if (a == 0) continue;
        if (a == 255) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        } else {
            d[0] = Blend(s[0], d[0], a);
            d[1] = Blend(s[1], d[1], a);
            d[2] = Blend(s[2], d[2], a);
        }
    }
}

// The same over a row of grey pixels and its alpha.
void BlendGreyRow(const std::uint8_t* px, const std::uint8_t* alpha, const std::uint32_t* sourceX, gdi::LONG vw,
                  std::uint8_t* d) {
    for (gdi::LONG i = 0; i < vw; ++i, d += 4) {
        const std::uint32_t sx = sourceX[i];
        // The stored grey itself, not its colour-table entry.
        const unsigned s = px[sx], a = alpha[sx];
        d[0] = Blend(s, d[0], a);
        d[1] = Blend(s, d[1], a);
        d[2] = Blend(s, d[2], a);
    }
}

// What a palette picture's rows are blended with.
struct PaletteBlend {
    int bpp;
    // Number of valid palette entries; an index at or above it makes BlendPaletteRow throw.
    std::uint32_t entries;
    const gdi::RGBQUAD* table;
    // May be null, in which case each entry is treated as opaque.
    const TChunktRNS* trns;
};

// The same over a row of palette indices.
void BlendPaletteRow(const PaletteBlend& palette, const std::uint8_t* px, const std::uint32_t* sourceX, gdi::LONG vw,
                     std::uint8_t* d) {
    const int bpp = palette.bpp;
    const std::uint32_t entries = palette.entries;
    const gdi::RGBQUAD* table = palette.table;
    const TChunktRNS* trns = palette.trns;
    for (gdi::LONG i = 0; i < vw; ++i, d += 4) {
        const std::uint32_t sx = sourceX[i];
        const std::uint32_t index = PackedIndex(px, sx, bpp);
        // The check precedes both table reads. Throwing here leaves the target unchanged, because
        // DrawBlended copies its buffer back only after the last row.
        if (index >= entries) throw EPngError(png_texts::EPngErrorNoPaletteEntryText);
        const unsigned a = trns ? trns->AlphaValues[index] : 255;
        d[0] = Blend(table[index].rgbBlue, d[0], a);
        d[1] = Blend(table[index].rgbGreen, d[1], a);
        d[2] = Blend(table[index].rgbRed, d[2], a);
    }
}

}  // namespace

void TPNGObject::DrawBlended(gdi::HDC dc, const TRect& rect) const {
    TRect r = rect;
    // An empty rectangle must leave early, since a zero extent would make the scale factors below
    // zero and they are used as divisors.
    if (r.right == r.left || r.bottom == r.top) return;
    OrderRect(r);
    const gdi::LONG w = r.right - r.left, h = r.bottom - r.top;
    const TChunkIHDR* header = HeaderChunk();
    const std::uint32_t width = header->Width, height = header->Height;
    const bool stretched = std::uint32_t(w) != width || std::uint32_t(h) != height;
    // Destination pixels per source pixel, taken from the full rectangle even when only part of it
    // is visible.
    const double fx = stretched ? double(w) / width : 1.0;
    const double fy = stretched ? double(h) / height : 1.0;

    // Only the part that lands on the destination bitmap is blended; the rest would be
    // clipped away anyway.
    gdi::RECT part;
    // The part is relative to the rectangle's top-left corner, which is why r.left and r.top are
    // added back in both blits.
    if (!gdi::ReachablePart(dc, r.left, r.top, w, h, &part)) return;
    const gdi::LONG x0 = part.left, y0 = part.top, x1 = part.right, y1 = part.bottom;
    const gdi::LONG vw = x1 - x0, vh = y1 - y0;

    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = vw;
    // A negative height makes the rows top-down, so row y - y0 lies at that many row lengths from
    // the start of the buffer.
    bi.bmiHeader.biHeight = -vh;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = gdi::BI_RGB;
    gdi::DCScope mem(dc);
    if (!mem) ThrowOutOfMemory();
    void* bits = nullptr;
    if (!mem.Adopt(gdi::CreateDIBSection(mem.Handle(), &bi, gdi::DIB_RGB_COLORS, &bits)) || !bits) ThrowOutOfMemory();
    // Blending reads the old destination bytes, so the buffer must hold them before the first row
    // is processed.
    gdi::BitBlt(mem.Handle(), 0, 0, vw, vh, dc, r.left + x0, r.top + y0, gdi::SRCCOPY);

    // Source column and row of every destination pixel, by truncation.
    const std::vector<std::uint32_t> sourceX = SourceColumns(x0, x1, width, stretched, fx);
    const auto sourceRow = [&](gdi::LONG y) {
        return std::min(height - 1, stretched ? std::uint32_t(double(y) / fy) : std::uint32_t(y));
    };

    auto* out = static_cast<std::uint8_t*>(bits);
    // With 32 bits a pixel the rows need no padding, so the stride is exactly four times the
    // width.
    const std::size_t outRow = std::size_t(vw) * 4;
    const int bpp = header->BitsPerPixel();
    // Of the kinds TransparencyKind marks for blending, RGB with alpha is the one stored at 24
    // bits; grey with alpha and palette pictures follow.
    if (bpp == 24) {
        for (gdi::LONG y = y0; y < y1; ++y) {
            const std::uint32_t sy = sourceRow(y);
            BlendBgrRow(RowPixels(sy), RowAlpha(sy), sourceX.data(), vw, out + std::size_t(y - y0) * outRow);
        }
    } else if (header->ColorType == ctGrayscaleAlpha) {
        for (gdi::LONG y = y0; y < y1; ++y) {
            const std::uint32_t sy = sourceRow(y);
            BlendGreyRow(RowPixels(sy), RowAlpha(sy), sourceX.data(), vw, out + std::size_t(y - y0) * outRow);
        }
    } else if (header->ColorType == ctPalette) {
        const TChunkPLTE* plte = ChunkList.FirstOfClass<TChunkPLTE>();
        // A missing PLTE chunk gives zero entries, so the first pixel drawn raises the palette
        // error.
        const PaletteBlend palette{bpp, plte ? plte->EntryCount : 0, header->DibInfo.bmiColors,
                                   ChunkList.FirstOfClass<TChunktRNS>()};
        for (gdi::LONG y = y0; y < y1; ++y)
            BlendPaletteRow(palette, RowPixels(sourceRow(y)), sourceX.data(), vw, out + std::size_t(y - y0) * outRow);
    }
    gdi::BitBlt(dc, r.left + x0, r.top + y0, vw, vh, mem.Handle(), 0, 0, gdi::SRCCOPY);
}

// ---- Draw.

void TPNGObject::Draw(TCanvas* canvas, const TRect& rect) {
    // An empty picture or a null canvas is a quiet no-op, not an error.
    if (GetEmpty() || !canvas) return;
    const TChunkIHDR* header = HeaderChunk();
    // A load that failed before the image was prepared leaves nothing to draw.
    if (!header->PixelPlane) return;
    gdi::HDC dc = canvas->Handle();
    switch (TransparencyKind()) {
        case TTransparencyKind::tkColorKey: DrawKeyed(dc, rect); break;
        case TTransparencyKind::tkAlpha: DrawBlended(dc, rect); break;
        case TTransparencyKind::tkOpaque:
            gdi::SetStretchBltMode(dc, gdi::STRETCH_DELETESCANS);
            // The edges are passed unordered, so a reversed rectangle gives negative extents here,
            // while the keyed and blended paths put it in order first.
            gdi::StretchDIBits(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, 0,
                               gdi::LONG(header->Width), gdi::LONG(header->Height), header->PixelPlane,
                               &header->DibInfo, gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
            break;
    }
}

// ---- Conversion to and from bitmaps.

TPixelFormat PixelFormatFor(const TPNGObject& png) {
    const TChunkIHDR* h = png.HeaderChunk();
    // Blending can produce colours outside the picture's own palette, so such pictures need full
    // colour whatever their bit depth.
    if (png.TransparencyKind() == TTransparencyKind::tkAlpha) return TPixelFormat::pf24bit;
    switch (h->BitDepth) {
        case 1: return TPixelFormat::pf1bit;
        // There is no 2-bit bitmap format here, so depth 2 shares the 4-bit one.
        case 2:
        case 4: return TPixelFormat::pf4bit;
        case 8:
        case 16:
            if (h->ColorType == ctGrayscale || h->ColorType == ctRGB) return TPixelFormat::pf24bit;
            if (h->ColorType == ctPalette) return TPixelFormat::pf8bit;
            break;
    }
    // Reached by combinations not handled above. AssignTo asks for the format before it changes
    // the bitmap, so the target is still intact then.
    throw Exception("");
}

void TPNGObject::AssignTo(TPersistent* dest) const {
    if (auto* png = dynamic_cast<TPNGObject*>(dest)) {
        png->CopyImage(*this);
        return;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(dest);
    // A picture without a header, or a target of another type, falls through to the base class.
    if (bitmap && HasHeader()) {
        const TPixelFormat format = PixelFormatFor(*this);
        // An indexed bitmap takes the picture's colours as its table (set before the
        // bitmap is made), not a default table to match them against.
        if (format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit || format == TPixelFormat::pf8bit) {
            if (gdi::HPALETTE palette = GetPalette()) bitmap->SetPalette(palette);
        }
        bitmap->SetPixelFormat(format);
        bitmap->SetSize(GetWidth(), GetHeight());
        // Draw is not const, hence the cast. Format and size have to be set first, because it
        // paints on the bitmap's canvas.
        const_cast<TPNGObject*>(this)->Draw(bitmap->Canvas(), Rect(0, 0, GetWidth(), GetHeight()));
        // Only a single key can be handed on as a transparent colour; partial alpha has already
        // been blended into the pixels.
        if (TransparencyKind() == TTransparencyKind::tkColorKey) {
            bitmap->TransparentColor = TColor(KeyColor());
            bitmap->SetTransparent(true);
        }
        return;
    }
    TGraphic::AssignTo(dest);
}

void TPNGObject::ImportBitmap(const TBitmap& bitmap) {
    // The old picture is dropped before the source is checked, so importing an empty bitmap leaves
    // this object empty.
    ClearAll();
    const gdi::HBITMAP source = bitmap.Handle();
    if (!source || bitmap.GetEmpty()) return;
    // A slot is added first and the new chunk then stored in it, the last one. Chunks thus stand
    // in call order, which must remain IHDR, optional tRNS, IDAT, IEND to suit the PNG format.
    const auto append = [this](TChunkClass c) {
        ChunkList.Append(nullptr);
        TChunk* chunk = c->create(this);
        ChunkList.SetItemAt(ChunkList.ItemCount() - 1, chunk);
        return chunk;
    };
    auto* header = static_cast<TChunkIHDR*>(append(TChunkIHDR::ClassInfo()));
    header->Width = std::uint32_t(bitmap.GetWidth());
    header->Height = std::uint32_t(bitmap.GetHeight());
    // The result is 8-bit RGB whatever the source format; indexed bitmaps are expanded to colours
    // pixel by pixel.
    header->BitDepth = 8;
    header->ColorType = ctRGB;
    Interlacing = 0;
    // Size, depth and colour type have to be in place before this call, and the rows can be
    // written only after it.
    header->PrepareImage();
    for (std::uint32_t y = 0; y < header->Height; ++y) {
        std::uint8_t* d = RowPixels(y);
        for (std::uint32_t x = 0; x < header->Width; ++x, d += 3) {
            const gdi::COLORREF c = source->PixelColor(gdi::LONG(x), gdi::LONG(y));
            d[0] = gdi::GetBValue(c);
            d[1] = gdi::GetGValue(c);
            d[2] = gdi::GetRValue(c);
        }
    }
    if (bitmap.GetTransparent()) {
        // Without an explicit colour the bottom-left pixel is the transparent one.
        const gdi::COLORREF key = bitmap.TransparentColor == clNone
                                      ? source->PixelColor(0, gdi::LONG(header->Height) - 1)
                                      : ColorToRGB(bitmap.TransparentColor);
        auto* trns = static_cast<TChunktRNS*>(append(TChunktRNS::ClassInfo()));
        trns->ResizeBody(6);
        // Three 16-bit samples, high byte first, in the order red, green, blue. A red of 18 is
        // stored as 0, 18, which KeyInRange accepts at depth 8.
        const std::uint8_t values[6] = {0, gdi::GetRValue(key), 0, gdi::GetGValue(key), 0, gdi::GetBValue(key)};
        std::memcpy(trns->Body(), values, 6);
        // The fill must come before the copy, or it would wipe out the key. The body and
        // AlphaValues get the same six bytes because KeyInRange takes the length from one and the
        // values from the other.
        trns->AlphaValues.fill(255);
        std::memcpy(trns->AlphaValues.data(), values, 6);
        trns->IsColorKey = true;
    }
    append(TChunkIDAT::ClassInfo());
    append(TChunkIEND::ClassInfo());
}
