#pragma once
// What the JPEG files share: libjpeg's error manager, which turns a failure into a
// longjmp with the message kept, the decoder's and the encoder's entry points and what
// they take, and the rows decoded in the background. Not for use outside this folder.
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>

#include <jpeglib.h>

#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/JpegBands.h"
#include "platform/graphics/Orientation.h"
#include "platform/graphics/Streams.h"
#include "platform/raster/raster.h"
#include "platform/thread/Worker.h"

namespace jpeg_lib {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// What a decode that would outgrow the memory left to it fails with; libjpeg asks for a
// backing store then, and we have none.
constexpr char kOverBudget[] = "over the picture budget";

extern "C" void JpegErrorExit(j_common_ptr cinfo);

struct DecodeTarget {
    // Called with the size the header declares, before any scan is read, and what libjpeg
    // will hold besides the picture's plane; false refuses the picture. Sets the memory
    // libjpeg may take. Must not throw.
    bool (*admit)(void* ctx, unsigned width, unsigned height, std::uint64_t libraryBytes, long* memoryLimit) noexcept;
    // Called once the decoder has started; returns the first (top) row and the row stride,
    // or nullptr to abort. Must not throw.
    unsigned char* (*prepare)(void* ctx, unsigned width, unsigned height, long* stride) noexcept;
    void* ctx;
};

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JpegError err;
};

// Destroying a decompressor twice is harmless, so the owner may outlive ReadRows.
struct DecoderDeleter {
    void operator()(JpegDecoder* d) const {
        jpeg_destroy_decompress(&d->cinfo);
        delete d;
    }
};
using StartedDecoder = std::unique_ptr<JpegDecoder, DecoderDeleter>;

// What the decoded rows are and where they go: rows of a picture stored turned or in
// another colour space than the screen's pass through a scratch band, are converted to
// BGR there and placed upright; the others land in the bitmap as they are decoded.
struct PixelPlan {
    int orientation = 1;
    J_COLOR_SPACE space = JCS_EXT_BGR;  // what libjpeg delivers
    unsigned components = 3;
    bool inverted = false;  // CMYK as Adobe writes it
    const TColorConversion* conversion = nullptr;
    long memoryLimit = 0;  // libjpeg's own, over the picture budget; 0: none
    bool InPlace() const { return orientation == 1 && space == JCS_EXT_BGR; }
};

// Where a band's decoded pixels go besides the plan: decoded from stored column
// `cropFrom` to `cropTo` (both 0: whole rows), of which only [putFrom, putTo) are put
// (both 0: all), leaving alone the stored rectangle `placed` (empty: none), whose pixels
// another band puts.
struct Placement {
    unsigned cropFrom = 0, cropTo = 0;
    unsigned putFrom = 0, putTo = 0;
    TStoredRect placed{0, 0, 0, 0};
};

// A decode left to go on in the background (see TJpegRows). Stored rows [shownFrom,
// shownTo) hold what a screen shows; split where the second worker starts on them. A
// picture stored turned shows only some stored columns of them: `crop` decodes those
// first (`first` comes cropped so), and every row is decoded again after.
struct LaterPlan {
    StartedDecoder first;
    unsigned char* top = nullptr;
    long stride = 0;
    unsigned shownFrom = 0, split = 0, shownTo = 0;
    Placement crop;  // none: whole rows
    unsigned rest = 0;  // turned: where the second worker starts on all rows
};

// The picture's own settings: its orientation and embedded profile, and the colour
// space libjpeg delivers it in. Plain data for the decoders; `conversion` keeps the
// profile's conversion alive.
struct PictureColours {
    PixelPlan plan;
    std::shared_ptr<const TColorConversion> conversion;
};

// 0 on success; otherwise 1 with `message` set: the failure a single pass would meet
// first, that is the failure of the topmost band that failed. With `later` planned, the
// rows are left to TJpegRows. `colours` receives the picture's plan.
int DecodeJpeg(const unsigned char* data, unsigned long size, const TJpegOptions& options, DecodeTarget target,
               char* message, PictureColours* colours, LaterPlan* later = nullptr);

struct EncodeSource {
    const unsigned char* top;  // BGR rows, top first
    long stride;
    unsigned width, height;
};

// 0, or 1 with `message` set.
int EncodeJpeg(EncodeSource src, int quality, unsigned char** out, unsigned long* outSize, char* message);

}  // namespace jpeg_lib

// The rows of a picture that decodes in the background, shared by the graphics that
// show it. Two workers: the first reads the rows the screen shows down to a middle row,
// then the rows above them; the second reads from that middle row to the end of the file.
// A picture stored turned shows a stored column range of every row: the workers first
// read those columns of the rows the screen shows (above and below the middle row), then
// whole rows, top half and bottom half.
class TJpegRows {
public:
    // Decodes `data` into the rows at later.top (kept alive by `pixels`), later.first
    // being a decompressor started (and cropped) on the bytes.
    TJpegRows(TSharedBytes data, gdi::UniqueBitmap pixels, jpeg_lib::LaterPlan later, jpeg_lib::PictureColours colours);
    ~TJpegRows();
    TJpegRows(const TJpegRows&) = delete;
    TJpegRows& operator=(const TJpegRows&) = delete;
    // Waits until the upright pixels [x0, x1) x [y0, y1) are in; raises the failure of a
    // part they need.
    void Wait(unsigned x0, unsigned y0, unsigned x1, unsigned y1);
    // Waits for the end of the file; raises the failure a single pass meets first.
    void WaitAll();
    bool AllIn();

private:
    struct Part {
        unsigned first = 0, last = 0;  // rows; the part skips to `first`
        jpeg_lib::Placement placement;
        bool finish = false;
        unsigned shownTo = 0;  // past this row the part yields to the rest of the program
        unsigned done = 0;  // rows [first, done) are in
        bool ended = false;
        bool failed = false;
        char message[JMSG_LENGTH_MAX] = {};
    };
    struct Progress {
        TJpegRows* rows;
        Part* part;
        bool yielded;
    };
    static bool RowsDone(void* ctx, unsigned upTo) noexcept;
    void Run(Part* part, jpeg_lib::JpegDecoder* started) noexcept;
    void Work(std::initializer_list<Part*> parts, jpeg_lib::StartedDecoder started) noexcept;
    // Whether `part` puts any pixel of the stored rectangle `r`.
    static bool Puts(const Part& part, const TStoredRect& r);

    TSharedBytes data_;
    jpeg_lib::PictureColours colours_;
    gdi::UniqueBitmap pixels_;
    unsigned char* top_;
    long stride_;
    Part parts_[4];  // those of a turned picture need all four
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    TWorker workers_[2];  // last: joined before the rest goes
};
