/*
 * Converts pixels from the colours of an embedded ICC profile to BGR for the display.
 * MakeColorConversion does the costly part once: it matches the profile to the pixel layout, picks
 * the target profile and builds a LittleCMS transform, with a quicker matrix path where that holds
 * up. ConvertPixels then runs the result over rows, and ConvertBitmap applies it to a whole
 * bitmap. The switch and the display profile are shared by the process and read while a conversion
 * is made, so a later change does not reach one already built.
 */
#include "platform/graphics/ColorProfile.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/graphics/MatrixShaper.h"
#include "platform/thread/Worker.h"

namespace {

std::atomic<bool> management{true};
std::mutex displayMutex;
std::vector<unsigned char> displayProfile;  // empty: sRGB

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// LittleCMS reports refused profiles through a handler; a refused profile is no failure here.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}
// Its constructor installs the handler; as a static local in MakeColorConversion it runs once,
// even when several threads arrive together.
struct QuietOnce {
    QuietOnce() { cmsSetLogErrorHandler(Quiet); }
};

// Goes by the description text alone: "sRGB IEC61966-2.1" passes, while a name lacking either part
// is converted like any other profile. The zeroed buffer reads as an empty name if nothing is
// written to it.
bool IsSrgb(cmsHPROFILE p) {
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    const std::string description(text);
    return description.rfind("sRGB", 0) == 0 && description.find("IEC61966") != std::string::npos;
}

}  // namespace

// Owns the transform, hence no copies: two owners would delete it twice. The layout is kept
// because ConvertPixels and ConvertBitmap choose their path by it.
class TColorConversion {
public:
    TColorConversion(cmsHTRANSFORM t, TPixelLayout l) : transform(t), layout(l) {}
    ~TColorConversion() { cmsDeleteTransform(transform); }
    TColorConversion(const TColorConversion&) = delete;
    TColorConversion& operator=(const TColorConversion&) = delete;
    cmsHTRANSFORM transform;
    TPixelLayout layout;
    std::unique_ptr<TMatrixShaper> fast;  // converts instead of `transform` where the pair allows it
};

void SetColorManagement(bool on) { management = on; }
bool ColorManagement() { return management; }

void SetDisplayProfile(std::vector<unsigned char> icc) {
    std::lock_guard lock(displayMutex);
    displayProfile = std::move(icc);
}

std::shared_ptr<const TColorConversion> MakeColorConversion(const unsigned char* icc, std::size_t size,
                                                            TPixelLayout layout) {
    static QuietOnce quiet;
    if (!management || !icc || size < 132) return nullptr;
    Profile in(cmsOpenProfileFromMem(icc, cmsUInt32Number(size)));
    if (!in) return nullptr;
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.get());
    cmsUInt32Number inFormat = 0;
    // The profile's colour space has to fit the channels the reader delivers; a grey profile on
    // BGR pixels, for example, yields no conversion.
    switch (layout) {
        case TPixelLayout::bgr:
            if (space != cmsSigRgbData) return nullptr;
            inFormat = TYPE_BGR_8;
            break;
        case TPixelLayout::bgra:
            if (space != cmsSigRgbData) return nullptr;
            inFormat = TYPE_BGRA_8;
            break;
        case TPixelLayout::grey:
            if (space != cmsSigGrayData) return nullptr;
            inFormat = TYPE_GRAY_8;
            break;
        case TPixelLayout::cmyk:
        case TPixelLayout::invertedCmyk:
            if (space != cmsSigCmykData) return nullptr;
            inFormat = layout == TPixelLayout::cmyk ? TYPE_CMYK_8 : TYPE_CMYK_8_REV;
            break;
    }
    std::vector<unsigned char> display;
    {
        // Copied under the lock, so that the lock is not held while LittleCMS works on the
        // profile.
        std::lock_guard lock(displayMutex);
        display = displayProfile;
    }
    Profile out(display.empty() ? nullptr : cmsOpenProfileFromMem(display.data(), cmsUInt32Number(display.size())));
    // The output is written as BGR, so a display profile of another colour space is dropped and
    // sRGB takes its place.
    if (out && cmsGetColorSpace(out.get()) != cmsSigRgbData) out.reset();
    if (!out) {
        // An sRGB picture on an sRGB display is left as it is.
        if ((layout == TPixelLayout::bgr || layout == TPixelLayout::bgra) && IsSrgb(in.get())) return nullptr;
        out.reset(cmsCreate_sRGBProfile());
        if (!out) return nullptr;
    }
    const bool alpha = layout == TPixelLayout::bgra;
    const cmsUInt32Number outFormat = alpha ? TYPE_BGRA_8 : TYPE_BGR_8;
    // LittleCMS does not carry the extra channel over unless told to, so BGRA needs the copy flag
    // to keep its alpha.
    const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | (alpha ? cmsFLAGS_COPY_ALPHA : 0);
    cmsHTRANSFORM t = nullptr;
    std::unique_ptr<TMatrixShaper> fast;
    if (layout == TPixelLayout::bgr || alpha) {
        // LittleCMS's exact pipeline is quicker to make than its optimised one; where the fast
        // path holds up against it, it does the converting and the optimised one is never made.
        if (cmsHTRANSFORM exact = cmsCreateTransform(in.get(), inFormat, out.get(), outFormat, INTENT_PERCEPTUAL,
                                                     flags | cmsFLAGS_NOOPTIMIZE)) {
            // `exact` is handed over as the reference for the fast path. It is kept as the
            // conversion's transform if that path is accepted and deleted if not, also after an
            // exception.
            try {
                fast = TMatrixShaper::For(in.get(), out.get(), exact, alpha ? 4 : 3);
            } catch (...) {
                // Only a way to be quicker: LittleCMS converts without it.
            }
            if (fast)
                t = exact;
            else
                cmsDeleteTransform(exact);
        }
    }
    if (!t) t = cmsCreateTransform(in.get(), inFormat, out.get(), outFormat, INTENT_PERCEPTUAL, flags);
    if (!t) return nullptr;
    std::shared_ptr<TColorConversion> conversion;
    try {
        conversion = std::make_shared<TColorConversion>(t, layout);
    } catch (...) {
        // No conversion object owns the transform yet, so it has to be deleted by hand.
        cmsDeleteTransform(t);
        return nullptr;
    }
    conversion->fast = std::move(fast);
    return conversion;
}

