// TIFF through libtiff: the first page, read by the library's RGBA reader (every
// photometric interpretation, bit depth and compression it knows, its orientation tag
// applied) straight into our canvas, which then only needs its bytes reordered.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "formats/Formats.h"
#include "platform/graphics/PictureBudget.h"

namespace {

const std::string Failure = "TIFF error: ";

// The file's bytes as the library's client procedures see them.
struct MemoryFile {
    const std::vector<std::uint8_t>& data;
    toff_t at = 0;
    std::string error;  // the library's first error message
};

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->at >= f->data.size()) return 0;
    const auto n = std::min<toff_t>(toff_t(size), f->data.size() - f->at);
    std::memcpy(buffer, f->data.data() + f->at, std::size_t(n));
    f->at += n;
    return tmsize_t(n);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = f->at;
    if (whence == SEEK_END) base = f->data.size();
    // Offsets are unsigned: a negative one relative to the current place wraps, as lseek's would.
    f->at = base + offset;
    return f->at;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f->error = text;
    }
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }  // not shown

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

[[noreturn]] void Fail(const MemoryFile& f, const char* fallback) {
    throw Exception(Failure + (f.error.empty() ? std::string(fallback) : f.error));
}

}  // namespace

void TTiffImage::Decode(std::vector<std::uint8_t>& data) {
    MemoryFile file{data, 0, {}};
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) throw EOutOfResources("Out of system resources");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &file);
    // No single allocation of the library (a strip, a tile, a table) beyond what the
    // budget would let a picture have.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(std::min<std::uint64_t>(PictureBudget(), 1ull << 40)));
    // "m": read through our procedures, no mapping.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("picture", "rm", &file, ReadProc, WriteProc, SeekProc,
                                                            CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
    if (!tif) Fail(file, "not a TIFF file");
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        Fail(file, "the picture has no size");
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) throw EPictureTooLarge(Failure + "the picture is too large");
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), reason)) throw Exception(Failure + reason);
    TDecodeTarget target = NewTarget(int(w), int(h), 0, Failure);
    // The canvas's rows are exactly width * 4 bytes, as the reader writes them.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, reinterpret_cast<std::uint32_t*>(target.bits), ORIENTATION_TOPLEFT,
                                   1))
        Fail(file, "broken image data");
    // The reader gives R, G, B, A in memory with the colour multiplied by the opacity.
    SwapRedBlue(target.bits, target.stride, target.width, target.height);
    const bool alpha = AnyTranslucent(target.bits, target.stride, target.width, target.height);
    std::uint32_t iccSize = 0;
    const std::uint8_t* icc = nullptr;
    std::vector<std::uint8_t> profile;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc) profile.assign(icc, icc + iccSize);
    SetStill(std::move(target), TDecodedLayout{alpha, true, BgraConversion(profile)});
}
