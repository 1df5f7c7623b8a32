// JPEG decoding of the graphic, a single pass against bands on several threads: wall-clock
// medians of interleaved rounds and the CPU they take (the bands' extra work), on
// photo-like pictures of several sizes: the 4000 x 3000 start-up picture, the same with
// grain (a camera's amount of compressed data), and smaller ones that show where banding
// starts to pay. Not a test.
//
//   bench_jpeg [rounds] [picture.jpg]   (default: 15 rounds on generated pictures)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "photo_jpeg.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"

namespace {

using Bytes = std::vector<unsigned char>;

using benchphoto::PhotoJpeg;

struct Result {
    double ms, cpuMs;  // wall clock; CPU of all the process's threads
    unsigned bands;
};

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Result DecodeOnce(const Bytes& bytes, TJpegBanding banding) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    s.SetPosition(0);
    TJPEGImage image({banding});
    const double c0 = ProcessCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    image.LoadFromStream(s);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = ProcessCpuMs();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), c1 - c0, JpegBandsOfLastDecode()};
}

// A picture process's load (see TJpegOptions::rowsLaterScreen): ms until the load returns, until the
// rows a 1080-row screen shows are in, and until all are.
struct LaterResult {
    double loaded, shown, all;
};

LaterResult LoadLater(const Bytes& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    s.SetPosition(0);
    const auto t0 = std::chrono::steady_clock::now();
    const auto since = [&t0] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    TJPEGImage image({.rowsLaterScreen = 1080});
    image.LoadFromStream(s);
    LaterResult r{since(), 0, 0};
    // Drawn at its size into one column of the screen's rows: waits for just those rows.
    const int w = image.GetWidth(), h = image.GetHeight(), from = std::max(0, (h - 1080) / 2);
    TBitmap column;
    column.SetPixelFormat(TPixelFormat::pf24bit);
    column.SetSize(1, std::min(h, 1080));
    column.Canvas()->StretchDraw(Rect(0, -from, w, h - from), &image);
    r.shown = since();
    (void)image.Bitmap();
    r.all = since();
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One line: single pass, then each band count, interleaved so that a busy moment of the
// machine falls on all of them alike.
void Row(const char* name, const Bytes& bytes, int rounds, const std::vector<unsigned>& bandCounts) {
    std::vector<std::vector<double>> times(bandCounts.size() + 1), cpu(bandCounts.size() + 1);
    std::vector<unsigned> used(bandCounts.size(), 1);
    DecodeOnce(bytes, {1, 0});  // warm up the heap and the caches
    for (int r = 0; r < rounds; ++r) {
        const Result one = DecodeOnce(bytes, {1, 0});
        times[0].push_back(one.ms), cpu[0].push_back(one.cpuMs);
        for (std::size_t i = 0; i < bandCounts.size(); ++i) {
            const Result res = DecodeOnce(bytes, {bandCounts[i], 0});
            times[i + 1].push_back(res.ms), cpu[i + 1].push_back(res.cpuMs);
            used[i] = res.bands;
        }
    }
    const double single = Median(times[0]), singleCpu = Median(cpu[0]);
    std::printf("%-20s %7.2f %7.2f", name, single, singleCpu);
    for (std::size_t i = 0; i < bandCounts.size(); ++i) {
        const double m = Median(times[i + 1]), c = Median(cpu[i + 1]);
        std::printf("  | %u %7.2f %7.2f  %.2f %.2f", used[i], m, c, m / single, c / singleCpu);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const unsigned threads = std::thread::hardware_concurrency();
    const TJpegBanding defaults = DefaultJpegBanding();
    std::vector<unsigned> bandCounts;
    for (unsigned n = 2; n <= std::max(2u, std::min(threads, 4u)); ++n) bandCounts.push_back(n);
    std::printf("JPEG decode to a 24-bit bitmap, wall-clock ms, median of %d interleaved rounds\n", rounds);
    std::printf("%u hardware threads; by default up to %u bands from %llu pixels\n", threads, defaults.maxBands,
                static_cast<unsigned long long>(defaults.minPixels));
    std::printf("%-20s %7s %7s  | bands: wall cpu  wall and cpu ratios banded / single\n", "picture", "wall", "cpu");
    if (argc > 2) {
        std::ifstream f(argv[2], std::ios::binary);
        const Bytes bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        Row(argv[2], bytes, rounds, bandCounts);
        return 0;
    }
    const struct {
        int w, h;
    } sizes[] = {{4000, 3000}, {2000, 1500}, {1600, 1200}, {1280, 960}, {1000, 750}, {800, 600}, {640, 480}, {400, 300}};
    {
        const Bytes grainy = PhotoJpeg(4000, 3000, 12);
        std::printf("(photo %zu KB, grainy photo %zu KB)\n", PhotoJpeg(4000, 3000).size() / 1024, grainy.size() / 1024);
        Row("grainy 4000x3000", grainy, rounds, bandCounts);
    }
    for (const auto& s : sizes) {
        const std::string name = "photo " + std::to_string(s.w) + "x" + std::to_string(s.h);
        Row(name.c_str(), PhotoJpeg(s.w, s.h), rounds, bandCounts);
    }
    std::printf("\nA picture process's load, rows left to the background (screen of 1080 rows), ms:\n");
    std::printf("%-20s %8s %13s %8s\n", "picture", "returns", "screen rows", "all");
    for (const auto& [name, bytes] : {std::pair{"photo 4000x3000", PhotoJpeg(4000, 3000)},
                                      std::pair{"grainy 4000x3000", PhotoJpeg(4000, 3000, 12)}}) {
        std::vector<double> loaded, shown, all;
        LoadLater(bytes);
        for (int r = 0; r < rounds; ++r) {
            const LaterResult res = LoadLater(bytes);
            loaded.push_back(res.loaded), shown.push_back(res.shown), all.push_back(res.all);
        }
        std::printf("%-20s %8.2f %13.2f %8.2f\n", name, Median(loaded), Median(shown), Median(all));
    }
    return 0;
}
