/*
 * Turns a fixture into flat pixel lists that a test can compare. One path draws a picture on a
 * 24-bit bitmap filled with a background colour and reads the canvas back; the other takes
 * straight RGBA from a PNG and blends it over the background by arithmetic. Both lists run row by
 * row from the top with one 0x00RRGGBB value per pixel, so they are compared index by index. The
 * two calls need the same background, or the comparison means nothing.
 */
#include "formats_test_util.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace formats_test {

std::string Fixture(const std::string& name) { return std::string(GW_FIXTURES) + "/formats/" + name; }

std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Rgba ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("libpng: " + path);
    image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for tightly packed rows, the layout that Rgba::At computes its
    // offsets for.
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) throw std::runtime_error("libpng: " + path);
    return out;
}

std::vector<std::uint32_t> DrawnOver(TGraphic& g, std::uint32_t background) {
    const int w = g.GetWidth(), h = g.GetHeight();
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    b.Canvas()->BrushColor = TColor(gdi::RGB(gdi::BYTE(background >> 16), gdi::BYTE(background >> 8), gdi::BYTE(background)));
    b.Canvas()->FillRect(Rect(0, 0, w, h));
    // At its size an animation starts playing; it stops when the picture is destroyed.
    g.Draw(b.Canvas(), Rect(0, 0, w, h));
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const gdi::COLORREF c = gdi::GetPixel(b.Canvas()->Handle(), x, y);
            out.push_back(std::uint32_t(gdi::GetRValue(c)) << 16 | std::uint32_t(gdi::GetGValue(c)) << 8 | gdi::GetBValue(c));
        }
    return out;
}

std::vector<std::uint32_t> ComposedOver(const Rgba& e, std::uint32_t background) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x) {
            const std::uint8_t* p = e.At(x, y);
            std::uint32_t c = 0;
            for (int k = 0; k < 3; ++k) {
                const unsigned bg = (background >> (16 - 8 * k)) & 0xFF;
                // Adding 127 before the division rounds to nearest: value 200 at alpha 128 over 0
                // gives (25600 + 127) / 255 = 100.
                const unsigned v = (p[k] * p[3] + bg * (255 - p[3]) + 127) / 255;
                c = c << 8 | v;
            }
            out.push_back(c);
        }
    return out;
}

int LargestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    // 256 is above the largest possible channel difference, so a size mismatch fails under every
    // tolerance up to 255.
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
    return worst;
}

}  // namespace formats_test
