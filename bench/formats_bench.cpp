// The library readers' side of bench/formats.sh (figures; not a test):
//   bench_formats tiff OUT.tif          writes the 4000 x 3000 benchmark photo as an LZW TIFF
//   bench_formats read RUNS FILE...     median ms of RUNS reads of each file, as the program
//                                       reads a picture (by its name, through the registry)
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/Formats.h"
#include "photo.h"

namespace {

int WriteTiff(const char* path) {
    const int w = 4000, h = 3000;
    TIFF* t = TIFFOpen(path, "w");
    if (!t) return 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<unsigned char> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) benchphoto::PhotoPixel(x, y, w, h, 0, &row[std::size_t(x) * 3]);
        if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0) {
            TIFFClose(t);
            return 1;
        }
    }
    TIFFClose(t);
    return 0;
}

int TimeReads(int runs, int count, char** files) {
    RegisterLibraryFormats();
    for (int f = 0; f < count; ++f) {
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            try {
                auto g = TPicture::ReadFile(files[f]);
            } catch (const Exception& e) {
                std::printf("%s failed: %s\n", files[f], e.Message().c_str());
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s %.1f\n", files[f], ms[ms.size() / 2]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tiff" && argc == 3) return WriteTiff(argv[2]);
    if (mode == "read" && argc > 3) return TimeReads(std::max(1, std::atoi(argv[2])), argc - 3, argv + 3);
    std::fprintf(stderr, "usage: bench_formats tiff OUT.tif | read RUNS FILE...\n");
    return 2;
}
