// Logical palettes. On our true-colour screen selecting and realizing them is bookkeeping;
// their entries matter as colour tables of indexed bitmaps.
#include "platform/raster/RasterInternal.h"

#include <algorithm>
#include <limits>

namespace gdi {

using namespace detail;

namespace {

constexpr UINT kMaxPaletteEntries = 4096;

std::vector<PALETTEENTRY> BuildHalftone() {
    // 256 entries:
    //   0..9     the first ten static system colours,
    //   10..225  a 6x6x6 colour cube, entry 10 + 36r + 6g + b = (51r, 51g, 51b),
    //   226..245 twenty greys 255k/21 (rounded, k = 1..20) filling in between the cube's greys,
    //   246..255 the last ten static system colours.
    // The static colours keep the indices every palette device gives them (0 black, 255 white).
    static const BYTE head[10][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                                     {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
    static const BYTE tail[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
    std::vector<PALETTEENTRY> e;
    e.reserve(256);
    for (auto& c : head) e.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) e.push_back(PALETTEENTRY{BYTE(51 * r), BYTE(51 * g), BYTE(51 * b), 0});
    for (int k = 1; k <= 20; ++k) {
        BYTE v = BYTE((255 * k + 10) / 21);
        e.push_back(PALETTEENTRY{v, v, v, 0});
    }
    for (auto& c : tail) e.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    return e;
}

bool LivePalette(HPALETTE pal) { return pal && pal->kind == GdiObject::Kind::Palette && IsLiveObject(pal); }

}  // namespace

namespace detail {
const std::vector<PALETTEENTRY>& HalftoneEntries() {
    static const std::vector<PALETTEENTRY> entries = BuildHalftone();
    return entries;
}
}  // namespace detail

HPALETTE CreatePalette(const LOGPALETTE* lp) {
    if (!lp || lp->palNumEntries == 0 || lp->palNumEntries > 256) return nullptr;
    auto* pal = new Palette;
    pal->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    RegisterObject(pal);
    return pal;
}

HPALETTE CreateHalftonePalette(HDC dc) {
    (void)dc;  // the same palette for every context
    auto* pal = new Palette;
    pal->entries = HalftoneEntries();
    RegisterObject(pal);
    return pal;
}

UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* out) {
    if (!pal) return 0;
    const std::size_t size = pal->entries.size();
    if (!out) return UINT(size);
    if (start >= size) return 0;
    const UINT n = UINT(std::min<std::size_t>(count, size - start));
    std::copy_n(pal->entries.begin() + start, n, out);
    return n;
}

UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* in) {
    if (!pal || !in || pal == DefaultPalette() || start >= pal->entries.size()) return 0;
    const UINT n = UINT(std::min<std::size_t>(count, pal->entries.size() - start));
    std::copy_n(in, n, pal->entries.begin() + start);
    return n;
}

BOOL ResizePalette(HPALETTE pal, UINT count) {
    if (!pal || count == 0 || count > kMaxPaletteEntries || pal == DefaultPalette()) return 0;
    pal->entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
    return 1;
}

UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c) {
    if (!pal || pal->entries.empty()) return CLR_INVALID;
    UINT best = 0;
    long bestDist = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < pal->entries.size(); ++i) {
        const auto& e = pal->entries[i];
        long dr = e.peRed - GetRValue(c), dg = e.peGreen - GetGValue(c), db = e.peBlue - GetBValue(c);
        long d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = UINT(i);
        }
    }
    return best;
}

HPALETTE SelectPalette(HDC dc, HPALETTE pal, BOOL forceBackground) {
    (void)forceBackground;
    if (!dc || !dc->valid || !LivePalette(pal)) return nullptr;
    HPALETTE old = dc->palette ? dc->palette : DefaultPalette();
    if (old == pal) return old;
    if (!IsStock(old)) --old->selectedIn;
    if (!IsStock(pal)) ++pal->selectedIn;
    dc->palette = pal;
    return old;
}

UINT RealizePalette(HDC dc) {
    (void)dc;
    return 0;
}

}  // namespace gdi
