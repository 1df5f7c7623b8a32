// Drawing frames onto canvases, and the painter that animates an image: it keeps time on
// its own thread and hands every stroke onto a canvas to the user-interface thread.
#include <algorithm>

#include "gif/unGifInternal.h"

namespace {

constexpr TColor clWindow = TColor(0xFF000005);
const char* const NoResources = "システム リソースが足りません";

// 64-bit product, rounded to the nearest integer (halves away from zero); -1 for c = 0.
int MulDiv(long long a, long long b, long long c) {
    if (c == 0) return -1;
    long long p = a * b;
    // The sign is set aside so that adding half the divisor always rounds away from zero: 5 * 1 /
    // 2 gives (5 + 1) / 2 = 3, and -5 * 1 / 2 gives -3.
    const bool negative = (p < 0) != (c < 0);
    p = p < 0 ? -p : p;
    c = c < 0 ? -c : c;
    const long long q = (p + c / 2) / c;
    return int(negative ? -q : q);
}

bool SameRect(const TRect& a, const TRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int RectWidth(const TRect& r) { return r.right - r.left; }
int RectHeight(const TRect& r) { return r.bottom - r.top; }

// Turns a failed context or bitmap creation into an exception. In a painter's run it ends up in
// the catch of Execute, which stops the painter.
void CheckResources(bool had) {
    if (!had) throw EOutOfResources(NoResources);
}

}  // namespace

// ---- frames on canvases ----

gdi::RECT TGIFSubImage::MapFrameRect(const gdi::RECT& r) const {
    const int w = image_->GetWidth(), h = image_->GetHeight();
    // Both edges are scaled, not the left edge and the width, so frames that touch in the picture
    // also touch when stretched. With a picture 100 wide drawn into 50 pixels at r.left = 200, a
    // frame at 10 that is 15 wide gets left 200 + 5 = 205 and right 200 + 13 = 213 (12.5 rounded
    // up).
    const int rw = RectWidth(r), rh = RectHeight(r);
    return {r.left + MulDiv(Left(), rw, w), r.top + MulDiv(Top(), rh, h), r.left + MulDiv(Left() + Width(), rw, w),
            r.top + MulDiv(Top() + Height(), rh, h)};
}

void TGIFSubImage::PaintFrame(TCanvas* canvas, const gdi::RECT& r, bool transparent, bool tiled) {
    // A tiled paint passes the whole rectangle on unmapped, because the tile loop adds the frame's
    // offset itself and draws at natural size.
    PaintFrameIn(canvas, tiled ? r : MapFrameRect(r), transparent, tiled);
}

void TGIFSubImage::PaintFrameIn(TCanvas* canvas, const gdi::RECT& r, bool transparent, bool tiled) {
    // Held for the whole paint, so the bitmap and the mask fetched below stay the ones being
    // drawn.
    std::lock_guard<std::recursive_mutex> lock(image_->BitmapLock());
    // The mask query may rebuild the bitmap, so it comes first.
    const bool masked = transparent && transparent_ && HasMask();
    TBitmap* bitmap = FrameBitmap();
    if (!bitmap) return;

    auto drawMasked = [&](const gdi::RECT& d) {
        const gdi::HDC dst = canvas->Handle();
        const int w = Width(), h = Height();
        {
            gdi::DCScope src(dst);
            CheckResources(bool(src));
            src.Select(bitmap->Handle());
            const gdi::HPALETTE palette = FramePalette();
            if (palette) src.Select(palette);
            // When a monochrome bitmap is blitted to a colour context, its 0 bits take the
            // destination's text colour and its 1 bits the background colour. Black and white make
            // the mask usable with AND and OR; other colours would tint the result.
            const gdi::COLORREF oldText = gdi::SetTextColor(dst, gdi::RGB(0, 0, 0));
            const gdi::COLORREF oldBk = gdi::SetBkColor(dst, gdi::RGB(255, 255, 255));
            if (RectWidth(d) == w && RectHeight(d) == h) {
                // Mask bit set (transparent): keep the destination; clear: the frame's pixel.
                gdi::MaskBlt(dst, d.left, d.top, w, h, src.Handle(), 0, 0, mask_.get(), 0, 0,
                             gdi::MAKEROP4(0x00AA0029, gdi::SRCCOPY));
            } else {
                // Stretched: AND the mask in, then OR in the frame with its transparent
                // pixels blacked out.
                gdi::DCScope maskDc(dst), prep(dst), inv(dst);
                CheckResources(maskDc && prep && inv);
                maskDc.Select(mask_.get());
                CheckResources(prep.Adopt(gdi::CreateCompatibleBitmap(dst, w, h)) &&
                               inv.Adopt(gdi::CreateBitmap(w, h, 1, 1, nullptr)));
                if (palette) prep.Select(palette);
                // The inverted mask is 0 where the frame is transparent, so ANDing it into prep
                // blackens just those pixels. OR then leaves the destination alone there, while
                // the first stretch with the plain mask has blacked the destination where the
                // frame is opaque.
                gdi::BitBlt(inv.Handle(), 0, 0, w, h, maskDc.Handle(), 0, 0, gdi::NOTSRCCOPY);
                gdi::BitBlt(prep.Handle(), 0, 0, w, h, src.Handle(), 0, 0, gdi::SRCCOPY);
                // Here prep is the destination of a monochrome blit, so it needs its own black and
                // white; the colours set on dst do not carry over.
                gdi::SetTextColor(prep.Handle(), gdi::RGB(0, 0, 0));
                gdi::SetBkColor(prep.Handle(), gdi::RGB(255, 255, 255));
                gdi::BitBlt(prep.Handle(), 0, 0, w, h, inv.Handle(), 0, 0, gdi::SRCAND);
                gdi::StretchBlt(dst, d.left, d.top, RectWidth(d), RectHeight(d), maskDc.Handle(), 0, 0, w, h,
                                gdi::SRCAND);
                gdi::StretchBlt(dst, d.left, d.top, RectWidth(d), RectHeight(d), prep.Handle(), 0, 0, w, h,
                                gdi::SRCPAINT);
            }
            gdi::SetTextColor(dst, oldText);
            gdi::SetBkColor(dst, oldBk);
        }
        // The blits above went to the raw handle, so the canvas has to be told that its contents
        // changed.
        canvas->Changed();
    };
    auto drawAt = [&](const gdi::RECT& d) {
        if (masked)
            drawMasked(d);
        else
            canvas->StretchDraw(d, bitmap);
    };

    if (!tiled) {
        drawAt(r);
        return;
    }
    const int w = image_->GetWidth(), h = image_->GetHeight();
    // A zero picture size would keep the tile loops below from ever advancing.
    if (w <= 0 || h <= 0) return;
    // Tiles repeat at the picture's size, not the frame's, so a small frame keeps its place in
    // each tile. With r from 0 to 250, a picture 100 wide and a frame at Left 10, x runs 10, 110,
    // 210. The last tile is not cut at the edge of r.
    for (int y = r.top + Top(); y < r.bottom; y += h)
        for (int x = r.left + Left(); x < r.right; x += w) drawAt({x, y, x + Width(), y + Height()});
}

// ---- the image's drawing entry ----

void TGIFImage::Draw(TCanvas* canvas, const TRect& r) {
    // The CheckSynchronize loops below run painter steps on this thread, and those may lead back
    // to a paint of this image. Such a nested call is dropped.
    if (drawing_ || Images.Count() == 0) return;
    drawing_ = true;
    // Clears the flag on every way out, exceptions included; if it stayed set, the image would
    // never draw again.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{drawing_};

    const bool transparent = PaintOptions & PaintTransparent;
    const bool tiled = PaintOptions & PaintTiled;
    const bool direct = PaintOptions & PaintDirect;
    // Straight from the composite's own context: its bitmap stays selected there.
    auto drawComposite = [&] {
        if (!CompositeBitmap) return;
        const int w = GetWidth(), h = GetHeight();
        TCanvas* source = CompositeBitmap->Canvas();
        if (!tiled) {
            canvas->CopyRect(r, source, Rect(0, 0, w, h));
            return;
        }
        for (int y = r.top; y < r.bottom; y += h)
            for (int x = r.left; x < r.right; x += w) canvas->CopyRect(Rect(x, y, x + w, y + h), source, Rect(0, 0, w, h));
    };

    // A still picture needs neither a painter nor a composite.
    if (Images.Count() == 1 || !(PaintOptions & PaintAnimated)) {
        Images[0]->PaintFrame(canvas, r, transparent, tiled);
        return;
    }
    // At the picture's own size the first frame drawn straight onto the canvas shows what
    // the composite will once the painter's first stroke is in.
    const bool natural = !tiled && RectWidth(r) == GetWidth() && RectHeight(r) == GetHeight();
    auto drawFirstFrame = [&] {
        TGIFSubImage* first = Images[0];
        const gdi::HPALETTE palette = first->FramePalette();
        // The palette is put back after the paint, so the canvas does not keep a handle that
        // belongs to the frame.
        gdi::HPALETTE oldPalette = nullptr;
        if (palette) {
            oldPalette = gdi::SelectPalette(canvas->Handle(), palette, 0);
            gdi::RealizePalette(canvas->Handle());
        }
        first->PaintFrame(canvas, r, transparent, false);
        if (palette) gdi::SelectPalette(canvas->Handle(), oldPalette, 0);
    };

    // The painter has been started but its first stroke is not yet in the composite. At natural
    // size the missing frame is simply drawn on top; stretched or tiled it has to come from the
    // composite, so the painter is served until it clears the flag or goes away.
    if (compositeLacksFirst_ && !direct) {
        if (natural) {
            drawComposite();
            drawFirstFrame();
            return;
        }
        while (compositeLacksFirst_ && ScreenPainter && !ScreenPainter->Terminated())
            if (!CheckSynchronize(1)) Sleep(0);
    }
    // Once a composite exists, a paint is just a copy of it. The running painter keeps it up to
    // date, and its OnChange calls Changed for each new state.
    if (CompositeBitmap && !direct) {
        drawComposite();
        return;
    }

    TThreadList<TGIFPainter*>::Locked painters(ActivePainters);
    // In direct mode the running painter already serves this very canvas and rectangle; restarting
    // it would throw the animation back to its first frame.
    if (ScreenPainter && ScreenPainter->canvas_ == canvas && SameRect(ScreenPainter->rect_, r)) return;
    StopScreenPainter();

    TCanvas* target = canvas;
    TRect targetRect = r;
    // The first frame may be shown from here only if it lands pixel for pixel and the painter runs
    // on its own thread. A painter without a thread does all its drawing inside StartPainter.
    const bool firstHere = !direct && natural && (PaintOptions & PaintOnThread) && !Images[0]->Empty();
    if (firstHere && FirstFrameHidesWhatLayUnder()) {
        // Nothing of what lies under the picture can ever show: no copy of it is needed, and
        // the painter makes the composite itself.
        target = nullptr;
        targetRect = Rect(0, 0, GetWidth(), GetHeight());
    } else if (!direct) {
        // The composite starts as a copy of what the canvas shows now, so transparent parts of the
        // frames let that through.
        auto composite = std::make_unique<TBitmap>();
        composite->SetSize(GetWidth(), GetHeight());
        composite->SetPalette(ImagePalette());
        composite->Canvas()->CopyRect(Rect(0, 0, GetWidth(), GetHeight()), canvas, r);
        // Set after the copy above, so taking the background does not itself announce a change.
        composite->OnChange = [this](TGraphic*) { Changed(); };
        {
            std::lock_guard<std::recursive_mutex> lock(bitmapLock_);
            CompositeBitmap = std::move(composite);
        }
        target = CompositeBitmap->Canvas();
        targetRect = Rect(0, 0, GetWidth(), GetHeight());
    }
    // The painter makes its planes on its own thread; this paint shows the first frame
    // without waiting for them.
    compositeLacksFirst_ = firstHere;
    TGIFPainter* painter = StartPainter(target, targetRect, PaintOptions);
    // Null means there was nothing to paint, or the painter had no thread and has already run to
    // its end and been deleted.
    if (!painter) {
        compositeLacksFirst_ = false;
        return;
    }
    painter->StartPainting();
    // A direct painter draws on the caller's canvas itself, so there is no composite to show.
    if (direct) return;
    if (compositeLacksFirst_) {
        drawFirstFrame();
        return;
    }
    // Show the first frame in this very paint: serve the painter until it has drawn one.
    while (ScreenPainter && !ScreenPainter->Terminated() && !ScreenPainter->FrameShown())
        if (!CheckSynchronize(1)) Sleep(0);
    drawComposite();
}

bool TGIFImage::FirstFrameHidesWhatLayUnder() const {
    // Over the whole picture, opaque, kept, and no frame ever uncovers the background.
    const TGIFSubImage* first = Images[0];
    if (first->Empty() || first->Left() > 0 || first->Top() > 0 || first->Left() + first->Width() < GetWidth() ||
        first->Top() + first->Height() < GetHeight())
        return false;
    // Transparency matters only if the paint honours it; without PaintTransparent the frame is
    // drawn opaque.
    if ((PaintOptions & PaintTransparent) && first->Transparent()) return false;
    // Disposal 2 or 3 on the first frame would take it away again and uncover what lay beneath.
    if (const auto* g = first->GraphicControlExtension(); g && g->Disposal() > 1) return false;
    // Later frames may use disposal 3, since that brings back an earlier state which already has
    // the first frame at the bottom. Disposal 2 clears down to the background, so it rules the
    // shortcut out.
    for (int i = 1; i < Images.Count(); ++i)
        if (const auto* g = Images[i]->GraphicControlExtension(); g && g->Disposal() == 2) return false;
    return true;
}

TGIFPainter* TGIFImage::StartPainter(TCanvas* canvas, const TRect& rect, TGIFPaintOptions options) {
    // Creates a painter and makes it the image's ScreenPainter. With a thread it comes back
    // suspended, for the caller to start with StartPainting; without one it plays to the end in
    // this call and the result is null.
    if (Images.Count() == 0 || rect.left >= rect.right || rect.top >= rect.bottom) {
        ScreenPainter = nullptr;
        return nullptr;
    }
    // A single frame has nothing to time, so it is painted at once and without a thread.
    if (Images.Count() == 1) options &= TGIFPaintOptions(~(PaintOnThread | PaintAnimated));
    auto* painter = new TGIFPainter(this, canvas, rect, options);
    // A painter born while the image is paused must wait like the others; its constructor copied
    // the normal speed.
    if (paused_) painter->PlaybackSpeed = 0;
    ActivePainters.Add(painter);
    painter->OnPaintStart = OnPaintStart;
    painter->OnPaintLoop = OnPaintLoop;
    painter->OnFramePaint = OnFramePaint;
    painter->OnFramePainted = OnFramePainted;
    painter->OnPaintEnd = OnPaintEnd;
    if (options & PaintOnThread) {
        painter->SetPriority(PainterPriority);
        return painter;
    }
    // The destructor takes this painter off the image's list, because without a thread no
    // termination handler will.
    painter->Execute();
    delete painter;
    ScreenPainter = nullptr;
    return nullptr;
}

void TGIFImage::StopPainters() {
    // Each round tells the painters to stop, then lets go of the list lock before serving the
    // queue, because ReleasePainter needs that lock to unregister. Painters without a thread are
    // only flagged: they end when their own Execute returns, which waiting here could not bring
    // about.
    for (;;) {
        int threaded = 0;
        {
            TThreadList<TGIFPainter*>::Locked painters(ActivePainters);
            if (painters->empty()) break;
            for (auto it = painters->rbegin(); it != painters->rend(); ++it) {
                (*it)->StopPainting();
                if ((*it)->Threaded()) ++threaded;
            }
        }
        if (threaded == 0) break;
        // The painters end through the user-interface thread (their termination
        // handler unregisters them), so serve it while waiting.
        if (!CheckSynchronize(1)) Sleep(0);
    }
    ReleaseComposite();
}

void TGIFImage::StopScreenPainter() {
    auto& painters = ActivePainters;
    painters.LockList();
    // Ends when ReleasePainter has set ScreenPainter to null, or at once for a painter without a
    // thread. The list is unlocked around the wait so that the unregistering can go through.
    for (;;) {
        if (!ScreenPainter) break;
        ScreenPainter->StopPainting();
        if (!ScreenPainter->Threaded()) break;
        painters.UnlockList();
        if (!CheckSynchronize(1)) Sleep(0);
        painters.LockList();
    }
    painters.UnlockList();
    ReleaseComposite();
}

void TGIFImage::ReleaseComposite() {
    // A painter without a thread may still be registered here. It is told to stop before the
    // bitmap it draws on goes away.
    if (ScreenPainter) ScreenPainter->StopPainting();
    compositeLacksFirst_ = false;
    // Declared outside the locked block, so the bitmap is destroyed only after the lock has been
    // released.
    std::unique_ptr<TBitmap> old;
    {
        std::lock_guard<std::recursive_mutex> lock(bitmapLock_);
        old = std::move(CompositeBitmap);
    }
}

// ---- the painter ----

TGIFPainter::TGIFPainter(TGIFImage* image, TCanvas* canvas, const TRect& rect, TGIFPaintOptions options)
    : PaintOptions(options),
      PlaybackSpeed(image->PlaybackSpeed),
      image_(image),
      canvas_(canvas),
      rect_(rect),
      threaded_(options & PaintOnThread),
      clock_(image->PainterClock) {
    // Lets ReleasePainter clear the image's pointer to this painter, provided it has not been
    // replaced by then.
    reference_ = &image->ScreenPainter;
    image->ScreenPainter = this;
    if (threaded_) {
        // A threaded painter frees itself, so nobody else may delete it. Its planes and its entry
        // in the list go in the termination handler.
        FreeOnTerminate = true;
        OnTerminate = [](TThread* t) { static_cast<TGIFPainter*>(t)->ReleasePainter(); };
    }
    // The event is what Wait sleeps on, so that resuming, stepping and stopping can cut a delay
    // short. Painters without a thread sleep in slices and do without it.
    if ((options & PaintOnThread) && (options & PaintAnimated) && image->Images.Count() > 1 && PlaybackSpeed >= 0)
        event_ = std::make_unique<TEvent>();
    if ((options & PaintCheckCanvas) && canvas) dc_ = canvas->Handle();

    if (image->BackdropColor != clNone)
        background_ = ColorToRGB(image->BackdropColor);
    else if (image->Header.ColorMap.Count() > 0)
        background_ = ColorToRGB(image->BackgroundColor());
    else
        background_ = ColorToRGB(clWindow);

    bool restoreBackground = options & PaintClearOnLoop, restorePrevious = false, allKept = true;
    for (int i = 0; i < image->Images.Count(); ++i)
        if (auto* g = image->Images[i]->GraphicControlExtension()) {
            // Disposal 2 needs something to clear with and 3 needs a state to go back to, so
            // either one calls for an off-screen composite. Values 0 and 1 leave the frame in
            // place and can be drawn straight onto the target.
            restoreBackground |= g->Disposal() == 2;
            restorePrevious |= g->Disposal() == 3;
            allKept &= g->Disposal() <= 1;
        }
    // Without a target the image's first frame hides what lay under for good: the painter
    // makes the composite the image shows, and keeps no copy of what lay under.
    ownScreen_ = !canvas;
    // What lay under is kept to refill areas cleared by transparent frames. ComposeAgain also uses
    // it as the starting state, which is why start_ is made only when saved_ is not.
    wantSaved_ = restoreBackground && (options & PaintTransparent) && !ownScreen_;
    // Stepping back composes again from what lay under the first frame: one snapshot, no
    // more, whatever the number of frames.
    wantStart_ = event_ && !wantSaved_ && !ownScreen_;
    // Every frame kept over a first frame that covers all: each frame drawn straight onto
    // the image's composite shows what a second plane would (no palette to realize).
    const bool straight = ownScreen_ && allKept && !image->Options.lowColorScreen;
    wantComposite_ = (restoreBackground || restorePrevious) && !straight;
    planesMade_ = planesFilled_ = false;
    // The image showed the first frame itself and keeps what lay under it in the target
    // until this painter's first stroke: the planes need not hold up that paint.
    firstOutside_ = threaded_ && image->compositeLacksFirst_;
    // Put off until Animate reaches its first frame, so the constructor returns quickly to the
    // paint that called it.
    if (firstOutside_) return;
    MakePlanes();
    FillPlanes();
}

void TGIFPainter::MakePlanes() {
    // Only allocates bitmaps, so Animate can call it on the painter's thread. FillPlanes, which
    // touches the canvases, is called there through CallInGuiThread. Both return at once on later
    // frames.
    if (planesMade_) return;
    planesMade_ = true;
    auto plane = [this](bool wanted) {
        if (!wanted) return std::unique_ptr<TBitmap>();
        auto b = std::make_unique<TBitmap>();
        b->SetSize(RectWidth(rect_), RectHeight(rect_));
        return b;
    };
    screen_ = plane(ownScreen_);
    saved_ = plane(wantSaved_);
    start_ = plane(wantStart_);
    composite_ = plane(wantComposite_);
}

void TGIFPainter::FillPlanes() {
    if (planesFilled_) return;
    planesFilled_ = true;
    // This block comes first because it sets canvas_, which was null until now and from which the
    // planes below are copied.
    if (screen_ && image_) {
        screen_->SetPalette(image_->ImagePalette());
        // The handler captures the image and not this painter, because the bitmap belongs to the
        // image from the move below on and can outlive the painter.
        TGIFImage* image = image_;
        screen_->OnChange = [image](TGraphic*) { image->Changed(); };
        {
            std::lock_guard<std::recursive_mutex> lock(image_->BitmapLock());
            image_->CompositeBitmap = std::move(screen_);
        }
        canvas_ = image_->CompositeBitmap->Canvas();
        if (PaintOptions & PaintCheckCanvas) dc_ = canvas_->Handle();
    }
    const TRect all = Rect(0, 0, RectWidth(rect_), RectHeight(rect_));
    // These copies must be taken before the first stroke; afterwards the target no longer holds
    // what lay under the picture.
    for (TBitmap* plane : {saved_.get(), start_.get(), composite_.get()})
        if (plane) plane->Canvas()->CopyRect(all, canvas_, rect_);
    // ClearFrameArea fills with this brush.
    if (composite_) composite_->Canvas()->BrushColor = TColor(background_);
}

TGIFPainter::~TGIFPainter() {
    // With a thread, the termination handler has already released everything.
    if (!threaded_) ReleasePainter();
}

void TGIFPainter::StartPainting() {
    if (threaded_) Start();
}

void TGIFPainter::Wake() {
    if (event_) event_->SetEvent();
}

bool TGIFImage::SetAnimationPaused(bool paused) {
    if (!Animated()) return false;
    TThreadList<TGIFPainter*>::Locked painters(ActivePainters);
    // Kept on the image as well, so painters started later begin paused. A painter already in a
    // timed wait still shows the frame it was waiting for and stops at the next wait.
    paused_ = paused;
    for (TGIFPainter* painter : *painters) {
        painter->PlaybackSpeed = paused ? 0 : PlaybackSpeed;
        if (!paused) painter->Wake();  // out of its endless wait
    }
    return true;
}

bool TGIFImage::StepAnimation(int frames) {
    if (!paused_ || frames == 0) return false;
    TThreadList<TGIFPainter*>::Locked painters(ActivePainters);
    bool stepped = false;
    for (TGIFPainter* painter : *painters) {
        // The count is raised before the wake, so the painter finds it when it looks. For frames =
        // -3 it adds 3 and wakes once, as Animate takes the whole count in one go.
        if (frames < 0) painter->stepsBack_ += -frames;
        for (int i = 0; i < std::max(frames, 1); ++i) painter->Wake();
        stepped = true;
    }
    return stepped;
}

void TGIFPainter::StopPainting() {
    // The flag is set before the event, so a painter woken from its wait sees it and leaves
    // without drawing another frame.
    Terminate();
    if (!threaded_) return;
    if (event_) event_->SetEvent();
    SetPriority(TThreadPriority::tpNormal);
    // A painter that was never started must still run, or its termination handler would never
    // unregister it and the stop loops would wait for ever.
    if (Suspended()) Start();
}

void TGIFPainter::ReleasePainter() {
    // Nulling image_ makes a second call skip the unregistering.
    if (image_) {
        {
            TThreadList<TGIFPainter*>::Locked painters(image_->ActivePainters);
            // A newer painter may have taken the slot; its pointer must stay.
            if (reference_ && *reference_ == this) *reference_ = nullptr;
        }
        image_->ActivePainters.Remove(this);
        image_ = nullptr;
    }
    composite_.reset();
    scratch_.reset();
    screen_.reset();
    saved_.reset();
    start_.reset();
    event_.reset();
}

std::uint32_t TGIFPainter::Now() { return clock_ ? clock_->Now() : timeGetTime(); }

void TGIFPainter::CallInGuiThread(const std::function<void()>& step) {
    if (Terminated()) return;
    if (!threaded_) {
        step();
        return;
    }
    // Checked again over there: the image may have stopped this painter (and freed its
    // target) while the request waited.
    Synchronize([this, &step] {
        if (!Terminated()) step();
    });
}

void TGIFPainter::FireHook(const TGIFPainterHook& hook) {
    if (hook) CallInGuiThread([this, &hook] { hook(this); });
}

void TGIFPainter::Execute() {
    try {
        Animate();
    } catch (...) {
        // The run ends where it is; nobody is there to hear about it.
        Terminate();
    }
}

void TGIFPainter::Animate() {
    TGIFImage* image = image_;
    if (!image) return;
    ActiveFrame = 0;
    FireHook(OnPaintStart);
    firstFrameShown_ = false;
    // One pass is the default for an image without a loop extension.
    int passesLeft = 1, restartFrame = 0;
    bool loopSeen = false;
    // A threaded painter shows its first frame without delay.
    int delay = threaded_ ? 0 : 1;
    PreviousDisposal = 1;
    std::uint32_t lastTime = Now();
    std::int64_t lastWait = 0;
    const bool animated = PaintOptions & PaintAnimated;

    auto run = [&] {
        // passesLeft is -1 for endless play and is then never counted down. A LoopCount of 3, read
        // during the first pass, goes 3, 2, 1, 0 at the ends of the passes, so three passes are
        // played in all, given PaintLooped.
        while ((passesLeft != 0 || (PaintOptions & PaintLoopForever)) && !Terminated()) {
            ActiveFrame = restartFrame;
            if (firstFrameShown_) FireHook(OnPaintLoop);
            while (ActiveFrame >= 0 && ActiveFrame < image->Images.Count() && !Terminated()) {
                if (image->Images[ActiveFrame]->Empty()) break;  // a frame of extensions only ends the pass
                // The wait precedes the drawing and uses the delay of the frame now on show.
                Wait(delay, lastTime, lastWait);
                if (Terminated()) return;
                // Steps asked for before any frame was shown are taken and dropped.
                if (const int back = stepsBack_.exchange(0); back > 0 && shown_ >= 0) {
                    const int count = PlayableFrames();
                    // Wraps backwards over the playable frames: with 5 frames, frame 1 shown and 3
                    // steps back, (1 - 3) % 5 is -2, and adding 5 gives frame 3.
                    const int target = ((shown_ - back) % count + count) % count;
                    CallInGuiThread([this, target] { ComposeAgain(target); });
                    if (Terminated()) return;
                    shown_ = target;
                    ActiveFrame = target;
                    FireHook(OnFramePainted);
                    if (Terminated()) return;
                    if (ActiveFrame == target) ++ActiveFrame;
                    continue;
                }
                TGIFSubImage* frame = image->Images[ActiveFrame];
                FireHook(OnFramePaint);
                if (Terminated()) return;
                CurrentDisposal = 1;
                for (int i = 0; i < frame->Extensions.Count(); ++i) {
                    TGIFExtension* ext = frame->Extensions[i];
                    if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(ext)) {
                        // The first loop extension found decides; repeats, including the same one
                        // met on later passes, are ignored.
                        if (loopSeen) continue;
                        loopSeen = true;
                        const bool endless = loop->LoopCount == 0 || (PaintOptions & PaintLoopForever);
                        // Without a thread a count of 0 is not turned into -1, so play ends after
                        // this pass unless PaintLoopForever is set; endless play would hold the
                        // caller for good.
                        passesLeft = endless && threaded_ ? -1 : loop->LoopCount;
                        // Later passes begin at the frame that carries the loop extension, so
                        // frames before it play once as an introduction.
                        restartFrame = ActiveFrame;
                    } else if (auto* g = dynamic_cast<TGIFGraphicControlExtension*>(ext)) {
                        CurrentDisposal = std::uint8_t(g->Disposal());
                    }
                }
                // Not alongside the paint that is showing the first frame: once that is done.
                if (firstOutside_ && !planesMade_) CallInGuiThread([] {});
                if (Terminated()) return;
                MakePlanes();
                CallInGuiThread([this] {
                    FillPlanes();
                    if (composite_)
                        ShowFrameBuffered();
                    else
                        ShowFrameDirect();
                    // Cleared in the same user-interface call as the stroke, so no paint can see
                    // the one without the other.
                    if (firstOutside_ && image_) image_->compositeLacksFirst_ = false;
                });
                PreviousDisposal = CurrentDisposal;
                if (Terminated()) return;
                delay = DefaultFrameDelay;  // Tolerance T19
                if (auto* g = frame->GraphicControlExtension(); g && g->Delay() > 0) {
                    delay = std::max(g->Delay(), MinimumFrameDelay);
                    // Without a thread the delay holds up the caller, so only there is it capped.
                    if (delay > MaximumFrameDelay && !threaded_) delay = MaximumFrameDelay;
                }
                const int shown = ActiveFrame;
                shown_ = shown;
                FireHook(OnFramePainted);
                if (Terminated()) return;
                if (ActiveFrame == shown) ++ActiveFrame;  // a hook may have moved it
                if (!animated) break;
            }
            if (passesLeft > 0) --passesLeft;
            if (!animated || !(PaintOptions & PaintLooped)) return;
        }
    };
    run();
    // Reached when the run ends by itself or is stopped, but OnPaintEnd fires only in the first
    // case, since hooks are skipped once the painter is terminated.
    ActiveFrame = -1;
    FireHook(OnPaintEnd);
}

