// Decoding a JPEG with libjpeg: the decompressors, the bands decoded on several threads
// and the rows left to the background. libjpeg reports failures by longjmp, so every
// setjmp lives in a small function that touches only plain data.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"
#include "platform/graphics/JpegLibrary.h"
#include "platform/graphics/Orientation.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/thread/Worker.h"

using namespace gdi;
using namespace jpeg_lib;

void jpeg_lib::JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
        std::snprintf(err->message, JMSG_LENGTH_MAX, "%s", kOverBudget);
    else
        (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

namespace {

// A file that ends early decodes to grey in libjpeg; we refuse it instead.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(cinfo);
}

// Rows a scratch band holds; ReadRows needs kScratchRows * width * 7 bytes of scratch.
constexpr unsigned kScratchRows = 64;

// Creates a decompressor over the bytes and reads the header: 0, or 1 with `message` set
// and nothing left to destroy.
int ReadHeader(JpegDecoder* d, const unsigned char* data, unsigned long size, char* message) {
    d->cinfo.err = jpeg_std_error(&d->err.mgr);
    d->err.mgr.error_exit = JpegErrorExit;
    d->err.mgr.emit_message = JpegEmitMessage;
    d->err.message[0] = 0;
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        std::memcpy(message, d->err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    jpeg_create_decompress(&d->cinfo);
    jpeg_mem_src(&d->cinfo, data, size);
    jpeg_read_header(&d->cinfo, TRUE);
    return 0;
}

// Starts a decompressor whose header has been read, delivering `space`: 0, or 1 as above.
int StartDecompress(JpegDecoder* d, J_COLOR_SPACE space, long memoryLimit, char* message) {
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        std::memcpy(message, d->err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    d->cinfo.out_color_space = space;
    d->cinfo.dct_method = JDCT_ISLOW;
    d->cinfo.mem->max_memory_to_use = memoryLimit;
    jpeg_start_decompress(&d->cinfo);
    return 0;
}

// What libjpeg is to deliver for a picture coded in `coded`. Only a grey picture with a
// profile to convert is delivered grey: without one libjpeg widens it to BGR itself.
J_COLOR_SPACE DeliveredSpace(J_COLOR_SPACE coded, bool greyConverted) {
    if (coded == JCS_CMYK || coded == JCS_YCCK) return JCS_CMYK;
    if (coded == JCS_GRAYSCALE && greyConverted) return JCS_GRAYSCALE;
    return JCS_EXT_BGR;  // straight into a 24-bit bitmap's byte order
}

// What libjpeg holds for a picture whose header `cinfo` has read, beyond the output plane:
// a progressive or multi-scan file keeps every component's coefficients for the whole
// picture (a block of 64 16-bit values per 8 x 8 samples); a single scan only a few rows.
std::uint64_t LibraryBytes(j_decompress_ptr cinfo) {
    if (!cinfo->progressive_mode && !jpeg_has_multiple_scans(cinfo)) return 0;
    std::uint64_t bytes = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        const std::uint64_t h = std::max(c.h_samp_factor, 1), v = std::max(c.v_samp_factor, 1);
        const std::uint64_t across = (std::uint64_t(c.width_in_blocks) + h - 1) / h * h;
        const std::uint64_t down = (std::uint64_t(c.height_in_blocks) + v - 1) / v * v;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

// Creates and starts a decompressor over the bytes as `plan` says: 0, or 1 with `message`
// set and nothing left to destroy.
int StartDecoder(JpegDecoder* d, const unsigned char* data, unsigned long size, const PixelPlan& plan,
                 char* message) {
    if (ReadHeader(d, data, size, message)) return 1;
    return StartDecompress(d, plan.space, plan.memoryLimit, message);
}

// Told of the rows written so far, every few rows; returns false to stop reading.
struct RowProgress {
    bool (*rowsDone)(void* ctx, unsigned upTo) noexcept;
    void* ctx;
};

// Converts and places `count` rows from stored row `y` decoded into `decoded` (rows of
// `decodedWidth` * plan.components bytes from stored column `at.cropFrom`) of a width x
// height picture, using `bgr` as scratch where the colour space changes.
void PlaceRows(const PixelPlan& plan, const Placement& at, unsigned width, unsigned height, unsigned y,
               unsigned count, unsigned decodedWidth, unsigned char* decoded, unsigned char* bgr, unsigned char* top,
               long stride) noexcept {
    const long decodedStride = long(decodedWidth) * plan.components;
    unsigned char* rows = decoded;
    long rowStride = decodedStride;
    if (plan.space != JCS_EXT_BGR) rows = bgr, rowStride = long(decodedWidth) * 3;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* in = decoded + long(i) * decodedStride;
        unsigned char* out = rows + long(i) * rowStride;
        if (plan.conversion)
            ConvertPixels(*plan.conversion, in, out, decodedWidth);
        else if (plan.space == JCS_CMYK)
            CmykToBgr(in, out, decodedWidth, plan.inverted);
    }
    const unsigned from = at.cropFrom, to = from + decodedWidth;
    const unsigned putFrom = at.putTo ? at.putFrom : from, putTo = at.putTo ? at.putTo : to;
    const auto place = [&](unsigned y0, unsigned y1, unsigned x0, unsigned x1) {
        x0 = std::max({x0, from, putFrom}), x1 = std::min({x1, to, putTo});
        if (y0 < y1 && x0 < x1)
            PlaceStoredColumns(plan.orientation, width, height, y0, y1 - y0, x0, x1,
                               rows + long(y0 - y) * rowStride + long(x0 - from) * 3, rowStride, 3, top, stride);
    };
    // The rows beside the rectangle another band puts, then the columns either side of it.
    const TStoredRect& p = at.placed;
    const unsigned end = y + count, in0 = std::clamp(p.y0, y, end), in1 = std::clamp(p.y1, in0, end);
    if (p.x0 >= p.x1 || in0 == in1) return place(y, end, from, to);
    place(y, in0, from, to);
    place(in0, in1, from, p.x0);
    place(in0, in1, p.x1, to);
    place(in1, end, from, to);
}

// Reads rows [first, last) of a started decompressor into top + row * stride. With
// `finish` it goes on to the end of the file as a single pass does (what follows the
// last row can still fail); otherwise it stops at `last`. The decompressor is destroyed
// either way. 0, 1 with `message` set, or 2 when `progress` stopped it. Rows that pass
// through the scratch band go where `plan` and `at` say; a crop `at` names is the
// decoder's already.
int ReadRows(JpegDecoder* d, unsigned first, unsigned last, unsigned char* top, long stride, bool finish,
             char* message, const RowProgress* progress = nullptr, const PixelPlan* plan = nullptr,
             unsigned char* scratch = nullptr, const Placement& at = {}) {
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        std::memcpy(message, d->err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    jpeg_decompress_struct& cinfo = d->cinfo;
    const unsigned width = cinfo.image_width;  // never scaled; the decoder may come cropped
    const bool inPlace = !plan || plan->InPlace();
    if (first > 0) jpeg_skip_scanlines(&cinfo, first);
    while (cinfo.output_scanline < last) {
        const unsigned y = cinfo.output_scanline;
        if (inPlace) {
            JSAMPROW rows[4];
            const unsigned n = std::min(4u, last - y);
            for (unsigned i = 0; i < n; ++i) rows[i] = top + long(y + i) * stride;
            const unsigned got = jpeg_read_scanlines(&cinfo, rows, n);
            if (plan && plan->conversion)
                for (unsigned i = 0; i < got; ++i) ConvertPixels(*plan->conversion, rows[i], rows[i], cinfo.output_width);
        } else {
            JSAMPROW rows[kScratchRows];
            const unsigned n = std::min(kScratchRows, last - y);
            const long rowBytes = long(cinfo.output_width) * plan->components;
            for (unsigned i = 0; i < n; ++i) rows[i] = scratch + long(i) * rowBytes;
            unsigned got = 0;
            while (got < n) got += jpeg_read_scanlines(&cinfo, rows + got, n - got);
            PlaceRows(*plan, at, width, cinfo.output_height, y, got, cinfo.output_width, scratch,
                      scratch + long(kScratchRows) * rowBytes, top, stride);
        }
        if (progress && (cinfo.output_scanline % 16 < cinfo.output_scanline - y || cinfo.output_scanline == last) &&
            !progress->rowsDone(progress->ctx, cinfo.output_scanline)) {
            jpeg_destroy_decompress(&cinfo);
            return 2;
        }
    }
    if (finish) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int RowsPerIMCU(const jpeg_decompress_struct& cinfo) {
#if JPEG_LIB_VERSION >= 70
    return cinfo.max_v_samp_factor * cinfo.min_DCT_v_scaled_size;
#else
    return cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
#endif
}

constexpr unsigned kBandCap = 4;
constexpr std::uint64_t kDefaultMinPixels = 1000000;
thread_local unsigned bandsOfLastDecode = 1;
thread_local bool laterOfLastDecode = false;

// One band's work and outcome; plain data, shared with the thread that decodes it.
struct Band {
    const unsigned char* data;
    unsigned long size;
    unsigned width, height;
    unsigned char* top;
    long stride;
    unsigned first, last;
    bool finish;
    const PixelPlan* plan;
    unsigned char* scratch;
    int failed;
    char message[JMSG_LENGTH_MAX];
};

// Starts a further decompressor for the same picture: 0, or 1 with `message` set.
int StartAnother(JpegDecoder* d, const unsigned char* data, unsigned long size, const PixelPlan& plan,
                 unsigned width, unsigned height, char* message) noexcept {
    if (StartDecoder(d, data, size, plan, message)) return 1;
    if (d->cinfo.output_width != width || d->cinfo.output_height != height ||
        unsigned(d->cinfo.output_components) != plan.components) {
        jpeg_destroy_decompress(&d->cinfo);
        std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image changed between reads");
        return 1;
    }
    return 0;
}

void DecodeBand(Band* band) noexcept {
    JpegDecoder d;
    if (StartAnother(&d, band->data, band->size, *band->plan, band->width, band->height, band->message)) {
        band->failed = 1;
        return;
    }
    band->failed = ReadRows(&d, band->first, band->last, band->top, band->stride, band->finish, band->message,
                            nullptr, band->plan, band->scratch);
}

// What skipping a row costs against decoding it, from the file's size (measured with
// libjpeg-turbo: skipping a compressed byte costs about as much as decoding 4 pixels,
// decoding it about 5).
double SkipCost(const jpeg_decompress_struct& cinfo, unsigned long fileSize) {
    const double bytesPerRow = double(fileSize) / cinfo.output_height;
    return (4 * bytesPerRow + cinfo.output_width / 32.0) / (cinfo.output_width + 5 * bytesPerRow);
}

// Splits a started decompressor's picture into bands: returns how many and where each
// starts (a multiple of the iMCU height; starts[count] is the height). A band below the
// first entropy-decodes everything above it to get there, with several scans the whole
// file, so those pictures take one pass. The first bands are taller, so that all end at
// about the same time.
unsigned PlanBands(jpeg_decompress_struct& cinfo, unsigned long fileSize, TJpegBanding banding,
                   unsigned starts[kBandCap + 1]) {
    if (banding.maxBands == 0) banding = DefaultJpegBanding();
    const unsigned width = cinfo.output_width, height = cinfo.output_height;
    const unsigned imcu = unsigned(RowsPerIMCU(cinfo));
    starts[0] = 0, starts[1] = height;
    if (banding.maxBands < 2 || std::uint64_t(width) * height < banding.minPixels || cinfo.progressive_mode ||
        jpeg_has_multiple_scans(&cinfo) || imcu == 0)
        return 1;
    const unsigned wanted = std::min({banding.maxBands, kBandCap, (height + imcu - 1) / imcu});
    const double skip = SkipCost(cinfo, fileSize);
    // Band i decodes its rows and skips starts[i]; the same cost c for every band gives
    // starts[i + 1] = starts[i] * (1 - skip) + c, with starts[wanted] = height.
    const double c = height * skip / (1 - std::pow(1 - skip, double(wanted)));
    unsigned count = 1;
    double at = 0;
    for (unsigned i = 1; i < wanted; ++i) {
        at = at * (1 - skip) + c;
        const unsigned row = unsigned(std::lround(at / imcu)) * imcu;
        if (row > starts[count - 1] && row < height) starts[count++] = row;
    }
    starts[count] = height;
    return count;
}

// The rows off the screen are needed only later: until then the toolkit's start-up and
// the first paint go first. Only the calling thread's priority changes.
void LetTheScreenGoFirst() noexcept { LowerThisThread(10); }

// Crops a started decompressor to stored columns [*from, *from + *width), widened to
// where libjpeg can start: 0, or 1 with `message` set and nothing left to destroy.
int CropColumns(JpegDecoder* d, unsigned* from, unsigned* width, char* message) {
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        std::memcpy(message, d->err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    JDIMENSION x = *from, w = *width;
    jpeg_crop_scanline(&d->cinfo, &x, &w);
    *from = x, *width = w;
    return 0;
}

// Where the second of two decoders starts so that both end together: the first reads
// rows [from, split) after skipping `from` rows, the second skips `split` rows and reads
// on to `to`; reading a row costs `row` (1 for a whole one), skipping it `skip`.
unsigned BalancedSplit(unsigned from, unsigned to, double row, double skip, unsigned imcu) {
    const double at = (row * (from + to) - skip * from) / (2 * row - skip);
    return unsigned(std::lround(at / imcu)) * imcu;
}

// Whether a started decode can go on in the background, and how: only a picture that
// would be decoded in bands, whose scan ends cleanly, so that nothing can fail any more.
// 0 with `plan` set, 0 when it cannot, or 1 with `message` set and `d` destroyed.
int PlanLater(const unsigned char* data, unsigned long size, JpegDecoder& d, unsigned bands, int orientation,
              const TJpegOptions& options, LaterPlan* plan, char* message) {
    const unsigned screen = options.rowsLaterScreen;
    if (!plan || screen == 0 || bands < 2 || !JpegScanEndsCleanly(d.cinfo.src->next_input_byte, data + size))
        return 0;
    const unsigned width = d.cinfo.output_width, height = d.cinfo.output_height;
    const unsigned imcu = unsigned(RowsPerIMCU(d.cinfo));
    // The upright pixels a screen shows of the picture centred on it, as stored pixels.
    const bool swaps = OrientationSwapsAxes(orientation);
    const unsigned uw = swaps ? height : width, uh = swaps ? width : height;
    const unsigned across = options.columnsLaterScreen ? std::min(options.columnsLaterScreen, uw) : uw;
    const unsigned down = std::min(screen, uh);
    const TStoredRect shown = StoredRect(orientation, width, height, (uw - across) / 2, (uh - down) / 2,
                                         (uw - across) / 2 + across, (uh - down) / 2 + down);
    const unsigned shownFrom = shown.y0 / imcu * imcu, shownTo = std::min(height, (shown.y1 + imcu - 1) / imcu * imcu);
    const double skip = SkipCost(d.cinfo, size);
    if (!swaps) {
        // The lower half of the rows skips further: both halves end together.
        const unsigned split = BalancedSplit(shownFrom, shownTo, 1, skip, imcu);
        if (split <= shownFrom || split >= height) return 0;
        plan->shownFrom = shownFrom, plan->split = split, plan->shownTo = shownTo;
        return 0;
    }
    // Rows become columns: every stored row holds some of the screen, a few of its columns.
    if ((shown.x0 == 0 && shown.x1 == width) || shownTo - shownFrom < 2 * imcu) return 0;
    // A cropped row still costs its entropy decoding, as a skipped one does; a turned pixel
    // costs half again an upright one's share (placed down a column, measured).
    const double row = skip + 1.5 * (1 - skip) * double(shown.x1 - shown.x0) / width;
    const unsigned split =
        std::clamp(BalancedSplit(shownFrom, shownTo, row, skip, imcu), shownFrom + imcu, shownTo - imcu);
    const unsigned rest = BalancedSplit(0, height, 1, skip, imcu);
    if (rest == 0 || rest >= height) return 0;
    // A crop's edge columns are upsampled as a picture's edge: the crop takes a margin
    // either side, whose columns are left to the whole rows.
    const unsigned margin = unsigned(d.cinfo.max_h_samp_factor) * DCTSIZE;
    const unsigned putFrom = shown.x0 < margin ? 0 : shown.x0, putTo = shown.x1 + margin > width ? width : shown.x1;
    if (putFrom == 0 && putTo == width) return 0;  // the crop would be whole rows
    unsigned cropFrom = putFrom == 0 ? 0 : putFrom - margin;
    unsigned cropWidth = (putTo == width ? width : putTo + margin) - cropFrom;
    if (CropColumns(&d, &cropFrom, &cropWidth, message)) return 1;
    plan->shownFrom = shownFrom, plan->split = split, plan->shownTo = shownTo;
    plan->crop = {cropFrom, cropFrom + cropWidth, putFrom, putTo, {}};
    plan->rest = rest;
    return 0;
}

// Decides the plan of a picture whose header `d` has read; false when memory ran out.
bool PlanPixels(const unsigned char* data, unsigned long size, const jpeg_decompress_struct& cinfo,
                PictureColours* colours) noexcept {
    try {
        PixelPlan& plan = colours->plan;
        plan.orientation = JpegFileOrientation(data, size);
        const J_COLOR_SPACE coded = cinfo.jpeg_color_space;
        const bool cmyk = coded == JCS_CMYK || coded == JCS_YCCK;
        plan.inverted = cmyk && cinfo.saw_Adobe_marker;
        if (ColorManagement()) {
            const std::vector<unsigned char> icc = JpegIccProfile(data, size);
            if (!icc.empty()) {
                const TPixelLayout layout = cmyk ? (plan.inverted ? TPixelLayout::invertedCmyk : TPixelLayout::cmyk)
                                            : coded == JCS_GRAYSCALE ? TPixelLayout::grey
                                                                     : TPixelLayout::bgr;
                colours->conversion = MakeColorConversion(icc.data(), icc.size(), layout);
            }
        }
        plan.conversion = colours->conversion.get();
        plan.space = DeliveredSpace(coded, plan.conversion != nullptr);
        plan.components = plan.space == JCS_CMYK ? 4 : plan.space == JCS_GRAYSCALE ? 1 : 3;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

int jpeg_lib::DecodeJpeg(const unsigned char* data, unsigned long size, const TJpegOptions& options,
                         DecodeTarget target, char* message, PictureColours* colours, LaterPlan* later) {
    bandsOfLastDecode = 1;
    laterOfLastDecode = false;
    StartedDecoder owner(new JpegDecoder());
    JpegDecoder& first = *owner;
    if (ReadHeader(&first, data, size, message)) return 1;
    if (!PlanPixels(data, size, first.cinfo, colours)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "Insufficient memory");
        return 1;
    }
    const bool swaps = OrientationSwapsAxes(colours->plan.orientation);
    // Before any scan is read: a progressive file takes in every scan at the start.
    {
        const unsigned w = first.cinfo.image_width, h = first.cinfo.image_height;
        if (!target.admit(target.ctx, swaps ? h : w, swaps ? w : h, LibraryBytes(&first.cinfo),
                          &colours->plan.memoryLimit)) {
            jpeg_destroy_decompress(&first.cinfo);
            std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image is too large (%u x %u)", w, h);
            return 1;
        }
    }
    const PixelPlan& plan = colours->plan;
    if (StartDecompress(&first, plan.space, plan.memoryLimit, message)) return 1;
    const unsigned width = first.cinfo.output_width, height = first.cinfo.output_height;
    long stride = 0;
    unsigned char* top = target.prepare(target.ctx, swaps ? height : width, swaps ? width : height, &stride);
    if (!top) {
        std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image is too large (%u x %u)", width, height);
        return 1;
    }
    unsigned starts[kBandCap + 1];
    const unsigned count = PlanBands(first.cinfo, size, options.banding, starts);
    std::vector<unsigned char> scratch;
    if (!plan.InPlace()) {
        try {
            scratch.resize(std::size_t(count) * kScratchRows * width * 7);
        } catch (const std::exception&) {
            std::snprintf(message, JMSG_LENGTH_MAX, "Insufficient memory");
            return 1;
        }
    }
    if (later && PlanLater(data, size, first, count, plan.orientation, options, later, message)) {
        return 1;
    }
    if (later && later->split) {
        later->first = std::move(owner);
        later->top = top;
        later->stride = stride;
        bandsOfLastDecode = 2;
        laterOfLastDecode = true;
        return 0;
    }
    bandsOfLastDecode = count;
    Band bands[kBandCap];
    for (unsigned i = 0; i < count; ++i)
        bands[i] = Band{data,      size, width, height, top, stride, starts[i], starts[i + 1], i + 1 == count, &plan,
                        scratch.empty() ? nullptr : scratch.data() + std::size_t(i) * kScratchRows * width * 7,
                        0,         {}};
    RunInParallel(count, [&](unsigned i) {
        if (i > 0) return DecodeBand(&bands[i]);
        bands[0].failed = ReadRows(&first, 0, bands[0].last, top, stride, bands[0].finish, bands[0].message, nullptr,
                                   &plan, bands[0].scratch);
    });
    for (unsigned i = 0; i < count; ++i)
        if (bands[i].failed) {
            std::memcpy(message, bands[i].message, JMSG_LENGTH_MAX);
            return 1;
        }
    return 0;
}

bool JpegScanEndsCleanly(const unsigned char* scan, const unsigned char* end) {
    // libjpeg ends the scan at the first marker in its data and reads the markers after it.
    // Restart markers are taken or passed over, and the end of image ends the decode;
    // any other marker may fail it, and so does data that runs out before a marker.
    const unsigned char* p = scan;
    while (p < end) {
        p = static_cast<const unsigned char*>(std::memchr(p, 0xFF, std::size_t(end - p)));
        if (!p) return false;
        while (p < end && *p == 0xFF) ++p;  // fill bytes
        if (p == end) return false;
        const unsigned char code = *p++;
        if (code == 0xD9) return true;
        if (code != 0 && (code & 0xF8) != 0xD0) return false;  // neither stuffing nor a restart
    }
    return false;
}

TJpegRows::TJpegRows(TSharedBytes data, UniqueBitmap pixels, LaterPlan later, PictureColours colours)
    : data_(std::move(data)), colours_(std::move(colours)), pixels_(std::move(pixels)), top_(later.top),
      stride_(later.stride) {
    const unsigned height = unsigned(OrientationSwapsAxes(colours_.plan.orientation) ? pixels_->width : pixels_->height);
    Part* order[2][2];  // each worker's parts, the first worker's first with `later.first`
    if (later.crop.cropTo > later.crop.cropFrom) {
        // The screen's columns of its rows, then every row but those columns.
        const Placement& crop = later.crop;
        const Placement rest{0, 0, 0, 0, {crop.putFrom, later.shownFrom, crop.putTo, later.shownTo}};
        Part& top = parts_[0];
        Part& above = parts_[1];
        Part& below = parts_[2];
        Part& bottom = parts_[3];
        above.first = later.shownFrom, above.last = later.split, above.shownTo = later.split;
        below.first = later.split, below.last = later.shownTo, below.shownTo = later.shownTo;
        above.placement = below.placement = crop;
        top.last = later.rest;
        bottom.first = later.rest, bottom.last = height, bottom.finish = true, bottom.shownTo = later.rest;
        top.placement = bottom.placement = rest;
        order[0][0] = &above, order[0][1] = &top, order[1][0] = &below, order[1][1] = &bottom;
    } else {
        parts_[0].last = later.shownFrom;
        parts_[1].first = later.shownFrom, parts_[1].last = later.split, parts_[1].shownTo = later.split;
        parts_[2].first = later.split, parts_[2].last = height, parts_[2].finish = true;
        parts_[2].shownTo = later.shownTo;
        order[0][0] = &parts_[1], order[0][1] = &parts_[0], order[1][0] = &parts_[2], order[1][1] = &parts_[3];
    }
    for (Part& p : parts_) p.done = p.first, p.ended = p.first == p.last;
    // Where no thread can be had, the parts are read in place.
    try {
        workers_[1] = TWorker([this, order] { Work({order[1][0], order[1][1]}, nullptr); });
    } catch (const std::system_error&) {
        Work({order[1][0], order[1][1]}, nullptr);
    }
    StartedDecoder first = std::move(later.first);
    try {
        JpegDecoder* d = first.get();
        workers_[0] = TWorker([this, d, order] { Work({order[0][0], order[0][1]}, StartedDecoder(d)); });
        (void)first.release();  // the worker owns it
    } catch (const std::system_error&) {
        Work({order[0][0], order[0][1]}, std::move(first));
    }
}

TJpegRows::~TJpegRows() {
    stop_ = true;
    for (auto& w : workers_) w.Join();
}

bool TJpegRows::RowsDone(void* ctx, unsigned upTo) noexcept {
    auto* p = static_cast<Progress*>(ctx);
    if (!p->yielded && upTo >= p->part->shownTo) {
        LetTheScreenGoFirst();
        p->yielded = true;
    }
    {
        std::lock_guard lock(p->rows->mutex_);
        p->part->done = std::min(upTo, p->part->last);
    }
    p->rows->changed_.notify_all();
    return !p->rows->stop_;
}

void TJpegRows::Run(Part* part, JpegDecoder* started) noexcept {
    JpegDecoder own;
    JpegDecoder* d = started;
    char message[JMSG_LENGTH_MAX] = {};
    int failed = 0;
    const PixelPlan& plan = colours_.plan;
    if (!d) {
        failed = StartDecoder(&own, data_.data, size_t(data_.size), plan, message);
        d = &own;
        const Placement& at = part->placement;
        if (!failed && at.cropTo > at.cropFrom) {
            unsigned from = at.cropFrom, width = at.cropTo - at.cropFrom;
            failed = CropColumns(d, &from, &width, message);
            if (!failed && (from != at.cropFrom || width != at.cropTo - at.cropFrom)) {
                jpeg_destroy_decompress(&d->cinfo);
                std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image changed between reads");
                failed = 1;
            }
        }
    }
    std::vector<unsigned char> scratch;
    if (!failed && !plan.InPlace()) {
        try {
            scratch.resize(std::size_t(kScratchRows) * d->cinfo.output_width * 7);
        } catch (const std::exception&) {
            jpeg_destroy_decompress(&d->cinfo);
            std::snprintf(message, JMSG_LENGTH_MAX, "Insufficient memory");
            failed = 1;
        }
    }
    if (!failed) {
        Progress progress{this, part, part->shownTo <= part->first};
        if (progress.yielded) LetTheScreenGoFirst();
        const RowProgress report{RowsDone, &progress};
        failed = ReadRows(d, part->first, part->last, top_, stride_, part->finish, message, &report, &plan,
                          scratch.empty() ? nullptr : scratch.data(), part->placement);
    }
    {
        std::lock_guard lock(mutex_);
        part->ended = true;
        part->failed = failed == 1;
        if (part->failed) std::memcpy(part->message, message, JMSG_LENGTH_MAX);
    }
    changed_.notify_all();
}

void TJpegRows::Work(std::initializer_list<Part*> parts, StartedDecoder started) noexcept {
    for (Part* part : parts) {
        if (part->first == part->last) continue;
        if (stop_) {
            {
                std::lock_guard lock(mutex_);
                part->ended = true;
            }
            changed_.notify_all();
            continue;
        }
        Run(part, started.get());
        started.reset();  // used up by the first part
    }
}

bool TJpegRows::Puts(const Part& part, const TStoredRect& r) {
    const unsigned y0 = std::max(r.y0, part.first), y1 = std::min(r.y1, part.last);
    if (y0 >= y1) return false;
    const Placement& at = part.placement;
    if (at.putTo > at.putFrom && (r.x1 <= at.putFrom || r.x0 >= at.putTo)) return false;
    // Within the rectangle another part puts, nothing of this part's.
    const TStoredRect& p = at.placed;
    if (p.x0 >= p.x1) return true;
    return !(p.x0 <= r.x0 && r.x1 <= p.x1 && p.y0 <= y0 && y1 <= p.y1);
}

void TJpegRows::Wait(unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    const int o = colours_.plan.orientation;
    const unsigned w = unsigned(pixels_->width), h = unsigned(pixels_->height);
    x1 = std::min(x1, w), y1 = std::min(y1, h);
    if (x0 >= x1 || y0 >= y1) return;
    const bool swaps = OrientationSwapsAxes(o);
    const TStoredRect r = StoredRect(o, swaps ? h : w, swaps ? w : h, x0, y0, x1, y1);
    std::unique_lock lock(mutex_);
    for (Part& p : parts_) {
        if (!Puts(p, r)) continue;
        const unsigned upTo = std::min(r.y1, p.last);
        changed_.wait(lock, [&] { return p.ended || p.done >= upTo; });
        if (p.failed) throw Exception(std::string("JPEG error: ") + p.message);
    }
}

void TJpegRows::WaitAll() {
    std::unique_lock lock(mutex_);
    for (Part& p : parts_) {
        changed_.wait(lock, [&] { return p.ended; });
        if (p.failed) throw Exception(std::string("JPEG error: ") + p.message);
    }
}

bool TJpegRows::AllIn() {
    std::lock_guard lock(mutex_);
    for (const Part& p : parts_)
        if (!p.ended || p.failed) return false;
    return true;
}

TJpegBanding DefaultJpegBanding() {
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    // With every core taken (many pictures opening at once), a band's skipping is only
    // extra work: a single pass each finishes them all sooner.
    if (RunnableThreads() > 2 * cores) return {1, kDefaultMinPixels};
    return {std::min(cores, kBandCap), kDefaultMinPixels};
}

unsigned JpegBandsOfLastDecode() { return bandsOfLastDecode; }
bool JpegRowsLaterOfLastDecode() { return laterOfLastDecode; }
