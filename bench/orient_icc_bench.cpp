// A 4000 x 3000 photo as a picture process loads it: upright, stored turned (Exif
// orientation 6), and tagged with a Display P3 profile (converted to sRGB while decoding),
// side by side. Medians in ms until what a 1920 x 1080 screen shows is in ("shown") and
// until every row is ("all"), and their ratios to the upright untagged picture (not a test).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "photo_jpeg.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"

namespace {

using Bytes = std::vector<unsigned char>;

using benchphoto::PhotoJpeg;

// The picture with one more segment right after its start of image.
Bytes WithSegment(const Bytes& jpeg, unsigned char marker, const Bytes& body) {
    const unsigned char head[4] = {0xFF, marker, static_cast<unsigned char>((body.size() + 2) >> 8),
                                   static_cast<unsigned char>(body.size() + 2)};
    Bytes out;
    out.reserve(jpeg.size() + sizeof head + body.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

struct Times {
    double shown, all;
};

Times Load(const Bytes& bytes, const TJpegOptions& options) {
    TMemoryStream s(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    const auto since = [&t0] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    TJPEGImage image(options);
    image.LoadFromStream(s);
    // Drawn at its size onto a 1920 x 1080 screen, centred.
    const int w = image.GetWidth(), h = image.GetHeight();
    const int left = std::max(0, (w - 1920) / 2), from = std::max(0, (h - 1080) / 2);
    TBitmap screen;
    screen.SetPixelFormat(TPixelFormat::pf24bit);
    screen.SetSize(std::min(w, 1920), std::min(h, 1080));
    screen.Canvas()->StretchDraw(Rect(-left, -from, w - left, h - from), &image);
    Times t{since(), 0};
    (void)image.Bitmap();
    t.all = since();
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // GW_ROWS_LATER=0: every load decodes all rows before it returns.
    const char* later = std::getenv("GW_ROWS_LATER");
    const Bytes upright = PhotoJpeg(4000, 3000, 12);
    const Bytes exif6 = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                         0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    std::ifstream f(std::string(GW_SOURCE_DIR) + "/tests/fixtures/icc/p3.icc", std::ios::binary);
    const Bytes p3(std::istreambuf_iterator<char>(f), {});
    Bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    icc.insert(icc.end(), p3.begin(), p3.end());
    const struct {
        const char* name;
        Bytes bytes;
    } pictures[] = {{"upright, untagged", upright},
                    {"orientation 6", WithSegment(upright, 0xE1, exif6)},
                    {"Display P3", WithSegment(upright, 0xE2, icc)}};
    const TJpegOptions options{.rowsLaterScreen = later ? unsigned(std::atoi(later)) : 1080u, .columnsLaterScreen = 1920};
    std::vector<std::vector<double>> shown(3), all(3);
    for (const auto& p : pictures) Load(p.bytes, options);  // warm up
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 3; ++i) {
            const Times t = Load(pictures[i].bytes, options);
            shown[i].push_back(t.shown), all[i].push_back(t.all);
        }
    std::printf("4000 x 3000 photo (%zu KB), %d rounds, medians in ms; ratios to upright untagged\n",
                upright.size() / 1024, rounds);
    std::printf("%-20s %8s %8s %7s %7s\n", "picture", "shown", "all", "shown×", "all×");
    const double s0 = Median(shown[0]), a0 = Median(all[0]);
    for (int i = 0; i < 3; ++i)
        std::printf("%-20s %8.1f %8.1f %7.2f %7.2f\n", pictures[i].name, Median(shown[i]), Median(all[i]),
                    Median(shown[i]) / s0, Median(all[i]) / a0);
    return 0;
}