int TGIFPainter::PlayableFrames() const {
    const int count = image_->Images.Count();
    for (int i = 0; i < count; ++i)
        if (image_->Images[i]->Empty()) return std::max(i, 1);
    return count;
}

std::uint8_t TGIFPainter::DisposalOf(int index) const {
    const auto* g = image_->Images[index]->GraphicControlExtension();
    return g ? std::uint8_t(g->Disposal()) : 1;
}

bool TGIFPainter::HidesAllBefore(int index) const {
    // Opaque over the whole picture and kept or cleared after: what came before it cannot
    // show through, on the composite or on the canvas.
    const TGIFSubImage* frame = image_->Images[index];
    // Disposal 3 is refused because such a frame is taken away again and what came before it
    // returns.
    return frame->Left() <= 0 && frame->Top() <= 0 && frame->Left() + frame->Width() >= image_->GetWidth() &&
           frame->Top() + frame->Height() >= image_->GetHeight() && !frame->Transparent() && DisposalOf(index) <= 2;
}

void TGIFPainter::ComposeAgain(int target) {
    // Rebuilds the state at target from the nearest frame that hides everything before it. If
    // frame 3 of 0 to 5 is such a frame, going to 5 redraws 3, 4 and 5; if none is found, it
    // starts from frame 0 and the stored background.
    int from = target;
    while (from > 0 && !HidesAllBefore(from)) --from;
    if (from == 0) {
        // As the first pass found the canvas: what lay under the picture.
        TBitmap* start = saved_ ? saved_.get() : start_.get();
        // There is no snapshot when the painter made the composite itself; the first frame covers
        // the whole picture then.
        if (start) {
            const TRect all = Rect(0, 0, start->GetWidth(), start->GetHeight());
            if (composite_) composite_->Canvas()->CopyRect(all, start->Canvas(), all);
            canvas_->CopyRect(rect_, start->Canvas(), all);
        }
    }
    // Whatever was on show before the step has no say in how the first redrawn frame is composed.
    PreviousDisposal = 1;
    for (int i = from; i <= target && !Terminated(); ++i) {
        // The two show methods take the frame and its disposal from these members, not from
        // arguments.
        ActiveFrame = i;
        CurrentDisposal = DisposalOf(i);
        if (composite_)
            ShowFrameBuffered();
        else
            ShowFrameDirect();
        PreviousDisposal = CurrentDisposal;
    }
}

