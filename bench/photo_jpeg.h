#pragma once
// The photo-like picture (photo.h) encoded as the program saves it (4:2:0, quality 90).
// Grain makes the entropy-coded data about as large as a camera's.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "photo.h"
#include "platform/graphics/Graphics.h"

namespace benchphoto {

inline std::vector<unsigned char> PhotoJpeg(int w, int h, int grain = 0) {
    std::uint32_t seed = 1;
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        gdi::BYTE* row = b.Handle()->MutableRowTop(y);
        for (int x = 0; x < w; ++x) {
            unsigned char rgb[3];
            PhotoPixel(x, y, w, h, 0, rgb);
            for (int c = 0; grain && c < 3; ++c) {
                seed = seed * 1103515245u + 12345u;
                rgb[c] = static_cast<unsigned char>(std::clamp(rgb[c] + int(seed >> 16) % (2 * grain + 1) - grain, 0, 255));
            }
            row[x * 3 + 0] = rgb[2], row[x * 3 + 1] = rgb[1], row[x * 3 + 2] = rgb[0];
        }
    }
    TJPEGImage jpeg;
    jpeg.Assign(&b);
    TMemoryStream s;
    jpeg.SaveToStream(s);
    return s.Data();
}

}  // namespace benchphoto
