#pragma once
// What the fuzz targets do with a graphic that loaded: draw it into a small 32-bit bitmap,
// where blending costs time per destination pixel. A failure of the reader's own kinds
// while drawing is expected; anything else is a finding.
#include "platform/graphics/Graphics.h"

inline constexpr int kFuzzSide = 64;

inline void DrawInto(TGraphic& graphic, const TRect& rect) {
    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biWidth = kFuzzSide;
    bi.bmiHeader.biHeight = -kFuzzSide;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    gdi::UniqueDC dc(gdi::CreateCompatibleDC(gdi::SCREEN_DC));
    gdi::UniqueBitmap target(gdi::CreateDIBSection(dc.get(), &bi, gdi::DIB_RGB_COLORS, &bits));
    gdi::HGDIOBJ old = gdi::SelectObject(dc.get(), target.get());
    TCanvas canvas(dc.get());
    try {
        graphic.Draw(&canvas, rect);
    } catch (const Exception&) {
    }
    gdi::SelectObject(dc.get(), old);
}
