#pragma once
// A small, pure C++ raster layer with the names and semantics of the Windows GDI calls
// the picture readers were written against: device-independent bitmaps (1/4/8/24/32 bpp,
// bottom-up or top-down, colour table), device-dependent ("compatible") bitmaps, which are
// 32-bit xRGB on our true-colour screen, monochrome bitmaps, logical palettes, memory
// device contexts with selected objects, and the blits. No display is involved.
//
// Pixel values and raster ops: a blit converts each source pixel to the destination's
// format first, then combines source and destination pixel values bitwise. Colour to
// monochrome: a source pixel equal to the source context's background colour becomes 1
// (white), every other pixel 0. Monochrome to colour: 0 bits take the destination context's
// text colour, 1 bits its background colour. Colour to an indexed bitmap: the nearest
// colour-table entry. Stretching is nearest-neighbour in every stretch mode: destination
// pixel x samples source pixel trunc(x * srcW / dstW) (mirrored when the signs differ).
// Everything is clipped to the destination bitmap and to the source bitmap.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace gdi {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = int;
using COLORREF = std::uint32_t;  // 0x00BBGGRR, red in the low byte

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};
// Bytes in one row of a device-independent bitmap: each row is padded to whole 32-bit words.
constexpr std::int64_t DibRowBytes(std::int64_t width, int bpp) { return (width * bpp + 31) / 32 * 4; }

struct BITMAPINFOHEADER {
    DWORD biSize = 40;
    LONG biWidth = 0;
    LONG biHeight = 0;  // > 0 bottom-up, < 0 top-down
    WORD biPlanes = 1;
    WORD biBitCount = 0;
    DWORD biCompression = 0;  // BI_RGB only
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;  // 0: 2^bitcount entries for <= 8 bpp
    DWORD biClrImportant = 0;
};
// Header followed by a colour table; callers may pass a larger structure whose table
// holds up to 256 entries (the readers do), so the table is declared with 256.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};
struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 1;
    WORD bmBitsPixel = 0;
    void* bmBits = nullptr;
};
struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    LONG x = 0, y = 0;
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD CBM_INIT = 4;

// Raster operations (ternary codes as Windows numbers them).
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;   // dst | src
constexpr DWORD SRCAND = 0x008800C6;     // dst & src
constexpr DWORD SRCINVERT = 0x00660046;  // dst ^ src
constexpr DWORD NOTSRCCOPY = 0x00330008; // ~src
constexpr DWORD SRCERASE = 0x00440328;   // src & ~dst
constexpr DWORD DSTINVERT = 0x00550009;  // ~dst
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// MaskBlt's combined code: foreground rop for mask bit 1, background rop for mask bit 0.
constexpr DWORD MAKEROP4(DWORD fore, DWORD back) { return ((back << 8) & 0xFF000000u) | fore; }

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;

// GetDeviceCaps indices that callers use.
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int RC_PALETTE = 0x0100;

// Objects. Handles are plain pointers to the objects below; nullptr is "no handle".
struct GdiObject;
struct Bitmap;
struct Palette;
struct DeviceContext;
using HGDIOBJ = GdiObject*;
using HBITMAP = Bitmap*;
using HPALETTE = Palette*;
using HDC = DeviceContext*;
constexpr HDC SCREEN_DC = nullptr;  // "compatible with the screen"

struct GdiObject {
    enum class Kind { Bitmap, Palette };
    explicit GdiObject(Kind k) : kind(k) {}
    virtual ~GdiObject() = default;
    const Kind kind;
    int selectedIn = 0;  // number of device contexts holding it
};

// Pixel memory, shared between bitmaps until one of them writes (copy-on-write).
// Large planes are 2 MiB-aligned and advised as huge pages.
class PixelStore {
public:
    // nullptr when the memory cannot be had.
    static std::shared_ptr<PixelStore> Allocate(std::size_t bytes, bool zero = true);
    // Memory the caller owns and keeps alive; never freed here.
    static std::shared_ptr<PixelStore> Borrow(BYTE* data, std::size_t bytes);
    ~PixelStore();
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    BYTE* data() { return data_; }
    const BYTE* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    PixelStore() = default;
    BYTE* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    bool borrowed_ = false;
};

