// The drawing calls on device contexts: blits, DIB stretching, masked blits, fills, pixels.
// Coordinates given for a context are shifted by that context's origin.
#include "platform/raster/RasterInternal.h"

#include <new>

namespace gdi {

using namespace detail;

namespace {

// Serves as a mask too: c & kWhite keeps the three colour bytes and drops the high byte of a
// COLORREF.
constexpr DWORD kWhite = RGB(255, 255, 255);

// Common path of BitBlt, StretchBlt, MaskBlt and PatBlt. Coordinates arrive as i64, so adding a
// context's origin to a LONG cannot overflow. A return of 1 means the request was acceptable; it
// may still have changed no pixel, for which wrote is kept apart.
BOOL BlitBetween(HDC dst, i64 x, i64 y, i64 w, i64 h, HDC src, i64 sx, i64 sy, i64 sw, i64 sh, BYTE fore, BYTE back,
                 HBITMAP mask, i64 mx, i64 my) {
    if (!Usable(dst)) return 0;
    // The background code matters only with a mask. When neither code reads the source, src may be
    // null, which PatBlt relies on.
    const bool needS = RopUsesSource(fore) || (mask && RopUsesSource(back));
    if (needS && !Usable(src)) return 0;
    if (mask && (mask->bitCount != 1 || !mask->store)) return 0;
    bool wrote = false;
    try {
        BlitRequest req;
        // The destination first: making it writable may detach it from memory the source
        // still shares.
        req.dst = MutableViewOf(*dst->bitmap);
        PixelView sv, mv;
        if (needS) {
            sv = ViewOf(*src->bitmap);
            req.src = &sv;
            // Source and destination are each shifted by their own context's origin. The mask is a
            // bare bitmap without a context, so mx and my go in unshifted.
            req.sx = sx + src->origin.x;
            req.sy = sy + src->origin.y;
            req.sw = sw;
            req.sh = sh;
            req.srcBk = src->bkColor;
        }
        if (mask) {
            mv = ViewOf(*mask);
            req.mask = &mv;
            req.mx = mx;
            req.my = my;
        }
        req.dx = x + dst->origin.x;
        req.dy = y + dst->origin.y;
        req.dw = w;
        req.dh = h;
        req.foreRop = fore;
        req.backRop = back;
        req.dcRules = true;
        req.dstText = dst->textColor;
        req.dstBk = dst->bkColor;
        wrote = RunBlit(req);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The write callback runs after the blit has finished, and is skipped when no pixel was
    // written.
    if (wrote) NotifyWrite(dst);
    return 1;
}

}  // namespace

BOOL BitBlt(HDC dst, LONG x, LONG y, LONG w, LONG h, HDC src, LONG sx, LONG sy, DWORD rop) {
    return BlitBetween(dst, x, y, w, h, src, sx, sy, w, h, RopCode(rop), RopCode(rop), nullptr, 0, 0);
}

BOOL StretchBlt(HDC dst, LONG x, LONG y, LONG w, LONG h, HDC src, LONG sx, LONG sy, LONG sw, LONG sh, DWORD rop) {
    return BlitBetween(dst, x, y, w, h, src, sx, sy, sw, sh, RopCode(rop), RopCode(rop), nullptr, 0, 0);
}

BOOL MaskBlt(HDC dst, LONG x, LONG y, LONG w, LONG h, HDC src, LONG sx, LONG sy, HBITMAP mask, LONG mx, LONG my,
             DWORD rop) {
    const BYTE fore = RopCode(rop);
    if (!mask) return BlitBetween(dst, x, y, w, h, src, sx, sy, w, h, fore, fore, nullptr, 0, 0);
    // The top byte of rop is the code for pixels the mask leaves to the background: 0xAACC0020
    // gives 0xAA.
    return BlitBetween(dst, x, y, w, h, src, sx, sy, w, h, fore, BYTE(rop >> 24), mask, mx, my);
}

int StretchDIBits(HDC dst, LONG x, LONG y, LONG w, LONG h, LONG sx, LONG sy, LONG sw, LONG sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop) {
    if (!Usable(dst) || !info) return 0;
    const BYTE code = RopCode(rop);
    // src keeps a pointer into this table, so the table has to outlive the blit.
    std::vector<RGBQUAD> table;
    PixelView src;
    if (!DibView(info, bits, usage, dst->palette ? dst->palette : DefaultPalette(), 0, table, src)) return 0;
    const bool needS = RopUsesSource(code);
    // Null bits are accepted for codes that ignore the source, but info must still describe a
    // valid DIB, because DibView has already checked it.
    if (needS && !bits) return 0;
    i64 top = sy;
    if (info->bmiHeader.biHeight > 0) {
        // ySrc is measured upwards from the last row; the rectangle itself is not flipped.
        const i64 extent = sh < 0 ? -i64(sh) : i64(sh);
        const i64 low = sh < 0 ? i64(sy) + sh : i64(sy);
        // With 100 rows, sy = 10 and sh = 20, the top row is 100 - 10 - 20 = 70. With sy = 30 and
        // sh = -20, low is again 10 and top 70; the next line then moves it to 90, since a
        // negative height runs back from its starting edge.
        top = src.height - low - extent;
        if (sh < 0) top += extent;
    }
    bool wrote = false;
    try {
        BlitRequest req;
        req.dst = MutableViewOf(*dst->bitmap);
        req.src = needS ? &src : nullptr;
        req.dx = i64(x) + dst->origin.x;
        req.dy = i64(y) + dst->origin.y;
        req.dw = w;
        req.dh = h;
        req.sx = sx;
        req.sy = top;
        req.sw = sw;
        req.sh = sh;
        // dcRules is not set here, unlike in BlitBetween: the DIB brings its own colour table, so
        // the context's text and background colours are not passed on.
        req.foreRop = req.backRop = code;
        wrote = RunBlit(req);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (wrote) NotifyWrite(dst);
    // Counts source lines if the source was read, destination lines otherwise. The magnitude of
    // the lowest LONG is one more than an int holds, hence the clamp.
    const i64 lines = needS ? (sh < 0 ? -i64(sh) : i64(sh)) : (h < 0 ? -i64(h) : i64(h));
    return int(lines > 0x7FFFFFFF ? 0x7FFFFFFF : lines);
}

BOOL PatBlt(HDC dc, LONG x, LONG y, LONG w, LONG h, DWORD rop) {
    const BYTE code = RopCode(rop);
    // There is no source to offer, so codes that need one are refused before BlitBetween gets a
    // null src.
    if (RopUsesSource(code)) return 0;
    return BlitBetween(dc, x, y, w, h, nullptr, 0, 0, 0, 0, code, code, nullptr, 0, 0);
}

BOOL FillRect(HDC dc, const RECT* r, COLORREF c) {
    if (!Usable(dc) || !r) return 0;
    bool wrote = false;
    try {
        PixelView v = MutableViewOf(*dc->bitmap);
        const i64 ox = dc->origin.x, oy = dc->origin.y;
        wrote = FillValue(v, r->left + ox, r->top + oy, r->right + ox, r->bottom + oy, v.ValueFor(c & kWhite));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (wrote) NotifyWrite(dc);
    return 1;
}

COLORREF GetPixel(HDC dc, LONG x, LONG y) {
    if (!Usable(dc)) return CLR_INVALID;
    const i64 px = i64(x) + dc->origin.x, py = i64(y) + dc->origin.y;
    const Bitmap& b = *dc->bitmap;
    // The range test is done on the 64-bit sums; narrowing them to LONG is correct only after it
    // has passed.
    if (px < 0 || py < 0 || px >= b.width || py >= b.height || !b.store) return CLR_INVALID;
    return b.PixelColor(LONG(px), LONG(py));
}

// Returns the colour read back from the bitmap, which can differ from c where the format cannot
// hold c exactly.
COLORREF SetPixel(HDC dc, LONG x, LONG y, COLORREF c) {
    if (!Usable(dc)) return CLR_INVALID;
    const i64 px = i64(x) + dc->origin.x, py = i64(y) + dc->origin.y;
    Bitmap& b = *dc->bitmap;
    if (px < 0 || py < 0 || px >= b.width || py >= b.height || !b.store) return CLR_INVALID;
    try {
        b.SetPixelValue(LONG(px), LONG(py), b.NearestValue(c & kWhite));
    } catch (const std::bad_alloc&) {
        return CLR_INVALID;
    }
    NotifyWrite(dc);
    return b.PixelColor(LONG(px), LONG(py));
}

}  // namespace gdi
