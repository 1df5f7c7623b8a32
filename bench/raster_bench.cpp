// Raster layer timings on picture-window sizes: a 4000 x 3000 24-bit DIB stretched onto a
// 32-bit bitmap at 1:1, 1.25x and 0.75x, plus the other common blits. Prints the median
// and best of several runs and the ratio to a plain memcpy of the destination plane (the
// floor for any conversion writing that many bytes). A timing harness, not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/raster/raster.h"

using namespace gdi;

namespace {

constexpr LONG kW = 4000, kH = 3000;
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, best;
};

Figures Time(const std::function<void()>& body) {
    body();  // warm: first-touch faults of the destination are not what we measure here
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

double MemcpyFloor(std::size_t bytes) {
    std::vector<BYTE> a(bytes, 1), b(bytes, 2);
    return Time([&] { std::memcpy(b.data(), a.data(), bytes); }).median;
}

struct Target {
    UniqueBitmap bmp;
    UniqueDC dc;
    Target(LONG w, LONG h) : bmp(CreateCompatibleBitmap(SCREEN_DC, w, h)), dc(CreateCompatibleDC(SCREEN_DC)) {
        SelectObject(dc.get(), bmp.get());
    }
};

void Report(const char* what, LONG w, LONG h, const Figures& f) {
    const double floor = MemcpyFloor(std::size_t(w) * h * 4);
    std::printf("%-44s %5ldx%-5ld  median %7.2f ms  best %7.2f ms  %7.1f Mpx/s  x%.2f memcpy (%.2f ms)\n", what,
                long(w), long(h), f.median, f.best, double(w) * h / (f.median * 1e3), f.median / floor, floor);
}

}  // namespace

int main() {
    // A photo-like 24-bit bottom-up DIB.
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = kW;
    bi.bmiHeader.biHeight = kH;
    bi.bmiHeader.biBitCount = 24;
    const std::size_t row24 = (std::size_t(kW) * 24 + 31) / 32 * 4;
    std::vector<BYTE> rgb(row24 * kH);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            BYTE* p = &rgb[std::size_t(y) * row24 + std::size_t(x) * 3];
            p[0] = BYTE(x * 7 + y);
            p[1] = BYTE(x ^ y);
            p[2] = BYTE(y * 3 - x);
        }

    struct Scale {
        const char* name;
        double factor;
    };
    for (Scale s : {Scale{"StretchDIBits 24->32 1:1", 1.0}, Scale{"StretchDIBits 24->32 1.25x", 1.25},
                    Scale{"StretchDIBits 24->32 0.75x", 0.75}}) {
        const LONG w = LONG(kW * s.factor), h = LONG(kH * s.factor);
        Target t(w, h);
        Report(s.name, w, h, Time([&] {
                   StretchDIBits(t.dc.get(), 0, 0, w, h, 0, 0, kW, kH, rgb.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
               }));
    }

    {
        // What a paint does: the visible 1920 x 1080 of the picture, a strip at a time, into
        // one small 32-bit strip that stays in the cache (the screen-put path).
        constexpr LONG kScreenW = 1920, kScreenH = 1080, kStripRows = 34;
        Target strip(kScreenW, kStripRows);
        Report("StretchDIBits 24->32 1:1, screen in strips", kScreenW, kScreenH, Time([&] {
                   for (LONG top = 0; top < kScreenH; top += kStripRows)
                       StretchDIBits(strip.dc.get(), 0, 0, kScreenW, kStripRows, 1000, kH - 1000 - top - kStripRows,
                                     kScreenW, kStripRows, rgb.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
               }));
    }

    {
        // The first draw into a fresh bitmap, page faults included.
        std::vector<double> ms;
        for (int i = 0; i < 3; ++i) {
            auto t0 = Clock::now();
            Target t(kW, kH);
            StretchDIBits(t.dc.get(), 0, 0, kW, kH, 0, 0, kW, kH, rgb.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-44s %5ldx%-5ld  median %7.2f ms (new 48 MB bitmap + blit)\n", "StretchDIBits 24->32 1:1, fresh",
                    long(kW), long(kH), ms[1]);
    }

    {
        Target src(kW, kH), dst(kW, kH);
        StretchDIBits(src.dc.get(), 0, 0, kW, kH, 0, 0, kW, kH, rgb.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
        Report("BitBlt 32->32 1:1", kW, kH,
               Time([&] { BitBlt(dst.dc.get(), 0, 0, kW, kH, src.dc.get(), 0, 0, SRCCOPY); }));
        const LONG w = LONG(kW * 0.75), h = LONG(kH * 0.75);
        Target small(w, h);
        Report("StretchBlt 32->32 0.75x", w, h,
               Time([&] { StretchBlt(small.dc.get(), 0, 0, w, h, src.dc.get(), 0, 0, kW, kH, SRCCOPY); }));
    }

    {
        // The colour-key steps of a transparent picture: colour -> mask, mask -> colour.
        Target src(kW, kH), work(kW, kH);
        StretchDIBits(src.dc.get(), 0, 0, kW, kH, 0, 0, kW, kH, rgb.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
        UniqueBitmap maskBmp(CreateBitmap(kW, kH, 1, 1, nullptr));
        UniqueDC mask(CreateCompatibleDC(SCREEN_DC));
        SelectObject(mask.get(), maskBmp.get());
        SetBkColor(src.dc.get(), RGB(0, 0, 0));
        Report("BitBlt 32->mono (key colour)", kW, kH,
               Time([&] { BitBlt(mask.get(), 0, 0, kW, kH, src.dc.get(), 0, 0, SRCCOPY); }));
        Report("BitBlt mono->32 SRCAND", kW, kH,
               Time([&] { BitBlt(work.dc.get(), 0, 0, kW, kH, mask.get(), 0, 0, SRCAND); }));
    }

    {
        BITMAPINFO bi8 = bi;
        bi8.bmiHeader.biBitCount = 8;
        for (int i = 0; i < 256; ++i) bi8.bmiColors[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
        const std::size_t row8 = (std::size_t(kW) + 3) / 4 * 4;
        std::vector<BYTE> idx(row8 * kH);
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = BYTE(i * 31 + i / 977);
        Target t(kW, kH);
        Report("StretchDIBits 8->32 1:1", kW, kH, Time([&] {
                   StretchDIBits(t.dc.get(), 0, 0, kW, kH, 0, 0, kW, kH, idx.data(), &bi8, DIB_RGB_COLORS, SRCCOPY);
               }));
    }
    return 0;
}