struct Bitmap : GdiObject {
    Bitmap() : GdiObject(Kind::Bitmap) {}
    LONG width = 0;
    LONG height = 0;          // always positive
    bool topDown = false;     // row 0 in memory is the top row
    WORD bitCount = 32;       // 1, 4, 8, 24 or 32
    LONG rowBytes = 0;        // DWORD-aligned
    bool isDIB = false;       // a DIB section (fixed memory, caller may hold the pointer)
    std::vector<RGBQUAD> colors;  // colour table for <= 8 bpp (monochrome: black, white)
    std::shared_ptr<PixelStore> store;

    // Row y counted from the top of the picture. Writable access detaches shared memory
    // first (not for DIB sections, whose memory the caller owns a pointer to).
    const BYTE* RowTop(LONG y) const;
    BYTE* MutableRowTop(LONG y);
    BYTE* MutableBits();
    COLORREF PixelColor(LONG x, LONG y) const;  // as RGB, through the colour table
    DWORD PixelValue(LONG x, LONG y) const;     // raw: index, or 0x00RRGGBB for 24/32
    void SetPixelValue(LONG x, LONG y, DWORD v);
    DWORD NearestValue(COLORREF c) const;       // colour to this bitmap's pixel value
    bool IsMonochrome() const { return bitCount == 1 && colors.size() == 2 && IsMonoTable(); }
    bool IsMonoTable() const;
};

struct Palette : GdiObject {
    Palette() : GdiObject(Kind::Palette) {}
    std::vector<PALETTEENTRY> entries;
};

struct DeviceContext {
    HBITMAP bitmap = nullptr;   // never null for a memory DC (starts with a 1x1 mono bitmap)
    HBITMAP stockBitmap = nullptr;
    HPALETTE palette = nullptr;
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int stretchMode = BLACKONWHITE;
    POINT origin;               // added to every destination coordinate drawn in this DC
    std::function<void()> onWrite;  // called after a blit writes into this DC
    bool valid = true;
};

// Bitmaps.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section = nullptr,
                         DWORD offset = 0);
HBITMAP CreateBitmap(LONG width, LONG height, UINT planes, UINT bitCount, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, LONG width, LONG height);
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage);
int GetObject(HGDIOBJ obj, int size, void* out);  // BITMAP for bitmaps, WORD count for palettes
int GetDIBits(HDC dc, HBITMAP bmp, UINT startScan, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bmp, UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);
// A new bitmap sharing the pixels of `src` until either is written.
HBITMAP CopyBitmap(HBITMAP src);
// A second DIB section over the pixel memory of the section `src`, for an image its owner
// has finished writing: both show the same pixels, nothing is copied. Null for anything
// but a live section.
HBITMAP ShareDIBSection(HBITMAP src);
// The owner of a DIB section will no longer write through its pointer (a decoder that has
// finished): from now on copies share its memory until one of them writes.
void SealDIBSection(HBITMAP bmp);
// A 32-bit top-down section over memory the caller owns and keeps alive while the bitmap
// exists (a toolkit's window buffer), rows `rowBytes` apart: drawing lands there directly.
HBITMAP CreateBitmapOver(LONG width, LONG height, void* topRow, LONG rowBytes);

// Palettes.
struct LOGPALETTE {
    WORD palVersion = 0x300;
    WORD palNumEntries = 0;
    PALETTEENTRY palPalEntry[256];
};
HPALETTE CreatePalette(const LOGPALETTE* lp);
HPALETTE CreateHalftonePalette(HDC dc);  // 256 entries: the 20 system colours and a colour cube
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* out);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* in);
BOOL ResizePalette(HPALETTE pal, UINT count);
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c);
HPALETTE SelectPalette(HDC dc, HPALETTE pal, BOOL forceBackground);
UINT RealizePalette(HDC dc);  // bookkeeping on a true-colour screen: returns 0

