// The JPEG graphic over libjpeg: a decode or an encode fails as a result code (see
// JpegLibrary.h), which the C++ side turns into an exception.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegLibrary.h"
#include "platform/graphics/PictureBudget.h"

using namespace gdi;
using namespace jpeg_lib;

namespace {

// Carries results out of the two decode callbacks, which cannot throw through the library and so
// leave their outcome here for LoadFromStream.
struct PrepareContext {
    HBITMAP bitmap = nullptr;
    std::string refusal;  // why the picture was refused before anything was allocated
    std::shared_ptr<TPictureReservation> plane;  // for as long as the pixels live
    std::unique_ptr<TPictureReservation> library;  // for the decode
};

std::uint64_t PlaneBytes(unsigned width, unsigned height) {
    // The cast makes the product 64-bit. At the pixel limit of 2^28 the colour bytes alone come to
    // 805,306,368, before any row padding.
    return std::uint64_t(gdi::DibRowBytes(width, 24)) * height;
}

// libjpeg's working buffers besides the whole-picture ones, which the budget leaves to it.
constexpr std::uint64_t kLibraryWorkingBytes = std::uint64_t(16) << 20;

// Decides from the header's size whether decoding may go on: it takes the budget for the pixels
// and the library, and sets the library's memory limit. False stops the decode, with the reason in
// `refusal` where there is one.
bool AdmitPicture(void* ctx, unsigned width, unsigned height, std::uint64_t libraryBytes, long* memoryLimit) noexcept {
    auto* c = static_cast<PrepareContext*>(ctx);
    try {
        if (width == 0 || height == 0) return false;
        // Widened before multiplying, so large sides cannot wrap around. 16384 x 16384 is exactly
        // the limit and passes; 20000 x 15000 is 300,000,000 pixels and is refused.
        if (static_cast<long long>(width) * height > MaxPicturePixels) {
            c->refusal = "The picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels).";
            return false;
        }
        // Both needs are checked as one sum before either is reserved, so a picture that fits only
        // without the library's share is turned away at once.
        CheckPictureBytes(PlaneBytes(width, height) + libraryBytes);
        c->plane = std::make_shared<TPictureReservation>(PlaneBytes(width, height));
        if (libraryBytes) c->library = std::make_unique<TPictureReservation>(libraryBytes);
        // What was just reserved for the library is its own to use, so it is added to what
        // remains. With 48 MB reserved and 100 MB left the limit is 48 + 100 + 16 = 164 MB. The
        // cap of 2^62 keeps the value positive in a 64-bit long.
        const std::uint64_t limit = libraryBytes + PictureBytesLeft() + kLibraryWorkingBytes;
        *memoryLimit = long(std::min<std::uint64_t>(limit, std::uint64_t(1) << 62));
        return true;
    } catch (const EPictureTooLarge& e) {
        // Copying the text can itself run out of memory, and nothing may leave a noexcept
        // function. The refusal then stays empty and the decoder's own message is used.
        try {
            c->refusal = e.Message();
        } catch (...) {
        }
    } catch (...) {
    }
    // The second reservation can fail after the first was made, so a refusal gives both back.
    c->library.reset();
    c->plane.reset();
    return false;
}

// Makes the pixel memory the decoder writes into and returns its first row. Null tells the decoder
// to fail.
unsigned char* PrepareBitmap(void* ctx, unsigned width, unsigned height, long* stride) noexcept {
    if (width == 0 || height == 0 || static_cast<long long>(width) * height > MaxPicturePixels) return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = LONG(width);
    bi.bmiHeader.biHeight = -LONG(height);  // top-down: rows arrive in order
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP b = nullptr;
    try {
        b = CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bits);
    } catch (...) {
        return nullptr;
    }
    if (!b) return nullptr;
    // Stored at once, so LoadFromStream can free the bitmap even if the decode fails later.
    static_cast<PrepareContext*>(ctx)->bitmap = b;
    *stride = b->rowBytes;
    return static_cast<unsigned char*>(bits);
}

}  // namespace

