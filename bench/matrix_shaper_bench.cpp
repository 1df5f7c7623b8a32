// The matrix/tone-curve colour conversion (Display P3 to sRGB) on a 4000-pixel row converted
// over and over: ns a pixel of each path (portable, AVX-512), BGR and BGRA (medians;
// 0 for a path this CPU lacks; not a test).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>
#include <vector>

#include <lcms2.h>

#include "platform/graphics/MatrixShaper.h"

namespace {

constexpr std::size_t kRow = 4000;
constexpr int kRows = 3000, kRounds = 9;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Convert>
double NsPerPixel(std::vector<std::uint8_t>& row, Convert convert) {
    std::vector<double> ns;
    for (int round = 0; round <= kRounds; ++round) {
        timespec t0, t1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        // In place, as the decoder converts its rows; the colours wander but stay colours.
        for (int r = 0; r < kRows; ++r) convert(row.data(), row.data(), kRow);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        const double elapsed = double(t1.tv_sec - t0.tv_sec) * 1e9 + double(t1.tv_nsec - t0.tv_nsec);
        if (round) ns.push_back(elapsed / double(kRow * kRows));  // the first warms the tables
    }
    return Median(ns);
}

}  // namespace

int main() {
    std::ifstream f(std::string(GW_SOURCE_DIR) + "/tests/fixtures/icc/p3.icc", std::ios::binary);
    const std::vector<std::uint8_t> icc(std::istreambuf_iterator<char>(f), {});
    cmsHPROFILE p3 = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!p3 || !srgb) return std::fprintf(stderr, "no profiles\n"), 1;
    std::printf("Display P3 to sRGB, %zu-pixel row x %d, median of %d, ns of CPU time a pixel; ratios to portable\n",
                kRow, kRows, kRounds);
    std::printf("%-8s %9s %9s %7s\n", "pixels", "portable", "avx512", "avx512×");
    for (const int stride : {3, 4}) {
        const cmsUInt32Number format = stride == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
        cmsHTRANSFORM exact = cmsCreateTransform(p3, format, srgb, format, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE |
                                                     (stride == 4 ? cmsFLAGS_COPY_ALPHA : 0));
        const auto shaper = exact ? TMatrixShaper::For(p3, srgb, exact, stride) : nullptr;
        if (!shaper) return std::fprintf(stderr, "no fast path for the pair\n"), 1;
        std::vector<std::uint8_t> row(kRow * std::size_t(stride));
        std::uint32_t seed = 1;
        for (auto& v : row) v = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        double ns[2] = {};  // portable, AVX-512; 0 where it does not run
        for (const TShaperPath path : {TShaperPath::portable, TShaperPath::avx512})
            if (shaper->Runs(path))
                ns[int(path)] = NsPerPixel(row, [&](const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
                    shaper->ConvertBy(path, in, out, n, stride);
                });
        const auto ratio = [&ns](int path) { return ns[path] > 0 ? ns[0] / ns[path] : 0.0; };
        std::printf("%-8s %9.3f %9.3f %7.2f\n", stride == 4 ? "BGRA" : "BGR", ns[0], ns[1], ratio(1));
        cmsDeleteTransform(exact);
    }
    cmsCloseProfile(p3);
    cmsCloseProfile(srgb);
    return 0;
}
