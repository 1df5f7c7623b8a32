// Transfers between device-independent bits in caller memory and bitmaps, and the colour
// tables of selected bitmaps. Scan lines count from the bottom of bottom-up DIBs.
#include "platform/raster/RasterInternal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace gdi {

using namespace detail;

namespace {

// Widened before negating, because the magnitude of the lowest LONG does not fit in a LONG.
i64 AbsHeight(LONG h) { return h < 0 ? -i64(h) : i64(h); }

// Falls back to the default palette for a null or retired context, so SetDIBits and GetDIBits work
// without a context.
const Palette* PaletteOf(HDC dc) { return dc && dc->valid && dc->palette ? dc->palette : DefaultPalette(); }

// A bitmap still answering for its pixels (not the stock 1x1 one, not deleted).
bool UsableBitmap(HBITMAP bmp) { return bmp && bmp->kind == GdiObject::Kind::Bitmap && bmp->store; }

}  // namespace

namespace detail {

bool DibView(const BITMAPINFO* info, const void* bits, UINT usage, const Palette* pal, i64 rows,
             std::vector<RGBQUAD>& table, PixelView& out) {
    if (!info) return false;
    const auto& h = info->bmiHeader;
    if (h.biCompression != BI_RGB || !ValidBitCount(h.biBitCount)) return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return false;
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
    const int bpp = h.biBitCount;
    table.clear();
    if (bpp <= 8) {
        const std::size_t full = std::size_t(1) << bpp;
        // A biClrUsed of 0 stands for a full table, and larger values are capped. At 4 bits with
        // biClrUsed = 10, ten entries are read and the resize below adds six black ones, so every
        // pixel value has a colour.
        const std::size_t n = h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, full) : full;
        if (usage == DIB_PAL_COLORS) {
            // The table holds 16-bit indices into the context's logical palette.
            const auto* raw = reinterpret_cast<const BYTE*>(info->bmiColors);
            for (std::size_t i = 0; i < n; ++i) {
                WORD idx;
                // The indices lie two bytes apart in a field declared as RGBQUAD, hence the
                // byte-wise copy. An index beyond the palette still adds a black entry, which
                // keeps the following ones in place.
                std::memcpy(&idx, raw + 2 * i, 2);
                if (pal && idx < pal->entries.size()) {
                    const auto& e = pal->entries[idx];
                    table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
                } else {
                    table.push_back(RGBQUAD{0, 0, 0, 0});
                }
            }
        } else {
            table.assign(info->bmiColors, info->bmiColors + n);
        }
        table.resize(full, RGBQUAD{0, 0, 0, 0});
    }
    const i64 rowBytes = DibRowBytes(h.biWidth, bpp);
    // No plane we could have made is larger; beyond it row addresses could overflow.
    if (rowBytes > kMaxPlaneBytes || rowBytes * AbsHeight(h.biHeight) > kMaxPlaneBytes) return false;
    out = PixelView{};
    out.width = h.biWidth;
    out.height = rows > 0 ? rows : AbsHeight(h.biHeight);
    out.bpp = bpp;
    out.colors = table.data();
    out.colorCount = int(table.size());
    out.mono = false;  // DIBs convert through their colour table, never through DC colours
    if (bits) {
        auto* base = static_cast<BYTE*>(const_cast<void*>(bits));
        // In a bottom-up DIB the top row is last in memory. Three rows of 8 bytes put top at base
        // + 16 with a stride of -8, so code using the view can walk downwards in both layouts.
        if (h.biHeight > 0) {
            out.top = base + std::ptrdiff_t((out.height - 1) * rowBytes);
            out.stride = -std::ptrdiff_t(rowBytes);
        } else {
            out.top = base;
            out.stride = std::ptrdiff_t(rowBytes);
        }
    }
    return true;
}

}  // namespace detail

