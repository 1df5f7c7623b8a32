// Frame bitmaps (8 bits per pixel, with a monochrome transparency mask) and the palettes
// of frames and of the whole image. A painter thread may build them, so everything
// here runs under the image's bitmap lock.
#include <algorithm>
#include <cstring>

#include "gif/unGifInternal.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The entry at 36r + 6g + b holds levels r, g and b in steps of 51: levels 1, 2, 3 land at index
// 51 with the colour 51, 102, 153. BuildDithered computes its pixel values by the same formula, so
// the two must change together.
gdi::HPALETTE CubePalette() {
    gdi::LOGPALETTE lp;
    lp.palNumEntries = 216;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                lp.palPalEntry[36 * r + 6 * g + b] = {gdi::BYTE(r * 51), gdi::BYTE(g * 51), gdi::BYTE(b * 51), 0};
    return gdi::CreatePalette(&lp);
}

// Rounds to the nearest of the six levels: 25 gives 0, 26 gives 1, 255 gives 5.
int CubeLevel(int v) { return (std::clamp(v, 0, 255) + 25) / 51; }

// One bit per pixel, the leftmost in the high bit, rows padded to 16 bits as CreateBitmap expects.
// A width of 17 takes 4 bytes a row, and x = 10 sets 0x20 in byte 1. Built with zero sizes it
// holds nothing, and Set must not be called.
struct MaskRows {
    MaskRows(int width, int height) : stride(((width + 15) >> 4) * 2), bits(std::size_t(stride) * height, 0) {}
    void Set(int x, int y) {
        bits[std::size_t(y) * stride + std::size_t(x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
        any = true;
    }
    // Must stay ahead of bits, whose initialiser uses it.
    int stride;
    std::vector<std::uint8_t> bits;
    bool any = false;
};

}  // namespace

// With PaintAutoDither set, the screen decides; without it, PaintDithered alone is enough.
bool TGIFImage::NeedsDither() const {
    if (!(PaintOptions & PaintDithered)) return false;
    if (PaintOptions & PaintAutoDither) return Options.lowColorScreen;
    return true;
}

// Without a global table this asks the first frame, and a frame without a local table asks back
// here. The lock is recursive and would let that go round forever, so paletteBusy_ turns the
// second entry into an exception.
gdi::HPALETTE TGIFImage::ImagePalette() {
    Lock lock(bitmapLock_);
    if (paletteBusy_) throw GIFException("No global or local color table defined");
    paletteBusy_ = true;
    // Clears the flag on every way out, exceptions included.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{paletteBusy_};
    if (CompositeBitmap && CompositeBitmap->GetPalette()) return CompositeBitmap->GetPalette();
    if (palette_) return palette_.get();
    if (NeedsDither()) {
        palette_.reset(CubePalette());
        return palette_.get();
    }
    if (Header.ColorMap.Count() == 0) return Images.Count() > 0 ? Images[0]->FramePalette() : nullptr;
    palette_.reset(Header.ColorMap.ToPalette());
    return palette_.get();
}

void TGIFImage::ReleaseImagePalette() {
    Lock lock(bitmapLock_);
    palette_.reset();
}

// Copies the entries, so the caller keeps its handle. A null or empty palette just drops the
// cached one, and ImagePalette derives it anew.
void TGIFImage::SetPalette(gdi::HPALETTE palette) {
    bool stale;
    {
        Lock lock(bitmapLock_);
        gdi::LOGPALETTE lp;
        lp.palNumEntries = palette ? gdi::WORD(gdi::GetPaletteEntries(palette, 0, 256, lp.palPalEntry)) : 0;
        palette_.reset(lp.palNumEntries ? gdi::CreatePalette(&lp) : nullptr);
        stale = CompositeBitmap && CompositeBitmap->GetPalette() != palette;
    }
    // Done after the lock is released, since a painter thread may be waiting for it.
    if (stale) {
        StopScreenPainter();
        ReleaseComposite();
    }
    PaletteModified = true;
    Changed();
}

// The local table wins over the global one. With neither, the result is the frame's own empty map,
// so callers must cope with a count of 0.
TGIFColorMap& TGIFSubImage::EffectiveColorMap() {
    if (ColorMap.Count() > 0) return ColorMap;
    if (image_->Header.ColorMap.Count() > 0) return image_->Header.ColorMap;
    return ColorMap;
}

gdi::HPALETTE TGIFSubImage::FramePalette() {
    Lock lock(image_->BitmapLock());
    if (bitmap_ && bitmap_->GetPalette()) return bitmap_->GetPalette();
    if (palette_) return palette_.get();
    if (image_->NeedsDither()) {
        palette_.reset(CubePalette());
        return palette_.get();
    }
    // Not stored in palette_: this handle belongs to the image or to its first frame.
    if (ColorMap.Count() == 0) return image_->ImagePalette();
    palette_.reset(ColorMap.ToPalette());
    return palette_.get();
}

void TGIFSubImage::ReleaseFramePalette() {
    Lock lock(image_->BitmapLock());
    palette_.reset();
}

void TGIFSubImage::ReleaseFrameBitmap() {
    Lock lock(image_->BitmapLock());
    bitmap_.reset();
}

// The mask is a by-product of building the bitmap, so a mask still wanted forces a rebuild. Both
// builders clear needMask_, which lets later calls answer at once.
bool TGIFSubImage::HasMask() {
    Lock lock(image_->BitmapLock());
    if (needMask_ && transparent_) {
        bitmap_.reset();
        FrameBitmap();
    }
    return mask_ != nullptr;
}

// Builds on first use and then returns the cached bitmap; an empty frame gives null. A failed
// build still sends psEnding, so progress listeners see the stage closed before the exception goes
// on.
TBitmap* TGIFSubImage::FrameBitmap() {
    Lock lock(image_->BitmapLock());
    if (bitmap_) return bitmap_.get();
    if (Empty()) return nullptr;
    image_->Progress(TProgressStage::psStarting, 0, false, "Rendering...");
    try {
        BuildBitmap();
    } catch (...) {
        image_->Progress(TProgressStage::psEnding, 0, false, "Rendering...");
        throw;
    }
    const bool redraw = image_->PaletteModified;
    image_->Progress(TProgressStage::psEnding, 100, redraw, "Rendering...");
    // Change notifications reach the user interface; never send them from a painter thread.
    if (redraw && IsMainThread()) image_->Changed();
    return bitmap_.get();
}

void TGIFSubImage::BuildBitmap() {
    // Has to come before the builders, which read Pixels() directly.
    EnsurePixels();
    const int w = Width(), h = Height();
    if (w <= 0 || h <= 0) throw GIFException("Invalid image dimensions");
    const bool dither = image_->NeedsDither();
    const gdi::HPALETTE palette = FramePalette();

    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // bottom-up
    info.bmiHeader.biBitCount = 8;
    info.bmiHeader.biClrUsed = 256;
    gdi::PALETTEENTRY entries[256];
    const gdi::UINT n = palette ? gdi::GetPaletteEntries(palette, 0, 256, entries) : 0;
    info.bmiHeader.biClrImportant = n;
    for (gdi::UINT i = 0; i < n; ++i) info.bmiColors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};