void TGIFPainter::Wait(int delay, std::uint32_t& lastTime, std::int64_t& lastWait) {
    if (delay <= 0) {
        if (clock_)
            clock_->Sleep(0);
        else
            Sleep(0);
        return;
    }
    // Building the bitmap now makes its cost part of the wait.
    if (TGIFSubImage* frame = image_->Images[ActiveFrame]) frame->FrameBitmap();
    const std::uint32_t now = Now();
    std::int64_t wait;
    const int speed = PlaybackSpeed;  // the user may pause meanwhile
    if (speed > 0) {
        // How much longer the last round took than its planned wait; half of it is taken off this
        // one. With a 100 ms delay, a last wait of 100 and 120 elapsed, the overrun is 20 and the
        // wait 90 ms, or 45 at speed 200. The signed 32-bit difference stays right when the clock
        // wraps.
        const std::int64_t overrun = std::int64_t(std::int32_t(now - lastTime)) - lastWait;
        wait = MulDiv(std::int64_t(delay) * DelayUnitMs - overrun / 2, 100, speed);
        lastWait = wait;
    } else {
        // Paused: with a thread the wait is endless until a wake, without one it stays finite.
        wait = threaded_ ? -1 : 1000 * DelayUnitMs;
    }
    lastTime = now;

    if (threaded_) {
        // A wait of zero or less at normal speed means the painter is behind, so it goes on at
        // once.
        if ((wait > 0 || speed == 0) && event_) {
            const std::uint32_t timeout = wait < 0 ? INFINITE : std::uint32_t(wait);
            if (event_->WaitFor(timeout) == TWaitResult::wrSignaled) {
                // A wake starts the timing afresh; otherwise the time spent paused would count as
                // overrun and shorten the next delay.
                lastWait = 0;
                lastTime = Now();
            }
        }
        return;
    }
    // Not threaded: sleep in slices, serving the user-interface thread's queue between them.
    wait = std::max<std::int64_t>(wait, 1);
    while (wait > 0 && !Terminated()) {
        const std::uint32_t slice = std::uint32_t(std::min<std::int64_t>(wait, 100));
        const std::uint32_t before = Now();
        if (clock_)
            clock_->Sleep(slice);
        else
            Sleep(slice);
        CheckSynchronize(0);
        // Takes off the time really spent, which includes the work done by CheckSynchronize.
        wait -= std::int64_t(std::uint32_t(Now() - before));
    }
}