// The bitmap object exists from here on and is never taken away, so the other methods use it
// without a null check; an unloaded image is just an empty bitmap.
TJPEGImage::TJPEGImage(TJpegOptions options) : options_(options), bitmap_(std::make_unique<TBitmap>()) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* source) {
    if (auto* j = dynamic_cast<const TJPEGImage*>(source)) {
        if (j != this) {
            // A copy shares the rows still arriving, and waits for them as the source does.
            options_ = j->options_;
            bitmap_->Assign(j->bitmap_.get());
            rows_ = j->rows_;
            plane_ = j->plane_;
        }
        Changed();
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(source)) {
        // These pixels did not come from a decode, so the pending rows and the budget held for the
        // former picture no longer apply.
        bitmap_->Assign(b);
        rows_.reset();
        plane_.reset();
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* dest) const {
    if (auto* b = dynamic_cast<TBitmap*>(dest)) {
        // A plain bitmap knows nothing of rows still arriving, so they must all be in before it
        // takes the pixels.
        Complete();
        b->Assign(bitmap_.get());
        return;
    }
    TGraphic::AssignTo(dest);
}

const TBitmap& TJPEGImage::Bitmap() const {
    Complete();
    return *bitmap_;
}

void TJPEGImage::Complete() const {
    // Null means that no rows are pending. Dropping the pointer ends only this object's share;
    // copies keep theirs and do their own waiting.
    if (!rows_) return;
    rows_->WaitAll();
    rows_.reset();
}

void TJPEGImage::Draw(TCanvas* canvas, const TRect& rect) {
    if (rows_) {
        // Drawn at its size, only the pixels the canvas can show are needed yet.
        const int width = bitmap_->GetWidth(), height = bitmap_->GetHeight();
        RECT reach{};
        // At equal size canvas pixels match picture pixels one to one, so the clip box tells which
        // are needed. A stretched drawing or an unknown clip box waits for the whole picture.
        if (rect.right - rect.left == width && rect.bottom - rect.top == height &&
            GetClipBox(canvas->Handle(), &reach) != RGN_ERROR) {
            // Moves the clip box into picture coordinates. With rect.left = -100, a width of 1000
            // and a clip from 0 to 800, the columns needed are 100 to 900, the end not included.
            const int x0 = std::clamp(int(reach.left) - rect.left, 0, width);
            const int x1 = std::clamp(int(reach.right) - rect.left, 0, width);
            const int y0 = std::clamp(int(reach.top) - rect.top, 0, height);
            const int y1 = std::clamp(int(reach.bottom) - rect.top, 0, height);
            // A picture wholly outside the clip box gives an empty range, and nothing is waited
            // for.
            if (x0 < x1 && y0 < y1) rows_->Wait(unsigned(x0), unsigned(y0), unsigned(x1), unsigned(y1));
            if (rows_->AllIn()) rows_.reset();
        } else {
            Complete();
        }
    }
    bitmap_->Draw(canvas, rect);
}
bool TJPEGImage::GetEmpty() const { return bitmap_->GetEmpty(); }
int TJPEGImage::GetWidth() const { return bitmap_->GetWidth(); }
int TJPEGImage::GetHeight() const { return bitmap_->GetHeight(); }

void TJPEGImage::LoadFromStream(TStream& stream) {
    if (stream.Size() - stream.Position() <= 0) throw Exception("JPEG error: Empty input file");
    TSharedBytes data = ReadRest(stream);
    PrepareContext ctx;
    char message[JMSG_LENGTH_MAX];
    LaterPlan later;
    PictureColours colours;
    const int failed = DecodeJpeg(data.data, size_t(data.size), options_, {AdmitPicture, PrepareBitmap, &ctx}, message,
                                  &colours, &later);
    // The library's buffers are needed only during the decode, so their share of the budget is
    // returned now, while the pixels' share lives on.
    ctx.library.reset();
    // Takes ownership before the first throw below, so a bitmap made by a failed decode is freed.
    UniqueBitmap owned(ctx.bitmap);
    // Looked at before the decoder's message, because it holds the more exact reason.
    if (!ctx.refusal.empty()) throw EPictureTooLarge(ctx.refusal);
    // The message is read only after a failure. The budget is rounded up to whole megabytes:
    // 1,572,864 bytes is shown as 2 MB.
    if (failed && std::strcmp(message, kOverBudget) == 0)
        throw EPictureTooLarge("The picture needs more memory than the " +
                               std::to_string((PictureBudget() + (1 << 20) - 1) >> 20) + " MB a picture may use.");
    if (failed) throw Exception(std::string("JPEG error: ") + message);
    SealDIBSection(owned.get());  // decoded once; copies may now share the pixels
    std::shared_ptr<TJpegRows> rows;
    if (later.first) {
        // A second handle lets the late rows keep their target pixels even if this image's bitmap
        // is replaced meanwhile.
        UniqueBitmap kept(CopyBitmap(owned.get()));  // shares the pixels
        if (!kept) throw Exception("JPEG error: Insufficient memory");
        rows = std::make_shared<TJpegRows>(std::move(data), std::move(kept), std::move(later), std::move(colours));
    }
    // The members change only from here on, so each failure thrown above leaves the previous
    // picture in place.
    rows_ = std::move(rows);
    plane_ = std::move(ctx.plane);
    bitmap_->SetHandle(owned.release());
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw Exception("Cannot save an empty JPEG image");
    // Encoding reads every row, so none may still be on its way.
    Complete();
    // libjpeg wants BGR rows; a 24-bit bitmap already is, others are converted once.
    TBitmap rgb;
    const TBitmap* src = bitmap_.get();
    if (src->PixelFormat() != TPixelFormat::pf24bit) {
        rgb.SetPixelFormat(TPixelFormat::pf24bit);
        rgb.SetSize(src->GetWidth(), src->GetHeight());
        rgb.Canvas()->Draw(0, 0, bitmap_.get());
        // `src` now points at the local bitmap, which is declared outside this block so that it
        // lives until the encoding is done.
        src = &rgb;
    }
    HBITMAP b = src->Handle();
    // Rows are passed from the top of the picture down. In a bottom-up bitmap the top row lies
    // last in memory, so the step is negative: rows of 16 bytes give a stride of -16.
    const long stride = b->topDown ? b->rowBytes : -long(b->rowBytes);
    EncodeSource es{b->RowTop(0), stride, unsigned(b->width), unsigned(b->height)};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX];
    const int failed = EncodeJpeg(es, CompressionQuality, &out, &outSize, message);
    // The encoder's buffer comes from malloc, and the guard frees it on each way out, a failed
    // write to the stream included. Freeing null does nothing, so a failed encode without output
    // needs no special case.
    struct Free {
        unsigned char* p;
        ~Free() { std::free(p); }
    } guard{out};
    if (failed) throw Exception(std::string("JPEG error: ") + message);
    stream.WriteBuffer(out, std::int64_t(outSize));
}
