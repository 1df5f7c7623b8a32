// PNG decode timings on generated photo-like pictures: our reader against libpng (same
// zlib, no gamma, rows into one full pixel buffer) and against the floors of zlib and of
// ISA-L (which our reader inflates with) inflating the same image data alone. Warm: repeated decodes, libpng's buffer reused; fresh (own rounds): every
// large buffer new memory for both readers. Prints medians and ratios, and the peak memory of one
// decode next to the size of the decoded image. A timing harness, not a test.
#include <isa-l/igzip_lib.h>
#include <malloc.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/graphics/Streams.h"
#include "png/unPngImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int Runs() {
    const char* env = std::getenv("RUNS");
    return env ? std::max(1, std::atoi(env)) : 5;
}

// The thread's CPU time: other work on a shared machine disturbs it far less than the
// wall clock. Page faults of fresh memory count, as system time of this thread.
double CpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Medians of several rounds; each round runs every body once, so that a busy moment of
// the machine weighs on all of them alike.
std::vector<double> Medians(const std::vector<std::function<void()>>& bodies) {
    for (const auto& body : bodies) body();
    std::vector<std::vector<double>> ms(bodies.size());
    for (int round = 0; round < Runs(); ++round) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const double t0 = CpuMs();
            bodies[i]();
            ms[i].push_back(CpuMs() - t0);
        }
    }
    std::vector<double> medians;
    for (auto& m : ms) {
        std::sort(m.begin(), m.end());
        medians.push_back(m[m.size() / 2]);
    }
    return medians;
}

struct Case {
    const char* name;
    std::uint32_t width, height;
    int colorType, depth, interlace;
};

// Smooth shapes with a little sensor-like noise, so that the filters and deflate see data
// close to a photograph's.
Bytes PhotoLikeRows(const Case& c) {
    const int channels = c.colorType == 2 ? 3 : c.colorType == 6 ? 4 : 1;
    const int bytesPerSample = c.depth == 16 ? 2 : 1;
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-6, 6);
    const std::size_t rowBytes =
        c.depth < 8 ? (std::size_t(c.width) * c.depth + 7) / 8 : std::size_t(c.width) * channels * bytesPerSample;
    Bytes rows(rowBytes * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
        std::uint8_t* row = rows.data() + rowBytes * y;
        for (std::uint32_t x = 0; x < c.width; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                const double base = 128 + 70 * std::sin(x / (60.0 + 9 * ch)) * std::cos(y / (80.0 - 7 * ch)) +
                                    40 * std::sin((x + y) / 400.0 + ch);
                double v = base + noise(rng);
                if (c.colorType == 6 && ch == 3) v = 255 - 30 * (1 + std::sin(x / 300.0));
                v = std::clamp(v, 0.0, 255.0);
                if (c.depth == 1) {
                    // Dithered grey: a random threshold gives the usual 1-bit look.
                    if (v > std::uniform_real_distribution<double>(0, 255)(rng)) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                } else if (c.depth == 16) {
                    const unsigned s = unsigned(v * 257) ^ unsigned(rng() & 0x3F);
                    row[(std::size_t(x) * channels + ch) * 2] = std::uint8_t(s >> 8);
                    row[(std::size_t(x) * channels + ch) * 2 + 1] = std::uint8_t(s);
                } else if (c.colorType == 3) {
                    row[x] = std::uint8_t(v);
                } else {
                    row[std::size_t(x) * channels + ch] = std::uint8_t(v);
                }
            }
        }
    }
    return rows;
}

// ---- libpng, with every call inside functions holding only plain data.

struct Buffer {
    std::uint8_t* data;
    std::size_t size, capacity, pos;
};

void WriteToBuffer(png_structp png, png_bytep in, png_size_t n) {
    auto* b = static_cast<Buffer*>(png_get_io_ptr(png));
    if (b->size + n > b->capacity) {
        b->capacity = std::max(2 * b->capacity, b->size + n);
        b->data = static_cast<std::uint8_t*>(std::realloc(b->data, b->capacity));
    }
    std::memcpy(b->data + b->size, in, n);
    b->size += n;
}

void ReadFromBuffer(png_structp png, png_bytep out, png_size_t n) {
    auto* b = static_cast<Buffer*>(png_get_io_ptr(png));
    if (b->pos + n > b->size) png_error(png, "truncated");
    std::memcpy(out, b->data + b->pos, n);
    b->pos += n;
}

void NoFlush(png_structp) {}

bool EncodeRaw(const Case& c, const std::uint8_t* rows, std::size_t rowBytes, Buffer* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, WriteToBuffer, NoFlush);
    png_set_IHDR(png, info, c.width, c.height, c.depth, c.colorType,
                 c.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {png_byte(i), png_byte(255 - i), png_byte((i * 7) & 255)};
    if (c.colorType == 3) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < c.height; ++y) png_write_row(png, rows + rowBytes * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool DecodeRaw(Buffer* in, std::uint8_t* out, std::size_t rowBytes, png_bytep* rowPointers) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, in, ReadFromBuffer);
    png_read_info(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) rowPointers[y] = out + rowBytes * y;
    png_read_image(png, rowPointers);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The image data of a file: its IDAT chunks' data, concatenated.
Bytes ImageData(const Bytes& file) {
    Bytes z;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = std::uint32_t(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) z.insert(z.end(), &file[at + 8], &file[at + 8 + length]);
        at += 12 + std::size_t(length);
    }
    return z;
}

void Inflate(const Bytes& z, std::uint8_t* out, std::size_t size) {
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out;
    s.avail_out = uInt(size);
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
}

