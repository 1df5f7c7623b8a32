// GIF decoding: our reader (every frame to its index buffer) against giflib's DGifSlurp,
// both reading from memory. Prints medians and ratios; not a test.
//
//   bench_gif [runs]
//   bench_gif --write-animation out.gif   (a 10-frames-per-second loop for gif_cpu.sh)
//
// "warm": repeated decodes in one process, so large buffers come back from the heap.
// "fresh": every large buffer is new memory (mmap threshold pinned low and the heap
// trimmed between runs), as for the first picture a process opens.
#include <gif_lib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "gif/unGifImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sink {
    Bytes bytes;
    static int Write(GifFileType* f, const GifByteType* data, int n) {
        static_cast<Sink*>(f->UserData)->bytes.insert(static_cast<Sink*>(f->UserData)->bytes.end(), data, data + n);
        return n;
    }
};

// Smooth shading with a little noise: long strings in places, short ones elsewhere.
void Paint(std::vector<GifPixelType>& px, int w, int h, int phase, std::mt19937& rng) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 2 + phase, dy = y - h / 3;
            const int v = (dx * dx + dy * dy) / (w / 8 + 1) + int(rng() % 4);
            px[std::size_t(y) * w + x] = GifPixelType(v & 0xFF);
        }
}

Bytes Generate(int w, int h, int frames) {
    Sink sink;
    int err = 0;
    GifFileType* f = EGifOpen(&sink, &Sink::Write, &err);
    std::vector<GifColorType> colors(256);
    for (int i = 0; i < 256; ++i) colors[std::size_t(i)] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    EGifSetGifVersion(f, frames > 1);
    EGifPutScreenDesc(f, w, h, 8, 0, map);
    if (frames > 1) {
        const GifByteType loop[3] = {1, 0, 0};
        EGifPutExtensionLeader(f, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(f, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(f, 3, loop);
        EGifPutExtensionTrailer(f);
    }
    std::mt19937 rng(42);
    std::vector<GifPixelType> px(std::size_t(w) * h);
    for (int i = 0; i < frames; ++i) {
        if (frames > 1) {
            const GifByteType gce[4] = {1 << 2, 10, 0, 0};
            EGifPutExtension(f, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        }
        Paint(px, w, h, i * 3, rng);
        EGifPutImageDesc(f, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) EGifPutLine(f, px.data() + std::size_t(y) * w, w);
    }
    EGifCloseFile(f, &err);
    GifFreeMapObject(map);
    return sink.bytes;
}

struct Source {
    const Bytes* bytes;
    std::size_t at = 0;
    static int Read(GifFileType* f, GifByteType* out, int n) {
        auto* s = static_cast<Source*>(f->UserData);
        const std::size_t k = std::min<std::size_t>(std::size_t(n), s->bytes->size() - s->at);
        std::memcpy(out, s->bytes->data() + s->at, k);
        s->at += k;
        return int(k);
    }
};

long long Giflib(const Bytes& file) {
    Source src{&file};
    int err = 0;
    GifFileType* g = DGifOpen(&src, &Source::Read, &err);
    if (!g || DGifSlurp(g) != GIF_OK) std::abort();
    long long pixels = 0;
    for (int i = 0; i < g->ImageCount; ++i)
        pixels += static_cast<long long>(g->SavedImages[i].ImageDesc.Width) * g->SavedImages[i].ImageDesc.Height;
    DGifCloseFile(g, &err);
    return pixels;
}

long long Ours(const Bytes& file) {
    TGIFImage image;
    TReadOnlyMemoryStream s(file.data(), std::int64_t(file.size()));
    image.LoadFromStream(s);
    long long pixels = 0;
    for (int i = 0; i < image.Images.Count(); ++i) pixels += static_cast<long long>(image.Images[i]->DataSize());
    return pixels;
}

double MedianMs(int runs, bool fresh, const std::function<long long()>& decode, long long& pixels) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (fresh) malloc_trim(0);
        const auto t0 = std::chrono::steady_clock::now();
        pixels = decode();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void Row(const char* name, const Bytes& file, int runs, bool fresh) {
    long long pg = 0, po = 0;
    MedianMs(1, fresh, [&] { return Giflib(file); }, pg);  // warm-up (and page in the file)
    MedianMs(1, fresh, [&] { return Ours(file); }, po);
    const double g = MedianMs(runs, fresh, [&] { return Giflib(file); }, pg);
    const double o = MedianMs(runs, fresh, [&] { return Ours(file); }, po);
    if (pg != po) std::printf("  (pixel counts differ: %lld vs %lld)\n", po, pg);
    std::printf("%-26s %-5s  ours %8.2f ms (%6.1f Mpx/s)   giflib %8.2f ms (%6.1f Mpx/s)   ratio %.2fx\n", name,
                fresh ? "fresh" : "warm", o, double(po) / o / 1000.0, g, double(pg) / g / 1000.0, o / g);
}

// As the program loads a GIF: the file's bytes in memory already, later frames deferred.
// The time until the first frame is decoded should not grow with the frames behind it.
void FirstFrameRows(int runs) {
    std::printf("first frame ready as the program loads (later frames deferred), 500x500, median of %d runs\n", runs);
    double one = 0;
    for (const int frames : {1, 10, 50}) {
        const Bytes file = Generate(500, 500, frames);
        auto held = std::make_shared<Bytes>(file);
        long long pixels = 0;
        const double ms = MedianMs(runs, false, [&] {
            TGIFImage image({.deferFrameDecoding = true});
            TSharedMemoryStream s(TSharedBytes{held, held->data(), std::int64_t(held->size())});
            image.LoadFromStream(s);
            return static_cast<long long>(image.Images[0]->DataSize());
        }, pixels);
        if (frames == 1) one = ms;
        std::printf("  %2d frames (%8zu bytes): %6.2f ms   %+6.2f ms for the frames behind the first\n", frames,
                    file.size(), ms, ms - one);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--write-animation") == 0) {
        const Bytes anim = Generate(320, 240, 20);  // delay 10 hundredths: 10 frames per second
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(anim.data(), 1, anim.size(), f) != anim.size()) return 1;
        return std::fclose(f) == 0 ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const Bytes big = Generate(2000, 2000, 1);
    const Bytes anim = Generate(500, 500, 50);
    std::printf("GIF decode, median of %d runs (ratio = ours / giflib; goal <= 1.00x)\n", runs);
    std::printf("  2000x2000 x1: %zu bytes; 500x500 x50: %zu bytes\n", big.size(), anim.size());
    Row("2000x2000, 256 colours", big, runs, false);
    Row("500x500, 50 frames", anim, runs, false);
    FirstFrameRows(runs);
    // Pin the mmap threshold so every large buffer is fresh memory from here on.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 0);
    Row("2000x2000, 256 colours", big, runs, true);
    Row("500x500, 50 frames", anim, runs, true);
    return 0;
}