int SetDIBits(HDC dc, HBITMAP bmp, UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    if (!UsableBitmap(bmp) || !bits || !info || lines == 0) return 0;
    const i64 dibHeight = AbsHeight(info->bmiHeader.biHeight);
    // Leaves at least one line, so n below cannot become zero or negative; DibView would take n =
    // 0 as the full height.
    if (i64(startScan) >= dibHeight) return 0;
    const i64 n = std::min<i64>(lines, dibHeight - startScan);
    std::vector<RGBQUAD> table;
    PixelView src;
    // bits holds just the n lines being sent, not the whole image, so the view is built with n
    // rows.
    if (!DibView(info, bits, usage, PaletteOf(dc), n, table, src)) return 0;
    try {
        BlitRequest req;
        req.dst = MutableViewOf(*bmp);
        req.src = &src;
        // The DIB's rows land on the bitmap's rows with the same distance from the top.
        const bool bottomUp = info->bmiHeader.biHeight > 0;
        // For a 10-row DIB with startScan = 2 and n = 3, a bottom-up image lands at row 10 - 2 - 3
        // = 5, a top-down one at row 2. The height is the header's, not the bitmap's.
        req.dy = bottomUp ? dibHeight - startScan - n : startScan;
        req.dw = req.sw = src.width;
        req.dh = req.sh = n;
        RunBlit(req);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return int(n);
}

// Works in three modes. A bit count of 0 asks for the bitmap's own format, header only; a set bit
// count with null bits fills in the header and colour table; with bits, the pixels are converted
// as well. The first two return 1, the last the number of lines copied.
int GetDIBits(HDC dc, HBITMAP bmp, UINT startScan, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    if (!UsableBitmap(bmp) || !info) return 0;
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return 0;
    auto& h = info->bmiHeader;
    if (h.biBitCount == 0) {
        if (bits) return 0;
        // Only the header: the bitmap's own format.
        h.biSize = 40;
        h.biWidth = bmp->width;
        h.biHeight = bmp->height;
        h.biPlanes = 1;
        h.biBitCount = bmp->bitCount;
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(i64(bmp->rowBytes) * bmp->height);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return 1;
    }
    if (!ValidBitCount(h.biBitCount) || h.biCompression != BI_RGB) return 0;
    const int bpp = h.biBitCount;
    // Taken before biHeight is overwritten: the caller's sign selects the row order, while the
    // size comes from the bitmap.
    const bool topDown = h.biHeight < 0;
    h.biWidth = bmp->width;
    h.biHeight = topDown ? -bmp->height : bmp->height;
    h.biPlanes = 1;
    const i64 rowBytes = DibRowBytes(bmp->width, bpp);
    h.biSizeImage = DWORD(std::min<i64>(rowBytes * bmp->height, 0xFFFFFFFF));
    // Zero announces a full table, matching what is written below: bmiColors needs room for 2^bpp
    // entries, which at 8 bits is 256 colours or 256 two-byte indices.
    h.biClrUsed = 0;

    // Colour table of the result: the bitmap's own when the depth matches, a default one
    // otherwise; DIB_PAL_COLORS answers with indices into the context's palette.
    std::vector<RGBQUAD> table;
    if (bpp <= 8) {
        const std::size_t full = std::size_t(1) << bpp;
        if (usage == DIB_PAL_COLORS) {
            const Palette* pal = PaletteOf(dc);
            // table receives the real colours for the conversion, while the caller gets the plain
            // indices 0, 1, 2 and so on. A pixel value therefore equals a palette index. Positions
            // beyond the palette's end are black.
            for (std::size_t i = 0; i < full; ++i) {
                PALETTEENTRY e = i < pal->entries.size() ? pal->entries[i] : PALETTEENTRY{0, 0, 0, 0};
                table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
            }
            auto* raw = reinterpret_cast<BYTE*>(info->bmiColors);
            for (std::size_t i = 0; i < full; ++i) {
                WORD idx = WORD(i);
                std::memcpy(raw + 2 * i, &idx, 2);
            }
        } else {
            // The bitmap's own table may be shorter than the depth allows, so it is padded with
            // black to the full size before being copied out.
            table = bmp->bitCount == bpp ? bmp->colors : DefaultColorTable(bpp);
            table.resize(full, RGBQUAD{0, 0, 0, 0});
            std::copy(table.begin(), table.end(), info->bmiColors);
        }
    }
    if (!bits) return 1;

    if (i64(startScan) >= bmp->height || lines == 0) return 0;
    const i64 n = std::min<i64>(lines, i64(bmp->height) - startScan);
    PixelView dst;
    dst.width = bmp->width;
    dst.height = n;
    dst.bpp = bpp;
    dst.colors = table.data();
    dst.colorCount = int(table.size());
    auto* base = static_cast<BYTE*>(bits);
    if (topDown) {
        dst.top = base;
        dst.stride = std::ptrdiff_t(rowBytes);
    } else {
        // The buffer holds only the n requested lines, so its last row starts at (n - 1) *
        // rowBytes, whatever the bitmap's height.
        dst.top = base + std::ptrdiff_t((n - 1) * rowBytes);
        dst.stride = -std::ptrdiff_t(rowBytes);
    }
    const PixelView src = ViewOf(*bmp);
    BlitRequest req;
    req.dst = dst;
    req.src = &src;
    // startScan counts from the bottom unless the result is top-down. For a 10-row bitmap with
    // startScan = 0 and n = 4, bottom-up reading starts at row 6 and top-down at row 0.
    req.sy = topDown ? startScan : bmp->height - startScan - n;
    req.dw = req.sw = bmp->width;
    req.dh = req.sh = n;
    RunBlit(req);
    return int(n);
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors) {
    // The stock bitmap is shared between contexts, so recolouring it through one would show in the
    // others.
    if (!Usable(dc) || !colors || IsStock(dc->bitmap)) return 0;
    auto& table = dc->bitmap->colors;
    if (dc->bitmap->bitCount > 8 || start >= table.size()) return 0;
    // start is already below the table size, so the subtraction cannot wrap. With 256 entries,
    // start = 250 and count = 10, six are copied.
    const UINT n = UINT(std::min<std::size_t>(count, table.size() - start));
    std::copy_n(colors, n, table.begin() + start);
    // No pixel value changes, but the colours they stand for do, so this counts as a write.
    if (n) NotifyWrite(dc);
    return n;
}

// Unlike the setter, this also answers for the stock bitmap, since reading leaves it unchanged. An
// empty table gives 0, as any start is then out of range.
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) {
    if (!Usable(dc) || !colors) return 0;
    const auto& table = dc->bitmap->colors;
    if (dc->bitmap->bitCount > 8 || start >= table.size()) return 0;
    const UINT n = UINT(std::min<std::size_t>(count, table.size() - start));
    std::copy_n(table.begin() + start, n, colors);
    return n;
}

}  // namespace gdi
