// Bitmap objects: pixel access, creation in the Windows flavours, copies and GetObject.
#include "platform/raster/RasterInternal.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace gdi {

using namespace detail;

namespace {

// Pixel value layout shared by PixelValue/SetPixelValue and the row engine.
DWORD ReadValue(const BYTE* row, int bpp, LONG x) {
    // Narrow pixels are packed from the high bits down: at 1 bpp, x = 10 reads byte 1 shifted
    // right by 5, and at 4 bpp an even x takes the high nibble. Nothing is range-checked here;
    // PixelValue bounds x and y first.
    switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
    case 8: return row[x];
    case 24: {
        const BYTE* p = row + 3 * std::ptrdiff_t(x);
        return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16);
    }
    // memcpy keeps this valid for rows that are not 4-byte aligned. The fourth byte is masked off,
    // so the result holds colour bits only.
    default: {
        DWORD v;
        std::memcpy(&v, row + 4 * std::ptrdiff_t(x), 4);
        return v & 0xFFFFFFu;
    }
    }
}

// Below 8 bits, pixels share a byte, so the old byte is read and merged to leave the neighbours as
// they were. Excess high bits of v are dropped in each format.
void WriteValue(BYTE* row, int bpp, LONG x, DWORD v) {
    switch (bpp) {
    case 1: {
        BYTE bit = BYTE(0x80u >> (x & 7));
        row[x >> 3] = (v & 1) ? BYTE(row[x >> 3] | bit) : BYTE(row[x >> 3] & ~bit);
        break;
    }
    case 4: {
        BYTE& b = row[x >> 1];
        b = (x & 1) ? BYTE((b & 0xF0) | (v & 15)) : BYTE((b & 0x0F) | ((v & 15) << 4));
        break;
    }
    case 8: row[x] = BYTE(v); break;
    case 24: {
        BYTE* p = row + 3 * std::ptrdiff_t(x);
        p[0] = BYTE(v);
        p[1] = BYTE(v >> 8);
        p[2] = BYTE(v >> 16);
        break;
    }
    // The fourth byte is stored as zero, whatever it held before. The row engine differs here: its
    // copies between 32-bit planes carry that byte along.
    default: {
        DWORD w = v & 0xFFFFFFu;
        std::memcpy(row + 4 * std::ptrdiff_t(x), &w, 4);
        break;
    }
    }
}

bool SameQuad(const RGBQUAD& a, BYTE r, BYTE g, BYTE b) { return a.rgbRed == r && a.rgbGreen == g && a.rgbBlue == b; }

// Format of the bitmaps "compatible" with a context: the screen is 32-bit; a memory
// context lends the format of its selected bitmap (monochrome for a fresh one).
bool CompatibleFormat(HDC dc, int& bpp, std::vector<RGBQUAD>& colors) {
    // The screen is tested before Usable and before any member of dc is read, because its format
    // is fixed here and needs no selected bitmap.
    if (dc == SCREEN_DC) {
        bpp = 32;
        colors.clear();
        return true;
    }
    if (!Usable(dc)) return false;
    bpp = dc->bitmap->bitCount;
    colors = dc->bitmap->colors;
    return true;
}

// A bitmap object with `src`'s size, row layout and colour table, and no pixels yet.
Bitmap* NewBitmapShapedLike(const Bitmap& src) {
    // The source's isDIB is not carried over, and the object is not registered. The caller
    // attaches a store and then calls RegisterObject, or deletes the object if it cannot.
    auto* bmp = new Bitmap;
    bmp->width = src.width;
    bmp->height = src.height;
    bmp->topDown = src.topDown;
    bmp->bitCount = src.bitCount;
    bmp->rowBytes = src.rowBytes;
    bmp->colors = src.colors;
    return bmp;
}

}  // namespace

// ---- Bitmap members ----

const BYTE* Bitmap::RowTop(LONG y) const {
    // y counts from the visual top. In a bottom-up bitmap of height 3, row 0 lies at index 2 of
    // the memory. The store must exist and y must be in range.
    const BYTE* base = store->data();
    return base + std::ptrdiff_t(topDown ? y : height - 1 - y) * rowBytes;
}

// Copy-on-write happens here, so every write to shared pixels has to go through this method or
// MutableRowTop. Pointers taken earlier may afterwards address the old store.
BYTE* Bitmap::MutableBits() {
    if (!store) return nullptr;
    // A section never detaches: the pointer given out by CreateDIBSection, and bitmaps made by
    // ShareDIBSection, must keep seeing the same memory.
    if (!isDIB && store.use_count() > 1) {
        auto copy = PixelStore::Allocate(store->size(), false);
        // Throwing leaves the shared store attached and unmodified, so a failed detach cannot
        // write into another bitmap's pixels.
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy->data(), store->data(), store->size());
        store = std::move(copy);
    }
    return store->data();
}

