// The JPEG graphic over libjpeg. libjpeg reports failures by longjmp, so every
// setjmp lives in a small function that touches only plain data; the C++ side turns
// its result into an exception.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"

using namespace gdi;

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A file that ends early decodes to grey in libjpeg; we refuse it instead.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(cinfo);
}

struct DecodeTarget {
    // Called once the size is known; returns the first (top) row and the row stride,
    // or nullptr to abort. Must not throw.
    unsigned char* (*prepare)(void* ctx, unsigned width, unsigned height, long* stride) noexcept;
    void* ctx;
};

// 0 on success; otherwise 1 with `message` set.
int DecodeJpeg(const unsigned char* data, unsigned long size, DecodeTarget target, char* message) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegEmitMessage;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;  // straight into a 24-bit bitmap's byte order
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    long stride = 0;
    unsigned char* top = target.prepare(target.ctx, cinfo.output_width, cinfo.output_height, &stride);
    if (!top) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image is too large (%u x %u)", cinfo.output_width,
                      cinfo.output_height);
        return 1;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[4];
        const int n = 4;
        for (int i = 0; i < n; ++i) rows[i] = top + long(cinfo.output_scanline + unsigned(i)) * stride;
        const unsigned left = cinfo.output_height - cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, rows, left < unsigned(n) ? left : unsigned(n));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

struct EncodeSource {
    const unsigned char* top;  // BGR rows, top first
    long stride;
    unsigned width, height;
};

int EncodeJpeg(EncodeSource src, int quality, unsigned char** out, unsigned long* outSize, char* message) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = src.width;
    cinfo.image_height = src.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, quality, TRUE);  // baseline quantisation tables
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(src.top + long(cinfo.next_scanline) * src.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

struct PrepareContext {
    HBITMAP bitmap = nullptr;
    std::string refusal;  // why the picture was refused before anything was allocated
};

unsigned char* PrepareBitmap(void* ctx, unsigned width, unsigned height, long* stride) noexcept {
    if (width == 0 || height == 0 || static_cast<long long>(width) * height > MaxPicturePixels) return nullptr;
    try {
        CheckPictureBytes(std::uint64_t((std::uint64_t(width) * 3 + 3) & ~std::uint64_t(3)) * height);
    } catch (const EPictureTooLarge& e) {
        try {
            static_cast<PrepareContext*>(ctx)->refusal = e.Message();
        } catch (...) {
        }
        return nullptr;
    }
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
    static_cast<PrepareContext*>(ctx)->bitmap = b;
    *stride = b->rowBytes;
    return static_cast<unsigned char*>(bits);
}

}  // namespace

TJPEGImage::TJPEGImage() : bitmap_(std::make_unique<TBitmap>()) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* source) {
    if (auto* j = dynamic_cast<const TJPEGImage*>(source)) {
        if (j != this) bitmap_->Assign(j->bitmap_.get());
        Changed();
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(source)) {
        bitmap_->Assign(b);
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* dest) const {
    if (auto* b = dynamic_cast<TBitmap*>(dest)) {
        b->Assign(bitmap_.get());
        return;
    }
    TGraphic::AssignTo(dest);
}

void TJPEGImage::Draw(TCanvas* canvas, const TRect& rect) { bitmap_->Draw(canvas, rect); }
bool TJPEGImage::GetEmpty() const { return bitmap_->GetEmpty(); }
int TJPEGImage::GetWidth() const { return bitmap_->GetWidth(); }
int TJPEGImage::GetHeight() const { return bitmap_->GetHeight(); }

void TJPEGImage::LoadFromStream(TStream& stream) {
    const std::int64_t size = stream.Size() - stream.Position();
    if (size <= 0) throw Exception("JPEG error: Empty input file");
    std::vector<unsigned char> data(static_cast<size_t>(size));
    data.resize(size_t(stream.Read(data.data(), size)));
    PrepareContext ctx;
    char message[JMSG_LENGTH_MAX];
    const int failed = DecodeJpeg(data.data(), data.size(), {PrepareBitmap, &ctx}, message);
    UniqueBitmap owned(ctx.bitmap);
    if (!ctx.refusal.empty()) throw EPictureTooLarge(ctx.refusal);
    if (failed) throw Exception(std::string("JPEG error: ") + message);
    SealDIBSection(owned.get());  // decoded once; copies may now share the pixels
    bitmap_->SetHandle(owned.release());
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
    if (GetEmpty()) throw Exception("Cannot save an empty JPEG image");
    // libjpeg wants BGR rows; a 24-bit bitmap already is, others are converted once.
    TBitmap rgb;
    const TBitmap* src = bitmap_.get();
    if (src->PixelFormat() != TPixelFormat::pf24bit) {
        rgb.SetPixelFormat(TPixelFormat::pf24bit);
        rgb.SetSize(src->GetWidth(), src->GetHeight());
        rgb.Canvas()->Draw(0, 0, bitmap_.get());
        src = &rgb;
    }
    HBITMAP b = src->Handle();
    const long stride = b->topDown ? b->rowBytes : -long(b->rowBytes);
    EncodeSource es{b->RowTop(0), stride, unsigned(b->width), unsigned(b->height)};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX];
    const int failed = EncodeJpeg(es, CompressionQuality, &out, &outSize, message);
    struct Free {
        unsigned char* p;
        ~Free() { std::free(p); }
    } guard{out};
    if (failed) throw Exception(std::string("JPEG error: ") + message);
    stream.WriteBuffer(out, std::int64_t(outSize));
}