void TGIFPainter::ShowFrameDirect() {
    image_->Images[ActiveFrame]->PaintFrame(canvas_, rect_, PaintOptions & PaintTransparent, PaintOptions & PaintTiled);
    firstFrameShown_ = true;
}

void TGIFPainter::ClearFrameArea(TGIFSubImage* frame) {
    const TRect all = Rect(0, 0, composite_->GetWidth(), composite_->GetHeight());
    const TRect area = frame->MapFrameRect(all);
    // Transparent pictures get back what lay under them; others get the background colour.
    if ((PaintOptions & PaintTransparent) && saved_)
        composite_->Canvas()->CopyRect(area, saved_->Canvas(), area);
    else
        composite_->Canvas()->FillRect(area);
}

void TGIFPainter::ShowFrameBuffered() {
    // The window may have gone while the painter waited; its context is checked before anything is
    // drawn to it.
    if ((PaintOptions & PaintCheckCanvas) && !gdi::IsDC(dc_)) {
        Terminate();
        return;
    }
    TGIFSubImage* frame = image_->Images[ActiveFrame];
    const bool clearFirst = (PaintOptions & PaintClearOnLoop) && ActiveFrame == 0;
    const TRect all = Rect(0, 0, composite_->GetWidth(), composite_->GetHeight());
    TCanvas* target = nullptr;
    TRect targetRect = all;
    bool copyToScreen = false;
    switch (CurrentDisposal) {
    case 0:
    case 1:
    case 2:
        target = composite_->Canvas();
        copyToScreen = true;
        break;
    case 3:
        if (PreviousDisposal <= 1) {
            // Straight onto the screen: the composite never holds this frame, so the next
            // frame takes it away again.
            target = canvas_;
            targetRect = rect_;
        } else if (PreviousDisposal <= 3) {
            // After disposal 2 or 3 the screen still shows a frame that the composite no longer
            // holds, so drawing straight onto it would leave that frame visible. The composite
            // plus this frame is put together in scratch_ and copied over whole. With disposals 1,
            // 3, 3 the third frame goes this way and wipes out the second.
            if (!scratch_) {  // made only when first needed: most animations never do
                scratch_ = std::make_unique<TBitmap>();
                scratch_->SetSize(RectWidth(rect_), RectHeight(rect_));
                scratch_->Canvas()->BrushColor = TColor(background_);
            }
            scratch_->Canvas()->CopyRect(all, composite_->Canvas(), all);
            target = scratch_->Canvas();
            copyToScreen = true;
        }
        break;
    default:
        break;  // undefined disposal methods are not drawn
    }

    gdi::HPALETTE oldPalette = nullptr;
    gdi::HPALETTE palette = nullptr;
    if (target) {
        palette = frame->FramePalette();
        if (palette) {
            oldPalette = gdi::SelectPalette(target->Handle(), palette, 0);
            gdi::RealizePalette(target->Handle());
        }
    }
    if (clearFirst) ClearFrameArea(frame);
    if (target) {
        frame->PaintFrame(target, targetRect, PaintOptions & PaintTransparent, PaintOptions & PaintTiled);
        if (copyToScreen) canvas_->CopyRect(rect_, target, targetRect);
        if (palette) gdi::SelectPalette(target->Handle(), oldPalette, 0);
    }
    // Done after the copy to the screen, so the frame stays visible for its delay and vanishes
    // with the next frame's copy.
    if (CurrentDisposal == 2) ClearFrameArea(frame);
    firstFrameShown_ = true;
}
