#pragma once
// Small helpers for the raster tests: a memory context holding a bitmap, DIB headers, and
// pixel rows read back as colours.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/raster/raster.h"

namespace rastertest {

using namespace gdi;

// A BITMAPINFO for `bpp` with the given colour table (the rest of the 256 entries zero).
inline BITMAPINFO Info(LONG w, LONG h, WORD bpp, std::initializer_list<RGBQUAD> colors = {}) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = bpp;
    int i = 0;
    for (const RGBQUAD& q : colors) bi.bmiColors[i++] = q;
    bi.bmiHeader.biClrUsed = DWORD(i);
    return bi;
}

constexpr RGBQUAD Quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

// A memory context with its own bitmap selected; the context goes first on destruction so
// the bitmap is free to be deleted.
struct Surface {
    UniqueBitmap bmp;
    UniqueDC dc;
    void* bits = nullptr;

    static Surface Of(HBITMAP b) {
        Surface s;
        s.bmp.reset(b);
        s.dc.reset(CreateCompatibleDC(SCREEN_DC));
        SelectObject(s.dc.get(), b);
        return s;
    }
    // A DIB section; colours for <= 8 bpp.
    static Surface Dib(LONG w, LONG h, WORD bpp, std::initializer_list<RGBQUAD> colors = {}) {
        BITMAPINFO bi = Info(w, h, bpp, colors);
        void* bits = nullptr;
        Surface s = Of(CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bits));
        s.bits = bits;
        return s;
    }
    static Surface Screen32(LONG w, LONG h) { return Of(CreateCompatibleBitmap(SCREEN_DC, w, h)); }
    static Surface Mono(LONG w, LONG h) { return Of(CreateBitmap(w, h, 1, 1, nullptr)); }

    HDC operator*() const { return dc.get(); }
    Bitmap& B() const { return *bmp; }

    void Fill(COLORREF c) const {
        RECT r{0, 0, bmp->width, bmp->height};
        FillRect(dc.get(), &r, c);
    }
    // Raw pixel values of row y.
    std::vector<DWORD> Values(LONG y) const {
        std::vector<DWORD> v;
        for (LONG x = 0; x < bmp->width; ++x) v.push_back(bmp->PixelValue(x, y));
        return v;
    }
    std::vector<COLORREF> Colors(LONG y) const {
        std::vector<COLORREF> v;
        for (LONG x = 0; x < bmp->width; ++x) v.push_back(bmp->PixelColor(x, y));
        return v;
    }
    void SetValues(LONG y, std::initializer_list<DWORD> vals) const {
        LONG x = 0;
        for (DWORD v : vals) bmp->SetPixelValue(x++, y, v);
    }
};

}  // namespace rastertest
