// The matrix/tone-curve conversion's paths (portable, AVX-512): each against
// LittleCMS's exact transform, against each other on every colour, and on short rows,
// converted in place, between pages it may not touch.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <lcms2.h>

#include "platform/graphics/MatrixShaper.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const TShaperPath kPaths[] = {TShaperPath::portable, TShaperPath::avx512};
const char* const kPathNames[] = {"portable", "avx512"};

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile Fixture(const char* name) {
    std::ifstream f(std::string(GW_FIXTURES) + "/icc/" + name, std::ios::binary);
    const Bytes icc(std::istreambuf_iterator<char>(f), {});
    return Profile(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
}

// sRGB's primaries with every channel's curve the same `curve`.
Profile WithCurve(cmsToneCurve* curve) {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile p(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    return p;
}

// A display whose curve is a table of five steps: straight between them, kinked at them.
Profile Kinked() {
    const cmsUInt16Number steps[5] = {0, 2000, 12000, 33000, 65535};
    return WithCurve(cmsBuildTabulatedToneCurve16(nullptr, 5, steps));
}

struct Conversion {
    std::string name;
    Transform reference;  // LittleCMS's exact transform, as the colour management makes it
    std::unique_ptr<TMatrixShaper> shaper;
};

Conversion Make(const std::string& name, const Profile& in, const Profile& out, int stride) {
    const cmsUInt32Number format = stride == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
    Conversion c{name + (stride == 4 ? ", BGRA" : ", BGR"),
                 Transform(cmsCreateTransform(in.get(), format, out.get(), format, INTENT_PERCEPTUAL,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE |
                                                  (stride == 4 ? cmsFLAGS_COPY_ALPHA : 0))),
                 nullptr};
    if (c.reference) c.shaper = TMatrixShaper::For(in.get(), out.get(), c.reference.get(), stride);
    return c;
}

// Pictures in P3 and Adobe RGB on an sRGB display, and sRGB pictures on displays whose
// curves are a pure power (Adobe RGB: steepest at black) or kinked.
std::vector<Conversion> Conversions(int stride) {
    const Profile srgb(cmsCreate_sRGBProfile()), p3 = Fixture("p3.icc"), adobe = Fixture("adobergb.icc"),
        kinked = Kinked();
    std::vector<Conversion> all;
    all.push_back(Make("P3 to sRGB", p3, srgb, stride));
    all.push_back(Make("Adobe RGB to sRGB", adobe, srgb, stride));
    all.push_back(Make("sRGB to Adobe RGB", srgb, adobe, stride));
    all.push_back(Make("P3 to a kinked display", p3, kinked, stride));
    return all;
}

// Every colour, a plane of 65536 (one red) at a time.
void Plane(int red, int stride, Bytes& pixels) {
    pixels.resize(65536 * std::size_t(stride));
    for (int i = 0; i < 65536; ++i) {
        std::uint8_t* p = &pixels[std::size_t(i) * std::size_t(stride)];
        p[0] = std::uint8_t(i), p[1] = std::uint8_t(i >> 8), p[2] = std::uint8_t(red);
        if (stride == 4) p[3] = std::uint8_t(i * 7 + red);
    }
}

int Worst(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

bool AlphaKept(const Bytes& in, const Bytes& out, int stride) {
    for (std::size_t i = 3; stride == 4 && i < in.size(); i += 4)
        if (in[i] != out[i]) return false;
    return true;
}

TEST(MatrixShaperPaths, TheFastPathTakesThePairsAndTheCubicsStepAsideForAKinkedCurve) {
    for (const int stride : {3, 4})
        for (const Conversion& c : Conversions(stride)) {
            ASSERT_NE(c.shaper, nullptr) << c.name;
            // The kinked curve's table stays; a smooth curve's cubics hold wherever AVX-512 runs.
            const bool kinked = c.name.find("kinked") != std::string::npos;
            EXPECT_EQ(c.shaper->Runs(TShaperPath::avx512), TMatrixShaper::CpuHas(TShaperPath::avx512) && !kinked)
                << c.name;
        }
}

// Every path within 1 of LittleCMS on every colour of a grid of every third code and the
// darkest, and of the portable path on every colour; alpha as it was.
TEST(MatrixShaperPaths, EveryPathAgreesWithLittleCmsAndThePortablePath) {
    for (const int stride : {3, 4})
        for (const Conversion& c : Conversions(stride)) {
            ASSERT_NE(c.shaper, nullptr) << c.name;
            std::vector<int> codes = {1, 2};  // the darkest, where a curve steep at black strays
            for (int v = 0; v < 256; v += 3) codes.push_back(v);
            Bytes grid;
            for (const int r : codes)
                for (const int g : codes)
                    for (const int b : codes) {
                        grid.insert(grid.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
                        if (stride == 4) grid.push_back(std::uint8_t(r + g + b));
                    }
            const std::size_t n = grid.size() / std::size_t(stride);
            Bytes theirs(grid.size()), ours(grid.size()), plane, portable, path;
            cmsDoTransform(c.reference.get(), grid.data(), theirs.data(), cmsUInt32Number(n));
            for (const TShaperPath p : kPaths) {
                if (!c.shaper->Runs(p)) continue;
                const char* name = kPathNames[int(p)];
                c.shaper->ConvertBy(p, grid.data(), ours.data(), n, stride);
                EXPECT_LE(Worst(ours, theirs), 1) << c.name << ", " << name << " against LittleCMS";
                if (p == TShaperPath::portable) continue;
                int worst = 0;
                bool alpha = true;
                for (int red = 0; red < 256; ++red) {
                    Plane(red, stride, plane);
                    portable.resize(plane.size()), path.resize(plane.size());
                    c.shaper->ConvertBy(TShaperPath::portable, plane.data(), portable.data(), 65536, stride);
                    c.shaper->ConvertBy(p, plane.data(), path.data(), 65536, stride);
                    worst = std::max(worst, Worst(path, portable));
                    alpha = alpha && AlphaKept(plane, path, stride);
                }
                EXPECT_LE(worst, 1) << c.name << ", " << name << " against portable";
                EXPECT_TRUE(alpha) << c.name << ", " << name;
            }
        }
}

// Memory with no access on either side of `bytes`: a read or write past either end faults.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) : page_(std::size_t(sysconf(_SC_PAGESIZE))) {
        span_ = (bytes + page_ - 1) / page_ * page_ + 2 * page_;
        base_ = static_cast<std::uint8_t*>(mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, span_ - 2 * page_, PROT_READ | PROT_WRITE);
        // Flush with the page after: the end is where rows go wrong.
        data_ = base_ + span_ - page_ - bytes;
    }
    ~Guarded() { munmap(base_, span_); }
    std::uint8_t* data() { return data_; }

private:
    std::size_t page_, span_;
    std::uint8_t* base_;
    std::uint8_t* data_;
};

// Rows of the lengths whose ends a path leaves to its narrower ones (none, part of a group,
// a group and more), converted apart and in place: the same bytes, within 1 of the portable
// path's, nothing outside the row read or written.
TEST(MatrixShaperPaths, ShortRowsAndRowsConvertedInPlace) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 17; ++n) lengths.push_back(n);
    for (std::size_t n : {63, 64, 65, 71, 72, 73, 127, 128, 136, 137}) lengths.push_back(n);
    for (const int stride : {3, 4}) {
        const Conversion c = std::move(Conversions(stride).front());
        ASSERT_NE(c.shaper, nullptr);
        for (const TShaperPath p : kPaths) {
            if (!c.shaper->Runs(p)) continue;
            for (const std::size_t n : lengths) {
                const std::size_t bytes = n * std::size_t(stride);
                Bytes row(bytes), portable(bytes);
                std::uint32_t seed = std::uint32_t(n * 7 + std::size_t(stride));
                for (auto& v : row) v = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
                c.shaper->ConvertBy(TShaperPath::portable, row.data(), portable.data(), n, stride);

                Guarded in(bytes), out(bytes), same(bytes);
                std::copy(row.begin(), row.end(), in.data());
                std::copy(row.begin(), row.end(), same.data());
                c.shaper->ConvertBy(p, in.data(), out.data(), n, stride);
                c.shaper->ConvertBy(p, same.data(), same.data(), n, stride);
                const Bytes apart(out.data(), out.data() + bytes), inPlace(same.data(), same.data() + bytes);
                const std::string what = std::string(kPathNames[int(p)]) + ", " + std::to_string(n) + " pixels of " +
                                         std::to_string(stride);
                EXPECT_LE(Worst(apart, portable), 1) << what;
                EXPECT_TRUE(AlphaKept(row, apart, stride)) << what;
                EXPECT_EQ(inPlace, apart) << what << ", in place";
                EXPECT_TRUE(std::equal(row.begin(), row.end(), in.data())) << "the input is left as it was";
            }
        }
    }
}

}  // namespace