void ConvertPixels(const TColorConversion& c, const unsigned char* in, unsigned char* outBgr, std::size_t pixels) {
    if (c.fast)
        c.fast->Convert(in, outBgr, pixels, c.layout == TPixelLayout::bgra ? 4 : 3);
    else
        cmsDoTransform(c.transform, in, outBgr, cmsUInt32Number(pixels));
}

void ConvertBitmap(gdi::HBITMAP b, const TColorConversion& c) {
    if (!b) return;
    if ((b->bitCount == 24 && c.layout == TPixelLayout::bgr) || (b->bitCount == 32 && c.layout == TPixelLayout::bgra)) {
        const auto rows = [b, &c](gdi::LONG from, gdi::LONG to) {
            for (gdi::LONG y = from; y < to; ++y) {
                gdi::BYTE* row = b->MutableRowTop(y);
                ConvertPixels(c, row, row, std::size_t(b->width));
            }
        };
        // A photo's conversion costs about its decoding: shared out over the cores.
        const gdi::LONG parts = std::int64_t(b->width) * b->height >= (1 << 20)
                                    ? gdi::LONG(std::clamp(std::thread::hardware_concurrency(), 1u, 8u))
                                    : 1;
        RunInParallel(unsigned(parts), [&](unsigned i) {
            // Each part ends where the next begins, so no row is left out or converted twice: 10
            // rows in 4 parts give 0-2, 2-5, 5-7 and 7-10, the end not included.
            rows(b->height * gdi::LONG(i) / parts, b->height * gdi::LONG(i + 1) / parts);
        });
    } else if (b->bitCount <= 8 && c.layout == TPixelLayout::bgr) {
        // The pixels are indices and stay as they are; converting the table's entries recolours
        // them all.
        for (gdi::RGBQUAD& q : b->colors) {
            unsigned char bgr[3] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
            ConvertPixels(c, bgr, bgr, 1);
            q.rgbBlue = bgr[0], q.rgbGreen = bgr[1], q.rgbRed = bgr[2];
        }
    }
}

void CmykToBgr(const unsigned char* in, unsigned char* out, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        // What is left of white after each ink and the black.
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        // From here on 255 means no ink, which is how inverted data already comes.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Adding 127 rounds to the nearest value: 200 and 200 give 40127 / 255 = 157, where plain
        // division gives 156.
        out[0] = static_cast<unsigned char>((y * k + 127) / 255);
        out[1] = static_cast<unsigned char>((m * k + 127) / 255);
        out[2] = static_cast<unsigned char>((c * k + 127) / 255);
    }
}

std::vector<unsigned char> JpegIccProfile(const unsigned char* data, std::size_t size) {
    static const unsigned char tag[] = "ICC_PROFILE";  // with its zero: 12 bytes
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
    std::vector<std::pair<const unsigned char*, std::size_t>> parts;
    unsigned total = 0;
    std::size_t p = 2;
    while (p + 4 <= size) {
        if (data[p] != 0xFF) break;
        const unsigned char code = data[p + 1];
        // Extra 0xFF bytes may stand before a marker code; one is skipped at a time.
        if (code == 0xFF) {
            ++p;
            continue;
        }
        // Start of scan or end of image: the search covers the segments before the picture data.
        if (code == 0xDA || code == 0xD9) break;
        const std::size_t length = std::size_t(data[p + 2]) << 8 | data[p + 3];
        // The length counts its own two bytes but not the marker, so a smaller value or one
        // reaching past the data ends the search.
        if (length < 2 || p + 2 + length > size) break;
        const unsigned char* body = data + p + 4;
        if (code == 0xE2 && length >= 2 + 14 && std::memcmp(body, tag, 12) == 0) {
            const unsigned seq = body[12], count = body[13];
            // Numbers run from 1 to count, and the count must be the same in each segment;
            // otherwise the whole profile is given up.
            if (seq == 0 || count == 0 || seq > count || (total != 0 && count != total)) return {};
            total = count;
            parts.resize(count);
            if (parts[seq - 1].first) return {};
            // Keeps a pointer into `data`, less the 14 bytes of tag and numbers; bytes are copied
            // once the order is known.
            parts[seq - 1] = {body + 14, length - 2 - 14};
        }
        p += 2 + length;
    }
    std::vector<unsigned char> profile;
    for (const auto& [bytes, n] : parts) {
        // A null entry is a number that did not turn up, and a profile with a gap is of no use.
        if (!bytes) return {};
        profile.insert(profile.end(), bytes, bytes + n);
    }
    return profile;
}
