// Writes the start-up benchmark pictures: a 4000 × 3000 photo-like JPEG and PNG (RGB 8),
// a 1000 × 1000 BMP and 500 × 500 animations of 1, 10 and 50 frames (GIF). Every picture carries
// the same solid marker square at its centre and around (kCorner, kCorner), so a probe can
// tell the picture's own pixels from a blank window: gw_xprobe --pixel ...=kMarker.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "photo.h"
#include "platform/graphics/Graphics.h"

#ifdef GW_BENCH_PNG
#include <png.h>
#endif
#ifdef GW_BENCH_GIF
#include <gif_lib.h>
#endif

using namespace benchphoto;

namespace {

void Fill(TBitmap& b, int w, int h) {
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    gdi::Bitmap* bmp = b.Handle();
    for (int y = 0; y < h; ++y) {
        gdi::BYTE* row = bmp->MutableRowTop(y);
        for (int x = 0; x < w; ++x) {
            unsigned char rgb[3];
            PhotoPixel(x, y, w, h, 0, rgb);
            row[x * 3 + 0] = rgb[2], row[x * 3 + 1] = rgb[1], row[x * 3 + 2] = rgb[0];  // BGR
        }
    }
}

#ifdef GW_BENCH_PNG
bool WritePng(const std::string& path, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(p, f);
    // Default filters and compression: what a photo saved by an ordinary program looks like.
    png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    std::vector<unsigned char> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) PhotoPixel(x, y, w, h, 0, &row[std::size_t(x) * 3]);
        png_write_row(p, row.data());
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return std::fclose(f) == 0;
}
#endif

#ifdef GW_BENCH_GIF
// A looping animation, 10 frames per second, of photo-like frames as a converter makes
// them: a fixed 6 × 7 × 6 colour cube and random dither, so each frame is noise to LZW
// and compresses about as badly as a real photo-like animation. Colour 255 is the marker.
bool WriteGif(const std::string& path, int w, int h, int frames) {
    int err = 0;
    GifFileType* f = EGifOpenFileName(path.c_str(), false, &err);
    if (!f) return false;
    std::vector<GifColorType> colors(256);
    for (int i = 0; i < 252; ++i)
        colors[i] = {GifByteType(i / 42 * 51), GifByteType(i / 6 % 7 * 255 / 6), GifByteType(i % 6 * 51)};
    colors[255] = {kMarker[0], kMarker[1], kMarker[2]};
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    EGifSetGifVersion(f, true);
    EGifPutScreenDesc(f, w, h, 8, 0, map);
    EGifPutExtensionLeader(f, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(f, 11, "NETSCAPE2.0");
    const unsigned char loop[3] = {1, 0, 0};
    EGifPutExtensionBlock(f, 3, loop);
    EGifPutExtensionTrailer(f);
    std::vector<GifPixelType> px(std::size_t(w) * h);
    std::uint32_t seed = 2463534242u;
    const auto noise = [&seed](int levels) {  // dither offset in [0, 1) of a step
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return double(seed % 1024) / 1024.0 * (255.0 / levels);
    };
    const auto level = [](double v, int levels) { return std::min(levels, int(v * levels / 256.0)); };
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char rgb[3];
                PhotoPixel(x, y, w, h, n, rgb);
                const int r = level(rgb[0] + noise(5), 5), g = level(rgb[1] + noise(6), 6), b = level(rgb[2] + noise(5), 5);
                px[std::size_t(y) * w + x] = InMarker(x, y, w, h) ? 255 : GifPixelType(r * 42 + g * 6 + b);
            }
        const unsigned char gce[4] = {0x04, 10, 0, 0};  // keep the frame, 10 hundredths
        EGifPutExtension(f, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        EGifPutImageDesc(f, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) EGifPutLine(f, px.data() + std::size_t(y) * w, w);
    }
    GifFreeMapObject(map);
    return EGifCloseFile(f, &err) == GIF_OK;
}
#endif

}  // namespace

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
#ifdef GW_BENCH_PNG
    if (!WritePng(dir + "/photo-4000x3000.png", 4000, 3000)) return 1;
    std::printf("wrote %s/photo-4000x3000.png\n", dir.c_str());
#endif
#ifdef GW_BENCH_GIF
    for (const int frames : {1, 10, 50}) {
        const std::string name = dir + "/anim-500x500x" + std::to_string(frames) + ".gif";
        if (!WriteGif(name, 500, 500, frames)) return 1;
        std::printf("wrote %s\n", name.c_str());
    }
#endif
    std::printf("marker %02x%02x%02x at the centre and at %d,%d\n", kMarker[0], kMarker[1], kMarker[2], kCorner,
                kCorner);
    return 0;
}
