// Memory device contexts: selected objects, colours, modes and the screen's capabilities.
#include <algorithm>

#include "platform/raster/RasterInternal.h"

namespace gdi {

using namespace detail;

namespace {

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_BITMAP64 = 0x0008;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_DIBTODEV = 0x0200;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_STRETCHDIB = 0x2000;

// Reads through dc, so it suits contexts that are still allocated. RetireDC clears the flag and
// keeps the memory for a while, which lets a recently deleted context answer false here.
bool LiveDC(HDC dc) { return dc && dc->valid; }

HGDIOBJ SelectBitmap(HDC dc, HBITMAP bmp) {
    // Has to precede the selectedIn test, which would otherwise refuse a bitmap that is already
    // selected in this very context.
    if (bmp == dc->bitmap) return bmp;
    // A bitmap lives in one context at a time; stock bitmaps are shared by all.
    if (!IsStock(bmp) && bmp->selectedIn > 0) return nullptr;
    HBITMAP old = dc->bitmap;
    if (old && !IsStock(old)) --old->selectedIn;
    // The count is what makes DeleteObject refuse a bitmap in use. Stock objects are left out on
    // both sides, so increments and decrements stay paired.
    if (!IsStock(bmp)) ++bmp->selectedIn;
    dc->bitmap = bmp;
    return old;
}

}  // namespace

ScreenInfo& Screen() {
    // One instance for the whole program, handed out by reference: a change made through it shows
    // in later GetDeviceCaps calls.
    static ScreenInfo screen;
    return screen;
}

HDC CreateCompatibleDC(HDC dc) {
    // SCREEN_DC is compared first, so LiveDC does not read through it.
    if (dc != SCREEN_DC && !LiveDC(dc)) return nullptr;
    auto* mem = new DeviceContext;
    mem->bitmap = StockBitmap();
    mem->stockBitmap = StockBitmap();
    mem->palette = DefaultPalette();
    RegisterDC(mem);
    return mem;
}

// Gives back the counts on the selected bitmap and palette, so that they can be deleted
// afterwards. The fields are cleared because the retired context stays allocated: a NotifyWrite
// through an old handle then finds no callback to run.
BOOL DeleteDC(HDC dc) {
    if (!LiveDC(dc) || !IsLiveDC(dc)) return 0;
    if (dc->bitmap && !IsStock(dc->bitmap)) --dc->bitmap->selectedIn;
    if (dc->palette && !IsStock(dc->palette)) --dc->palette->selectedIn;
    dc->bitmap = nullptr;
    dc->palette = nullptr;
    dc->onWrite = nullptr;
    return RetireDC(dc) ? 1 : 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
    // The registry lookup works on the address alone and must come before obj->kind is read, as
    // the object may already be freed.
    if (!LiveDC(dc) || !IsLiveObject(obj)) return nullptr;
    if (obj->kind == GdiObject::Kind::Bitmap) return SelectBitmap(dc, static_cast<HBITMAP>(obj));
    return SelectPalette(dc, static_cast<HPALETTE>(obj), 0);
}

BOOL DeleteObject(HGDIOBJ obj) {
    if (!obj) return 0;
    if (IsStock(obj)) return 1;  // as Windows: accepted, and nothing happens
    // Liveness is checked before selectedIn is read. An object still selected somewhere is kept,
    // and the caller gets 0.
    if (!IsLiveObject(obj) || obj->selectedIn > 0) return 0;
    // Erasing happens under the registry lock, so of two competing calls only the one that removed
    // the entry reaches delete.
    if (!UnregisterObject(obj)) return 0;
    delete obj;
    return 1;
}

HGDIOBJ GetCurrentObject(HDC dc, GdiObject::Kind kind) {
    if (!LiveDC(dc)) return nullptr;
    if (kind == GdiObject::Kind::Bitmap) return dc->bitmap;
    return dc->palette ? dc->palette : DefaultPalette();
}

COLORREF SetBkColor(HDC dc, COLORREF c) {
    if (!LiveDC(dc)) return CLR_INVALID;
    COLORREF old = dc->bkColor;
    dc->bkColor = c & 0xFFFFFFu;
    return old;
}

COLORREF GetBkColor(HDC dc) { return LiveDC(dc) ? dc->bkColor : CLR_INVALID; }

COLORREF SetTextColor(HDC dc, COLORREF c) {
    if (!LiveDC(dc)) return CLR_INVALID;
    COLORREF old = dc->textColor;
    dc->textColor = c & 0xFFFFFFu;
    return old;
}

COLORREF GetTextColor(HDC dc) { return LiveDC(dc) ? dc->textColor : CLR_INVALID; }

int SetStretchBltMode(HDC dc, int mode) {
    if (!LiveDC(dc) || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}

int GetStretchBltMode(HDC dc) { return LiveDC(dc) ? dc->stretchMode : 0; }

int GetDeviceCaps(HDC dc, int index) {
    // Every context answers for the screen, as memory contexts do on Windows.
    if (dc != SCREEN_DC && !LiveDC(dc)) return 0;
    const ScreenInfo& s = Screen();
    // The depth comes from the screen, not from the bitmap selected in dc. At 8 bits this reports
    // 20 colours and a palette of 256; at 32 bits, -1 and 0.
    const bool paletted = s.bitsPerPixel <= 8;
    switch (index) {
    case BITSPIXEL: return s.bitsPerPixel;
    case PLANES: return 1;
    case NUMCOLORS: return paletted ? 20 : -1;
    case SIZEPALETTE: return paletted ? (1 << s.bitsPerPixel) : 0;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
               (paletted ? RC_PALETTE : 0);
    case HORZRES: return s.width;
    case VERTRES: return s.height;
    default: return 0;
    }
}

// The registry is asked first, so a handle whose memory is gone is rejected without being
// dereferenced.
bool IsDC(HDC dc) { return IsLiveDC(dc) && dc->valid; }

BOOL GdiFlush() { return 1; }

BOOL SetViewportOrgEx(HDC dc, LONG x, LONG y, POINT* previous) {
    if (!LiveDC(dc)) return 0;
    if (previous) *previous = dc->origin;
    dc->origin = {x, y};
    return 1;
}

BOOL GetViewportOrgEx(HDC dc, POINT* origin) {
    if (!LiveDC(dc) || !origin) return 0;
    *origin = dc->origin;
    return 1;
}

// Gives the bitmap's bounds in the context's own coordinates, the inverse of the shift the drawing
// calls apply. A 100x50 bitmap with origin (10, 5) yields {-10, -5, 90, 45}.
int GetClipBox(HDC dc, RECT* rect) {
    if (!Usable(dc) || !rect) return RGN_ERROR;
    *rect = {-dc->origin.x, -dc->origin.y, dc->bitmap->width - dc->origin.x, dc->bitmap->height - dc->origin.y};
    return rect->right > rect->left && rect->bottom > rect->top ? SIMPLEREGION : NULLREGION;
}

// The part is relative to the rectangle's own corner. With that clip box, a 40x30 rectangle at
// (80, 0) gives {0, 0, 10, 30}. If there is no clip box, the whole rectangle counts as reachable.
bool ReachablePart(HDC dc, LONG left, LONG top, LONG w, LONG h, RECT* part) {
    *part = {0, 0, w, h};
    RECT clip;
    if (GetClipBox(dc, &clip) != RGN_ERROR) {
        part->left = std::max<LONG>(0, clip.left - left);
        part->top = std::max<LONG>(0, clip.top - top);
        part->right = std::min<LONG>(w, clip.right - left);
        part->bottom = std::min<LONG>(h, clip.bottom - top);
    }
    return part->right > part->left && part->bottom > part->top;
}

// ---- DCScope.

DCScope::DCScope(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)), ownsDC_(true) {}

// The order matters: the earlier objects go back in first, which releases the adopted bitmaps,
// since DeleteObject refuses one that is still selected. A borrowed context also gets its origin
// back.
DCScope::~DCScope() {
    if (dc_) {
        if (previousBitmap_) SelectObject(dc_, previousBitmap_);
        if (previousPalette_) SelectPalette(dc_, previousPalette_, 0);
        if (originMoved_) SetViewportOrgEx(dc_, previousOrigin_.x, previousOrigin_.y, nullptr);
        if (ownsDC_) DeleteDC(dc_);
    }
    for (HBITMAP b : adopted_) DeleteObject(b);
}

bool DCScope::Select(HGDIOBJ object) {
    if (!dc_ || !object) return false;
    const HGDIOBJ previous = SelectObject(dc_, object);
    if (!previous) return false;
    // Only the first previous object of each kind is what the context held before.
    if (object->kind == GdiObject::Kind::Bitmap) {
        if (!previousBitmap_) previousBitmap_ = previous;
    } else if (!previousPalette_) {
        previousPalette_ = static_cast<HPALETTE>(previous);
    }
    return true;
}

bool DCScope::Adopt(HBITMAP bitmap) {
    if (!bitmap) return false;
    // Recorded before selecting, so the scope deletes the bitmap at its end even when Select
    // fails.
    adopted_.push_back(bitmap);
    return Select(bitmap);
}

void DCScope::SetOrigin(LONG x, LONG y) {
    POINT previous;
    if (!SetViewportOrgEx(dc_, x, y, &previous)) return;
    // Later calls leave the saved origin alone, so the destructor restores the one from before the
    // scope.
    if (!originMoved_) previousOrigin_ = previous;
    originMoved_ = true;
}

}  // namespace gdi