    void* raw = nullptr;
    gdi::UniqueBitmap dib(gdi::CreateDIBSection(gdi::SCREEN_DC, &info, gdi::DIB_RGB_COLORS, &raw));
    if (!dib || !raw) throw EOutOfResources("Failed to allocate memory for GIF DIB");
    const int rowBytes = int(gdi::DibRowBytes(w, 8));
    auto* bits = static_cast<std::uint8_t*>(raw);
    if (dither)
        BuildDithered(dib.get(), bits, rowBytes);
    else
        BuildPlain(dib.get(), bits, rowBytes);

    auto bitmap = std::make_unique<TBitmap>();
    // The DIB changes owner here; until then an exception in a builder frees it. bitmap_ is set
    // last, so a failed build is never cached.
    bitmap->SetHandle(dib.release());
    if (palette) bitmap->SetPalette(palette);
    bitmap_ = std::move(bitmap);
}

// Palette indices are copied unchanged. Frame rows run top-down and DIB rows bottom-up, so with h
// = 10 row 0 goes to row 9; the mask stays top-down.
void TGIFSubImage::BuildPlain(gdi::HBITMAP, std::uint8_t* bits, int rowBytes) {
    const int w = Width(), h = Height();
    const bool buildMask = transparent_ && needMask_ && gce_;
    const std::uint8_t key = gce_ ? std::uint8_t(gce_->TransparentColorIndex()) : 0;
    MaskRows mask(buildMask ? w : 0, buildMask ? h : 0);
    for (int y = 0; y < h; ++y) {
        if (y % 32 == 0) image_->Progress(TProgressStage::psRunning, int(y * 100LL / h), false, "Rendering...");
        const std::uint8_t* src = Pixels() + std::size_t(y) * w;
        std::memcpy(bits + std::size_t(h - 1 - y) * rowBytes, src, std::size_t(w));
        if (buildMask)
            for (int x = 0; x < w; ++x)
                if (src[x] == key) mask.Set(x, y);
    }
    needMask_ = false;
    // No mask is made when no pixel has the key index, even in a frame marked transparent.
    mask_.reset(mask.any ? gdi::CreateBitmap(w, h, 1, 1, mask.bits.data()) : nullptr);
}