BYTE* Bitmap::MutableRowTop(LONG y) {
    BYTE* base = MutableBits();
    return base + std::ptrdiff_t(topDown ? y : height - 1 - y) * rowBytes;
}

DWORD Bitmap::PixelValue(LONG x, LONG y) const {
    // Outside the bitmap the value is 0. PixelColor turns that into the colour of table entry 0
    // for indexed formats and into black for direct ones.
    if (x < 0 || y < 0 || x >= width || y >= height || !store) return 0;
    return ReadValue(RowTop(y), bitCount, x);
}

void Bitmap::SetPixelValue(LONG x, LONG y, DWORD v) {
    if (x < 0 || y < 0 || x >= width || y >= height || !store) return;
    WriteValue(MutableRowTop(y), bitCount, x, v);
}

COLORREF Bitmap::PixelColor(LONG x, LONG y) const {
    DWORD v = PixelValue(x, y);
    if (bitCount > 8) return UnpackRgb(v);
    if (v >= colors.size()) return RGB(0, 0, 0);
    const RGBQUAD& q = colors[v];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

DWORD Bitmap::NearestValue(COLORREF c) const {
    if (bitCount > 8) return PackRgb(c);
    // An empty table makes NearestIndex return -1, which becomes value 0 here.
    int i = NearestIndex(colors.data(), int(colors.size()), c);
    return i < 0 ? 0 : DWORD(i);
}

// The order matters: black must be entry 0 and white entry 1. A white-then-black table does not
// count.
bool Bitmap::IsMonoTable() const {
    return colors.size() == 2 && SameQuad(colors[0], 0, 0, 0) && SameQuad(colors[1], 255, 255, 255);
}

namespace detail {

bool ValidBitCount(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32; }

// Picks the smallest squared RGB distance. The strict comparison keeps the first of several
// equally near entries, and an empty table gives -1. The largest distance, 3 * 255 * 255 = 195075,
// fits easily in a long.
int NearestIndex(const RGBQUAD* table, int count, COLORREF c) {
    int best = -1;
    long bestDist = std::numeric_limits<long>::max();
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    for (int i = 0; i < count; ++i) {
        long dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
        long d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

std::vector<RGBQUAD> DefaultColorTable(int bpp) {
    std::vector<RGBQUAD> t;
    if (bpp == 1) {
        t = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    } else if (bpp == 4) {
        // The VGA colours in the order of the system palette.
        static const BYTE vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                        {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                        {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                        {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        // The rows above are written red, green, blue while RGBQUAD starts with blue, hence the
        // reversed indices. For 24 and 32 bits the function returns an empty table.
        for (auto& c : vga) t.push_back(RGBQUAD{c[2], c[1], c[0], 0});
    } else if (bpp == 8) {
        for (const auto& e : HalftoneEntries()) t.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
    }
    return t;
}

// Sizes arrive as 64-bit values so that a negated height or a large row size can be tested before
// it is narrowed to LONG.
HBITMAP NewBitmap(i64 width, i64 height, int bpp, bool topDown, bool isDIB, std::vector<RGBQUAD> colors) {
    if (width <= 0 || height <= 0 || !ValidBitCount(bpp)) return nullptr;
    if (width > std::numeric_limits<LONG>::max() || height > std::numeric_limits<LONG>::max()) return nullptr;
    const i64 rowBytes = DibRowBytes(width, bpp);
    // Testing the row size on its own first bounds the product formed in the second test.
    if (rowBytes > kMaxPlaneBytes || rowBytes * height > kMaxPlaneBytes) return nullptr;
    auto store = PixelStore::Allocate(std::size_t(rowBytes * height), true);
    if (!store) return nullptr;
    auto* bmp = new Bitmap;
    bmp->width = LONG(width);
    bmp->height = LONG(height);
    bmp->topDown = topDown;
    bmp->bitCount = WORD(bpp);
    bmp->rowBytes = LONG(rowBytes);
    bmp->isDIB = isDIB;
    // The resize both pads and cuts: at 1 bpp a table of five entries shrinks to two, and at 8 bpp
    // a short one grows to 256 with black. Direct formats ignore the table passed in.
    if (bpp <= 8) {
        // Always a full table, so that no pixel value indexes past it.
        colors.resize(std::size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
        bmp->colors = std::move(colors);
    }
    bmp->store = std::move(store);
    RegisterObject(bmp);
    return bmp;
}

// The view borrows pixels and colour table, so it holds only while the bitmap lives and neither is
// replaced. A bitmap without a store yields a null top and zero size, which RunBlit and FillValue
// reject.
PixelView ViewOf(const Bitmap& bmp) {
    PixelView v;
    BYTE* base = bmp.store ? const_cast<BYTE*>(bmp.store->data()) : nullptr;
    v.width = base ? bmp.width : 0;
    v.height = base ? bmp.height : 0;
    v.bpp = bmp.bitCount;
    // Bottom-up bitmaps get a negative stride: with 3 rows of 8 bytes, top is base + 16 and stride
    // is -8, so stepping by stride always moves down the picture.
    v.stride = bmp.topDown ? bmp.rowBytes : -std::ptrdiff_t(bmp.rowBytes);
    v.top = base ? (bmp.topDown ? base : base + std::ptrdiff_t(bmp.height - 1) * bmp.rowBytes) : nullptr;
    v.colors = bmp.colors.data();
    v.colorCount = int(bmp.colors.size());
    v.mono = bmp.IsMonochrome();
    return v;
}

PixelView MutableViewOf(Bitmap& bmp) {
    // The detach must come before the addresses are taken; otherwise the view would write into
    // pixels still shared with a copy.
    bmp.MutableBits();
    return ViewOf(bmp);
}

DWORD PixelView::ValueFor(COLORREF c) const {
    if (bpp > 8) return PackRgb(c);
    int i = NearestIndex(colors, colorCount, c);
    return i < 0 ? 0 : DWORD(i);
}

}  // namespace detail

// ---- creation ----

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset) {
    (void)offset;
    // Cleared before any check, so each failure path leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    if (!info || section) return nullptr;  // file-mapping sections are not supported
    if (dc != SCREEN_DC && !Usable(dc)) return nullptr;
    const auto& h = info->bmiHeader;
    if (h.biCompression != BI_RGB || h.biPlanes != 1 || !ValidBitCount(h.biBitCount)) return nullptr;
    // A negative height means top-down rows. The smallest LONG is refused because its magnitude
    // does not fit in a LONG.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return nullptr;
    std::vector<RGBQUAD> table;
    PixelView ignored;
    const Palette* pal = dc ? dc->palette : nullptr;
    // Called for the colour table alone; no pixels are passed and the view it fills is dropped.
    if (!DibView(info, nullptr, usage, pal ? pal : DefaultPalette(), 0, table, ignored)) return nullptr;
    HBITMAP bmp = NewBitmap(h.biWidth, h.biHeight < 0 ? -i64(h.biHeight) : h.biHeight, h.biBitCount,
                            h.biHeight < 0, true, std::move(table));
    // This pointer stays good for the bitmap's writes because isDIB keeps MutableBits from
    // swapping the store.
    if (bmp && bits) *bits = bmp->store->data();
    return bmp;
}

HBITMAP CreateBitmap(LONG width, LONG height, UINT planes, UINT bitCount, const void* bits) {
    if (width < 0 || height < 0 || planes != 1) return nullptr;
    // An empty size yields the stock bitmap, not a failure, and is decided before the bit count is
    // looked at.
    if (width == 0 || height == 0) return StockBitmap();
    if (!ValidBitCount(int(bitCount))) return nullptr;
    HBITMAP bmp = NewBitmap(width, height, int(bitCount), false, false, DefaultColorTable(int(bitCount)));
    if (bmp && bits) {
        // Device-dependent bits: top-down rows padded to 16 bits.
        const i64 srcStride = (i64(width) * bitCount + 15) / 16 * 2;
        // Only bytes that hold pixels are copied: 3 pixels at 24 bpp have a source stride of 10
        // but copy 9, so the padding of the last source row is never read.
        const i64 copy = (i64(width) * bitCount + 7) / 8;
        const auto* src = static_cast<const BYTE*>(bits);
        for (LONG y = 0; y < height; ++y)
            std::memcpy(bmp->MutableRowTop(y), src + y * srcStride, std::size_t(copy));
    }
    return bmp;
}

HBITMAP CreateCompatibleBitmap(HDC dc, LONG width, LONG height) {
    if (width < 0 || height < 0) return nullptr;
    int bpp;
    std::vector<RGBQUAD> colors;
    // The context is checked before the empty size, so an unusable one gives null even for a 0 by
    // 0 request.
    if (!CompatibleFormat(dc, bpp, colors)) return nullptr;
    if (width == 0 || height == 0) return StockBitmap();
    return NewBitmap(width, height, bpp, false, false, std::move(colors));
}

// The header supplies only the size; the depth and colours come from dc. The sign of its height is
// dropped, since the new bitmap is stored bottom-up either way.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    if (!header) return nullptr;
    int bpp;
    std::vector<RGBQUAD> colors;
    if (!CompatibleFormat(dc, bpp, colors)) return nullptr;
    const i64 w = header->biWidth;
    const i64 h = header->biHeight < 0 ? -i64(header->biHeight) : i64(header->biHeight);
    if (w == 0 || h == 0) return StockBitmap();
    HBITMAP bmp = NewBitmap(w, h, bpp, false, false, std::move(colors));
    if (bmp && (init & CBM_INIT) && bits && info) {
        // The line count comes from info, whose height may differ from the header's. The bitmap is
        // returned whatever SetDIBits reports.
        const LONG ih = info->bmiHeader.biHeight;
        const UINT lines = UINT(ih < 0 ? -i64(ih) : i64(ih));
        SetDIBits(dc, bmp, 0, lines, bits, info, usage);
    }
    return bmp;
}

HBITMAP CopyBitmap(HBITMAP src) {
    if (!src || !src->store) return nullptr;
    auto* bmp = NewBitmapShapedLike(*src);
    if (src->isDIB) {
        // The owner of a section writes through its own pointer, unseen: share nothing.
        auto store = PixelStore::Allocate(src->store->size(), false);
        if (!store) {
            delete bmp;
            return nullptr;
        }
        std::memcpy(store->data(), src->store->data(), src->store->size());
        bmp->store = std::move(store);
    } else {
        // Ordinary bitmaps share the store until one side writes; MutableBits then gives the
        // writer its own copy.
        bmp->store = src->store;
    }
    RegisterObject(bmp);
    return bmp;
}

HBITMAP ShareDIBSection(HBITMAP src) {
    // Liveness is tested before kind is read, so a stale handle is not dereferenced. Both bitmaps
    // then write the same pixels, each seeing the other's changes.
    if (!src || !IsLiveObject(src) || src->kind != GdiObject::Kind::Bitmap || !src->isDIB || !src->store)
        return nullptr;
    auto* bmp = NewBitmapShapedLike(*src);
    bmp->isDIB = true;
    bmp->store = src->store;
    RegisterObject(bmp);
    return bmp;
}

// topRow is the first row in memory and the others follow at rowBytes, which may exceed width * 4
// when the caller's rows are padded.
HBITMAP CreateBitmapOver(LONG width, LONG height, void* topRow, LONG rowBytes) {
    if (width <= 0 || height <= 0 || !topRow || rowBytes < width * 4) return nullptr;
    auto store = PixelStore::Borrow(static_cast<BYTE*>(topRow), std::size_t(rowBytes) * std::size_t(height));
    if (!store) return nullptr;
    auto* bmp = new Bitmap;
    bmp->width = width;
    bmp->height = height;
    bmp->topDown = true;
    bmp->bitCount = 32;
    bmp->rowBytes = rowBytes;
    bmp->isDIB = true;  // written in place, never detached
    bmp->store = std::move(store);
    RegisterObject(bmp);
    return bmp;
}

// GetObject also changes its answer after this: it reports a null bmBits and 16-bit row padding.
void SealDIBSection(HBITMAP bmp) {
    // From now on an ordinary bitmap: writes detach shared memory, copies share it.
    if (bmp) bmp->isDIB = false;
}

int GetObject(HGDIOBJ obj, int size, void* out) {
    if (!obj || !IsLiveObject(obj)) return 0;
    if (obj->kind == GdiObject::Kind::Palette) {
        // A null out asks for the size needed, here and for bitmaps below.
        if (!out) return int(sizeof(WORD));
        if (size < int(sizeof(WORD))) return 0;
        WORD n = WORD(std::min<std::size_t>(static_cast<Palette*>(obj)->entries.size(), 0xFFFF));
        std::memcpy(out, &n, sizeof n);
        return int(sizeof n);
    }
    // Whatever is not a palette is taken for a bitmap, so a new object kind needs its own branch
    // before this cast.
    auto* bmp = static_cast<Bitmap*>(obj);
    if (!out) return int(sizeof(BITMAP));
    if (size <= 0) return 0;
    BITMAP bm;
    bm.bmType = 0;
    bm.bmWidth = bmp->width;
    bm.bmHeight = bmp->height;
    // Sections report their real rows; device bitmaps the 16-bit padding of their bits.
    bm.bmWidthBytes = bmp->isDIB ? bmp->rowBytes : LONG((i64(bmp->width) * bmp->bitCount + 15) / 16 * 2);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = bmp->bitCount;
    bm.bmBits = bmp->isDIB && bmp->store ? bmp->store->data() : nullptr;
    // A short buffer receives the leading part of the structure, and the return value is the
    // number of bytes written.
    int n = std::min(size, int(sizeof bm));
    std::memcpy(out, &bm, std::size_t(n));
    return n;
}

}  // namespace gdi
