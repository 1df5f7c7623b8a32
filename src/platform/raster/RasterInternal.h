#pragma once
// Shared internals of the raster layer: object bookkeeping, pixel views and the row engine
// that every blit, fill and DIB transfer runs through. Not for use outside this folder.
#include "platform/raster/raster.h"

#include <cstdint>
#include <vector>

namespace gdi::detail {

using i64 = std::int64_t;

// Hostile headers must not make us allocate absurd planes.
constexpr i64 kMaxPlaneBytes = i64(1) << 30;

// ---- object bookkeeping (thread-safe) ----
void RegisterObject(GdiObject* obj);
bool UnregisterObject(GdiObject* obj);  // false when it was not a live object
bool IsLiveObject(const GdiObject* obj);
void RegisterDC(HDC dc);
bool RetireDC(HDC dc);  // false when it was not a live DC
bool IsLiveDC(HDC dc);

// Stock objects live for the whole process; DeleteObject ignores them.
HBITMAP StockBitmap();
HPALETTE DefaultPalette();
bool IsStock(const GdiObject* obj);

inline bool Usable(HDC dc) { return dc != nullptr && dc->valid && dc->bitmap != nullptr; }

// ---- formats ----
bool ValidBitCount(int bpp);
std::vector<RGBQUAD> DefaultColorTable(int bpp);  // 1: black/white, 4: VGA, 8: halftone
const std::vector<PALETTEENTRY>& HalftoneEntries();
int NearestIndex(const RGBQUAD* table, int count, COLORREF c);

// A new registered bitmap with zeroed pixels, or nullptr when the size is refused or the
// memory cannot be had.
HBITMAP NewBitmap(i64 width, i64 height, int bpp, bool topDown, bool isDIB, std::vector<RGBQUAD> colors);

// 0x00BBGGRR <-> 0x00RRGGBB (the value layout of 24/32-bit pixels)
constexpr DWORD PackRgb(COLORREF c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }
constexpr COLORREF UnpackRgb(DWORD v) { return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu); }
constexpr DWORD QuadValue(const RGBQUAD& q) { return (DWORD(q.rgbRed) << 16) | (DWORD(q.rgbGreen) << 8) | q.rgbBlue; }

// ---- pixel views: rows counted from the top, whatever the memory order ----
struct PixelView {
    BYTE* top = nullptr;
    std::ptrdiff_t stride = 0;  // bytes from one row to the row below it
    i64 width = 0, height = 0;
    int bpp = 32;
    const RGBQUAD* colors = nullptr;
    int colorCount = 0;
    bool mono = false;  // a monochrome bitmap: DC colours govern conversions to and from it

    BYTE* Row(i64 y) const { return top + std::ptrdiff_t(y) * stride; }
    DWORD ValueFor(COLORREF c) const;  // nearest pixel value
};

PixelView ViewOf(const Bitmap& bmp);  // for reading
PixelView MutableViewOf(Bitmap& bmp); // detaches shared memory first

// A DIB given as header + colour table + caller memory. The colour table is resolved into
// `table` (DIB_PAL_COLORS goes through `pal`). Returns false for formats we do not read.
bool DibView(const BITMAPINFO* info, const void* bits, UINT usage, const Palette* pal, i64 rows,
             std::vector<RGBQUAD>& table, PixelView& out);

// ---- raster ops ----
constexpr BYTE RopCode(DWORD rop) { return BYTE(rop >> 16); }
constexpr bool RopUsesSource(BYTE code) { return ((code >> 2) ^ code) & 0x33; }
constexpr bool RopUsesDest(BYTE code) { return ((code >> 1) ^ code) & 0x55; }

// ---- the row engine ----
struct BlitRequest {
    PixelView dst;
    const PixelView* src = nullptr;  // may be null when no rop needs it
    i64 dx = 0, dy = 0, dw = 0, dh = 0;  // extents may be negative (mirror)
    i64 sx = 0, sy = 0, sw = 0, sh = 0;
    BYTE foreRop = 0xCC;
    BYTE backRop = 0xCC;
    const PixelView* mask = nullptr;  // 1 bpp; bit 1 -> foreRop, 0 -> backRop
    i64 mx = 0, my = 0;
    // DC colour rules (blits between contexts); off for DIB transfers, which convert
    // through colour tables only.
    bool dcRules = false;
    COLORREF dstText = 0, dstBk = 0xFFFFFF;  // mono source -> colour destination
    COLORREF srcBk = 0xFFFFFF;               // colour source -> mono destination
};

// Runs the blit; returns true when at least one destination pixel was written.
bool RunBlit(const BlitRequest& req);

// Solid fill of the clipped rectangle [x0, x1) x [y0, y1) with a pixel value.
bool FillValue(const PixelView& dst, i64 x0, i64 y0, i64 x1, i64 y1, DWORD value);

// Runs the context's onWrite hook, if any.
void NotifyWrite(HDC dc);

}  // namespace gdi::detail