// Serpentine Floyd-Steinberg onto the 6x6x6 colour cube. Transparent pixels take the
// cube entry nearest their own colour and neither give nor take diffused error.
void TGIFSubImage::BuildDithered(gdi::HBITMAP, std::uint8_t* bits, int rowBytes) {
    const int w = Width(), h = Height();
    const bool buildMask = transparent_ && needMask_ && gce_;
    // Apart from buildMask, because transparent pixels stay out of the diffusion even when no mask
    // is wanted.
    const bool keyed = transparent_ && gce_;
    const std::uint8_t key = gce_ ? std::uint8_t(gce_->TransparentColorIndex()) : 0;
    MaskRows mask(buildMask ? w : 0, buildMask ? h : 0);
    const TGIFColorMap& map = EffectiveColorMap();
    auto colorOf = [&map](int index) {
        if (map.Count() == 0) return TGIFColor{};
        // An index beyond the table takes entry 0 instead of reading past its end.
        return map[index < map.Count() ? index : 0];
    };
    // Errors of the current and the next row, three channels, one guard pixel each side.
    std::vector<int> cur(std::size_t(w + 2) * 3, 0), next(std::size_t(w + 2) * 3, 0);
    for (int y = 0; y < h; ++y) {
        if (y % 32 == 0) image_->Progress(TProgressStage::psRunning, int(y * 100LL / h), false, "Rendering...");
        const std::uint8_t* src = Pixels() + std::size_t(y) * w;
        std::uint8_t* dst = bits + std::size_t(h - 1 - y) * rowBytes;
        // After the swap this buffer still holds the errors of a row already used.
        std::fill(next.begin(), next.end(), 0);
        const bool forward = (y & 1) == 0;
        const int dir = forward ? 1 : -1;
        for (int i = 0; i < w; ++i) {
            const int x = forward ? i : w - 1 - i;
            const TGIFColor c = colorOf(src[x]);
            const int v[3] = {c.Red, c.Green, c.Blue};
            int* e = &cur[std::size_t(x + 1) * 3];
            if (keyed && src[x] == key) {
                if (buildMask) mask.Set(x, y);
                dst[x] = std::uint8_t(36 * CubeLevel(v[0]) + 6 * CubeLevel(v[1]) + CubeLevel(v[2]));
                continue;
            }
            int level[3];
            for (int k = 0; k < 3; ++k) {
                // Errors are kept in sixteenths and divided only here. A value of 100 with no
                // error takes level 2 (102), so err is -2 and the neighbours get -14, -6, -10 and
                // -2, together 16 times -2.
                const int want = std::clamp(v[k] + e[k] / 16, 0, 255);
                level[k] = CubeLevel(want);
                const int err = want - level[k] * 51;
                // dir mirrors the weights on right-to-left rows; at the edges the guard pixels
                // take the error, so no bounds test is needed.
                cur[std::size_t(x + 1 + dir) * 3 + k] += err * 7;
                next[std::size_t(x + 1 - dir) * 3 + k] += err * 3;
                next[std::size_t(x + 1) * 3 + k] += err * 5;
                next[std::size_t(x + 1 + dir) * 3 + k] += err * 1;
            }
            dst[x] = std::uint8_t(36 * level[0] + 6 * level[1] + level[2]);
        }
        cur.swap(next);
    }
    needMask_ = false;
    mask_.reset(mask.any ? gdi::CreateBitmap(w, h, 1, 1, mask.bits.data()) : nullptr);
}