// Device contexts.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);  // returns the previously selected object of that kind
BOOL DeleteObject(HGDIOBJ obj);             // fails (returns 0) while the object is selected
HGDIOBJ GetCurrentObject(HDC dc, GdiObject::Kind kind);
COLORREF SetBkColor(HDC dc, COLORREF c);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF c);
COLORREF GetTextColor(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
int GetDeviceCaps(HDC dc, int index);
bool IsDC(HDC dc);  // false once the DC has been deleted (for callers that remember one)
COLORREF GetPixel(HDC dc, LONG x, LONG y);
COLORREF SetPixel(HDC dc, LONG x, LONG y, COLORREF c);
BOOL FillRect(HDC dc, const RECT* r, COLORREF c);  // solid fill (no brush objects)
BOOL PatBlt(HDC dc, LONG x, LONG y, LONG w, LONG h, DWORD rop);  // BLACKNESS, WHITENESS, DSTINVERT
BOOL GdiFlush();
// The origin is added to every destination coordinate drawn in the context.
BOOL SetViewportOrgEx(HDC dc, LONG x, LONG y, POINT* previous);
BOOL GetViewportOrgEx(HDC dc, POINT* origin);
// What GetClipBox found.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
// The rectangle, in the coordinates callers draw with, that drawing into `dc` can reach:
// its bitmap, moved by the origin.
int GetClipBox(HDC dc, RECT* rect);
// The part of the w x h rectangle at (left, top) that drawing into `dc` can reach, in the
// rectangle's own coordinates (all of it when the context cannot tell); false when none.
bool ReachablePart(HDC dc, LONG left, LONG top, LONG w, LONG h, RECT* part);

// Blits. A negative extent at x covers x + w .. x - 1 (the ordered rectangle) and mirrors
// the picture when the source's sign differs.
BOOL BitBlt(HDC dst, LONG x, LONG y, LONG w, LONG h, HDC src, LONG sx, LONG sy, DWORD rop);
BOOL StretchBlt(HDC dst, LONG x, LONG y, LONG w, LONG h, HDC src, LONG sx, LONG sy, LONG sw, LONG sh, DWORD rop);
// ySrc counts from the bottom of a bottom-up DIB, as Windows does.
int StretchDIBits(HDC dst, LONG x, LONG y, LONG w, LONG h, LONG sx, LONG sy, LONG sw, LONG sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop);
// Mask bit 1 applies the foreground rop (low word of `rop`), 0 the background rop
// (high byte of `rop`, as MAKEROP4 builds it). A null mask is a plain BitBlt.
BOOL MaskBlt(HDC dst, LONG x, LONG y, LONG w, LONG h, HDC src, LONG sx, LONG sy, HBITMAP mask, LONG mx, LONG my,
             DWORD rop);

// The screen as the raster layer sees it (tests set it to simulate a low-colour screen).
struct ScreenInfo {
    int bitsPerPixel = 32;
    int width = 1920;
    int height = 1080;
};
ScreenInfo& Screen();

// RAII owners for callers written in C++ style.
struct DCDeleter {
    void operator()(DeviceContext* dc) const { DeleteDC(dc); }
};
struct ObjDeleter {
    void operator()(GdiObject* o) const { DeleteObject(o); }
};
using UniqueDC = std::unique_ptr<DeviceContext, DCDeleter>;
using UniqueBitmap = std::unique_ptr<Bitmap, ObjDeleter>;
using UniquePalette = std::unique_ptr<Palette, ObjDeleter>;

// One scope for "select into a context, then restore": a context (a new memory context,
// or one lent by the caller) with bitmaps and palettes selected and its origin moved for
// the scope's life. At the end the first previous bitmap, palette and origin come back,
// adopted bitmaps are deleted and a context the scope made is deleted.
class DCScope {
public:
    // A new memory context compatible with `compatibleWith`; false when none could be had.
    explicit DCScope(HDC compatibleWith);
    // The caller's context, restored at the end but not deleted.
    static DCScope Lent(HDC dc) { return DCScope(dc, false); }
    ~DCScope();
    DCScope(const DCScope&) = delete;
    DCScope& operator=(const DCScope&) = delete;

    HDC Handle() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }
    // Selects a bitmap or a palette; false when it cannot be (a bitmap held by another
    // context, a handle that is gone, no context).
    bool Select(HGDIOBJ object);
    // Selects a bitmap the scope then owns: it is deleted at the end, selected or not.
    bool Adopt(HBITMAP bitmap);
    void SetOrigin(LONG x, LONG y);

private:
    DCScope(HDC dc, bool owned) : dc_(dc), ownsDC_(owned) {}
    HDC dc_;
    bool ownsDC_;
    HGDIOBJ previousBitmap_ = nullptr;
    HPALETTE previousPalette_ = nullptr;
    bool originMoved_ = false;
    POINT previousOrigin_;
    std::vector<HBITMAP> adopted_;
};

}  // namespace gdi
