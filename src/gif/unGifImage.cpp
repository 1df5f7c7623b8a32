// The GIF image: construction, loading, copying, warnings, progress and registration.
#include <algorithm>
#include <new>

#include "gif/unGifInternal.h"
#include "platform/graphics/PictureBudget.h"

TGIFImage::TGIFImage(TGifOptions options) : Images(this), Header(this), Options(options) {}

TGIFImage::~TGIFImage() {
    StopPainters();
    {
        TThreadList<TGIFPainter*>::Locked painters(ActivePainters);
        for (TGIFPainter* p : *painters) p->image_ = nullptr;
        painters->clear();
    }
    Clear();
}

void TGIFImage::Clear() {
    StopPainters();
    Images.Clear();
    Header.Clear();
    ReleaseImagePalette();
    std::lock_guard<std::mutex> g(frameMemoryLock_);
    frameBlock_.reset();
    frameBlockUsed_ = 0;
}

void TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
    Images.Add(std::move(frame));
    ReleaseComposite();
    Changed();
}

namespace {
// A frame's indices, then its 8-bit bitmap and its mask when it is drawn.
std::uint64_t FrameBytes(long long pixels) { return std::uint64_t(pixels) * 2 + std::uint64_t(pixels) / 8; }
}  // namespace

void TGIFImage::ChargePixels(long long pixels) {
    if (pixels > Options.imagePixelLimit - pixelsHeld_) throw GIFException("Image is too large");
    ReservePictureBytes(FrameBytes(pixels));
    pixelsHeld_ += pixels;
}

void TGIFImage::RefundPixels(long long pixels) {
    ReleasePictureBytes(FrameBytes(pixels));
    pixelsHeld_ -= pixels;
}

std::shared_ptr<std::uint8_t> TGIFImage::FrameMemory(std::size_t bytes, bool& zeroed) {
    // Frames of an animation are cut from 2 MiB blocks of the pixel store (huge pages,
    // cleared by the kernel for free); a small picture keeps to ordinary memory, where a
    // block's huge page would cost more than the picture.
    constexpr std::size_t kBlock = std::size_t(2) << 20, kAlign = 64;
    std::lock_guard<std::mutex> g(frameMemoryLock_);
    const std::size_t need = (bytes + kAlign - 1) / kAlign * kAlign;
    std::shared_ptr<gdi::PixelStore> store;
    if (need >= kBlock / 4 || pixelsHeld_ < static_cast<long long>(kBlock / 2)) {
        zeroed = need >= kBlock;  // clearing a whole mapping costs nothing
        store = gdi::PixelStore::Allocate(need, zeroed);
        if (!store) throw std::bad_alloc();
        return std::shared_ptr<std::uint8_t>(store, store->data());
    }
    if (!frameBlock_ || frameBlockUsed_ + need > frameBlock_->size()) {
        frameBlock_ = gdi::PixelStore::Allocate(kBlock, true);
        if (!frameBlock_) throw std::bad_alloc();
        frameBlockUsed_ = 0;
    }
    std::uint8_t* at = frameBlock_->data() + frameBlockUsed_;
    frameBlockUsed_ += need;
    zeroed = true;
    return std::shared_ptr<std::uint8_t>(frameBlock_, at);
}

void TGIFImage::ReportWarning(TPersistent* sender, int severity, const std::string& message) {
    if (OnWarningReport) OnWarningReport(sender, severity, message);
}

void TGIFImage::Progress(TProgressStage stage, int percent, bool redrawNow, const std::string& message) {
    if (OnProgress) OnProgress(this, stage, percent, redrawNow, TRect{}, message);
}

void TGIFImage::FitScreenToFrames() {
    // Tolerance T9.
    // The screen fields are 16 bits: frames reaching further are clipped to them.
    int w = Header.Descriptor.ScreenWidth, h = Header.Descriptor.ScreenHeight;
    for (int i = 0; i < Images.Count(); ++i) {
        const TGIFSubImage* f = Images[i];
        w = std::max(w, std::min(f->Left() + f->Width(), 0xFFFF));
        h = std::max(h, std::min(f->Top() + f->Height(), 0xFFFF));
    }
    Header.Descriptor.ScreenWidth = std::uint16_t(w);
    Header.Descriptor.ScreenHeight = std::uint16_t(h);
}

void TGIFImage::LoadFromStream(TStream& stream) {
    Progress(TProgressStage::psStarting, 0, false, "Loading...");
    Clear();
    const std::int64_t start = stream.Position();
    // Parsed from memory in one piece; frames decoded later keep views of these bytes.
    TSharedMemoryStream in(ReadRest(stream));
    try {
        Header.LoadFromStream(in);
        Images.LoadFromStream(in, this);
        FitScreenToFrames();
        if (static_cast<long long>(GetWidth()) * GetHeight() > Options.screenPixelLimit)
            throw GIFException("Image is too large");
        // An animation composes onto a 32-bit bitmap of the whole screen when drawn.
        if (Images.Count() > 1) CheckPictureBytes(std::uint64_t(GetWidth()) * std::uint64_t(GetHeight()) * 4);
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(in);
    } catch (...) {
        stream.SetPosition(start);
        Progress(TProgressStage::psEnding, 0, false, "Loading...");
        throw;
    }
    stream.SetPosition(start + in.Position());
    Progress(TProgressStage::psEnding, 100, false, "Loading...");
}

void TGIFImage::Assign(const TPersistent* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    auto* src = dynamic_cast<const TGIFImage*>(source);
    if (!src) {
        // Turning other pictures into frames is not supported.
        TGraphic::Assign(source);
        return;
    }
    Clear();
    Progress(TProgressStage::psStarting, 0, false, "Copying...");
    try {
        Header.Assign(&src->Header);
        PainterPriority = src->PainterPriority;
        BackdropColor = src->BackdropColor;
        PaintOptions = src->PaintOptions;
        Options = src->Options;
        ColorReduction = src->ColorReduction;
        DitherMode = src->DitherMode;
        OnPaintStart = src->OnPaintStart;
        OnPaintLoop = src->OnPaintLoop;
        OnFramePaint = src->OnFramePaint;
        OnFramePainted = src->OnFramePainted;
        OnPaintEnd = src->OnPaintEnd;
        OnWarningReport = nullptr;
        const int n = src->Images.Count();
        for (int i = 0; i < n; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->Assign(src->Images[i]);
            AddFrame(std::move(frame));
            Progress(TProgressStage::psRunning, (i + 1) * 100 / n, false, "Copying...");
        }
        FitScreenToFrames();
    } catch (...) {
        Progress(TProgressStage::psEnding, 0, false, "Copying...");
        throw;
    }
    Progress(TProgressStage::psEnding, 100, false, "Copying...");
}

void RegisterGifFormat(TGifOptions options) {
    options.lowColorScreen =
        gdi::GetDeviceCaps(gdi::SCREEN_DC, gdi::BITSPIXEL) * gdi::GetDeviceCaps(gdi::SCREEN_DC, gdi::PLANES) <= 8;
    TPicture::RegisterFileFormat("gif", "GIF Image", [options] { return std::make_unique<TGIFImage>(options); });
}

void UnregisterGifFormat() { TPicture::UnregisterFileFormat("gif"); }