void InflateIsal(const Bytes& z, std::uint8_t* out, std::size_t size) {
    static inflate_state s;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
    s.next_in = const_cast<std::uint8_t*>(z.data());
    s.avail_in = std::uint32_t(z.size());
    s.next_out = out;
    s.avail_out = std::uint32_t(size);
    isal_inflate(&s);
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Peak resident memory added by one decode (the high-water mark is reset first).
double PeakMiB(const std::function<void()>& body) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    body();
    return double(StatusKiB("VmHWM:") - before) / 1024.0;
}

}  // namespace

int main() {
    RegisterPngFormat();
    // Warm rounds keep freed buffers below this size in the heap for the next round.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const Case cases[] = {
        {"RGB 8", 4000, 3000, 2, 8, 0},       {"RGBA 8", 4000, 3000, 6, 8, 0},
        {"RGB 8 Adam7", 4000, 3000, 2, 8, 1}, {"RGB 16", 2000, 1500, 2, 16, 0},
        {"palette 8", 2000, 1500, 3, 8, 0},   {"grey 1", 4000, 3000, 0, 1, 0},
    };
    std::printf(
        "PNG decode, median of %d rounds (thread CPU ms); ratios: ours / libpng, ours / inflate floor (zlib, ISA-L)\n",
        Runs());
    std::printf("%-12s %9s %7s | %8s %8s %8s %8s | %8s %8s | %7s %7s %7s %7s %7s | %9s %9s\n", "picture", "size",
                "MB idat", "ours", "libpng", "zlib", "isa-l", "ours", "libpng", "warm", "fresh", "zlib", "isa-l",
                "lib/flr", "peak MiB", "image MiB");
    std::printf("%-12s %9s %7s | %8s %8s %8s %8s | %8s %8s | %7s %7s %7s %7s %7s |\n", "", "", "", "warm", "warm",
                "floor", "floor", "fresh", "fresh", "x lib", "x lib", "x ours", "x ours", "");
    const char* only = std::getenv("CASE");  // a part of one picture's name, to time just that one
    for (const Case& c : cases) {
        if (only && !std::strstr(c.name, only)) continue;
        const Bytes rows = PhotoLikeRows(c);
        const std::size_t rowBytes = rows.size() / c.height;
        Buffer encoded{nullptr, 0, 0, 0};
        if (!EncodeRaw(c, rows.data(), rowBytes, &encoded)) return 1;
        const Bytes file(encoded.data, encoded.data + encoded.size);
        std::free(encoded.data);
        const Bytes z = ImageData(file);
        if (const char* dir = std::getenv("SAVE"))  // keep the pictures, to profile one alone
            std::ofstream(std::string(dir) + "/" + c.name + ".png", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

        const auto ours = [&] {
            TPNGObject png;
            TReadOnlyMemoryStream s(file.data(), std::int64_t(file.size()));
            png.LoadFromStream(s);
        };
        std::vector<png_bytep> pointers(c.height);
        std::vector<std::uint8_t> reused(rows.size());
        const auto libpng = [&](std::uint8_t* out) {
            Buffer in{const_cast<std::uint8_t*>(file.data()), file.size(), file.size(), 0};
            if (!DecodeRaw(&in, out, rowBytes, pointers.data())) std::abort();
        };
        // The floor: the same data inflated in one call into a buffer of the raw size.
        const std::size_t rawSize = rows.size() + c.height * (c.interlace ? 2 : 1);
        std::vector<std::uint8_t> raw(rawSize + (1 << 20));

        // Warm: whatever memory the allocator has at hand from the rounds before.
        const auto warm = Medians({
            ours,
            [&] { libpng(reused.data()); },
            [&] { Inflate(z, raw.data(), raw.size()); },
            [&] { InflateIsal(z, raw.data(), raw.size()); },
        });
        // Fresh: every large buffer is new memory (mmap threshold pinned low, nothing kept
        // on free), so first-touch page faults count for both readers.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 0);
        const auto fresh = Medians({
            [&] {
                malloc_trim(0);
                ours();
            },
            [&] {
                malloc_trim(0);
                auto* out = static_cast<std::uint8_t*>(std::malloc(rows.size()));
                libpng(out);
                std::free(out);
            },
        });
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        const double oursWarm = warm[0], libWarm = warm[1], floorWarm = warm[2], isalWarm = warm[3];
        const double oursFresh = fresh[0], libFresh = fresh[1];
        double imageMiB = 0;
        const double peak = PeakMiB([&] {
            TPNGObject png;
            TReadOnlyMemoryStream s(file.data(), std::int64_t(file.size()));
            png.LoadFromStream(s);
            const TChunkIHDR* h = png.HeaderChunk();
            imageMiB = (double(h->DibRowBytes) * h->Height * (h->LowBytePlane ? 2 : 1) +
                        (h->AlphaPlane ? double(h->Width) * h->Height : 0)) /
                       (1 << 20);
        });
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", c.width, c.height);
        std::printf(
            "%-12s %9s %7.1f | %8.1f %8.1f %8.1f %8.1f | %8.1f %8.1f | %7.2f %7.2f %7.2f %7.2f %7.2f | %9.1f %9.1f\n",
            c.name, size, z.size() / 1e6, oursWarm, libWarm, floorWarm, isalWarm, oursFresh, libFresh,
            oursWarm / libWarm, oursFresh / libFresh, oursWarm / floorWarm, oursWarm / isalWarm, libWarm / floorWarm, peak,
            imageMiB);
        std::fflush(stdout);
    }
    return 0;
}
