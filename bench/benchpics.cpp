// Writes the benchmark pictures: a 4000 × 3000 photo-like JPEG and a 1000 × 1000 BMP.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/graphics/Graphics.h"

static void Fill(TBitmap& b, int w, int h) {
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    gdi::Bitmap* bmp = b.Handle();
    for (int y = 0; y < h; ++y) {
        gdi::BYTE* row = bmp->MutableRowTop(y);
        for (int x = 0; x < w; ++x) {
            // Smooth gradients with some texture, roughly like a photograph to a codec.
            const double v = std::sin(x * 0.01) * std::cos(y * 0.013);
            row[x * 3 + 0] = gdi::BYTE(128 + 100 * v + ((x * 7 + y * 3) % 17));
            row[x * 3 + 1] = gdi::BYTE((x + y) * 255 / (w + h));
            row[x * 3 + 2] = gdi::BYTE(200 - 150 * v * v + ((x ^ y) & 7));
        }
    }
}

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    TBitmap big;
    Fill(big, 4000, 3000);
    TJPEGImage jpeg;
    jpeg.Assign(&big);
    jpeg.SaveToFile(dir + "/photo-4000x3000.jpg");
    TBitmap bmp;
    Fill(bmp, 1000, 1000);
    bmp.SaveToFile(dir + "/picture-1000x1000.bmp");
    std::printf("wrote %s/photo-4000x3000.jpg and %s/picture-1000x1000.bmp\n", dir.c_str(), dir.c_str());
}
