#pragma once
// The photo-like pixels of the benchmark pictures, with the marker squares a probe looks
// for (see benchpics.cpp).
#include <cmath>

namespace benchphoto {

inline constexpr int kCorner = 150;        // second marker, for viewers that keep the picture's origin
inline constexpr int kMarkerHalf = 48;     // a 96 × 96 square survives JPEG's blocks intact
inline constexpr unsigned char kMarker[3] = {224, 32, 192};  // RGB; printed as e020c0

inline bool InMarker(int x, int y, int w, int h) {
    const auto near = [](int v, int c) { return v >= c - kMarkerHalf && v < c + kMarkerHalf; };
    return (near(x, w / 2) && near(y, h / 2)) || (near(x, kCorner) && near(y, kCorner));
}

// Smooth gradients with some texture, roughly like a photograph to a codec. RGB order.
inline void PhotoPixel(int x, int y, int w, int h, int frame, unsigned char* rgb) {
    if (InMarker(x, y, w, h)) {
        rgb[0] = kMarker[0], rgb[1] = kMarker[1], rgb[2] = kMarker[2];
        return;
    }
    const double v = std::sin((x + frame * 9) * 0.01) * std::cos(y * 0.013);
    rgb[2] = static_cast<unsigned char>(128 + 100 * v + ((x * 7 + y * 3) % 17));
    rgb[1] = static_cast<unsigned char>((x + y) * 255 / (w + h));
    rgb[0] = static_cast<unsigned char>(200 - 150 * v * v + ((x ^ y) & 7));
}

}  // namespace benchphoto
