/*
 * Holds the frames of a decoded picture, draws the current one and plays animations. A decoder
 * gets its canvas from NewTarget and hands it over through SetStill or SetAnimation, which build a
 * new Frames object and swap it in. Copies of a picture share that object, whose lock guards the
 * growing frame lists, while each copy has its own position and player. Draw starts the player
 * thread, which decodes ahead through Ensure and moves on by calling Advance under Synchronize.
 * The player has to be stopped before the frames are replaced or the picture goes away.
 */
#include "formats/DecodedPicture.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/graphics/PictureBudget.h"
#include "platform/thread/SyncObjs.h"
#include "platform/thread/Thread.h"

namespace {

// Widened before multiplying: 40000 x 30000 x 4 is 4.8 billion, more than 32 bits hold.
std::uint64_t PlaneBytes(int width, int height) { return std::uint64_t(width) * std::uint64_t(height) * 4; }

gdi::BITMAPINFO TopDownInfo(int width, int height) {
    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biWidth = width;
    // A negative height means the first row in memory is the top one, the order in which rows are
    // addressed throughout.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = gdi::BI_RGB;
    return bi;
}

// Converts a decoded frame to the display's colours. Premultiplied colour is converted
// as the colour it stands for: translucent pixels are divided out first.
void ToDisplayColours(const TDecodedLayout& layout, const TDecodeTarget& t) {
    if (!layout.colour) return;
    const bool divide = layout.alpha && layout.premultiplied;
    // Alpha 0 is left out because the division would be by zero, and alpha 255 because dividing
    // and multiplying change nothing there.
    const auto eachTranslucent = [&](auto&& f) {
        for (int y = 0; y < t.height; ++y) {
            std::uint8_t* p = t.bits + std::ptrdiff_t(y) * t.stride;
            for (int x = 0; x < t.width; ++x, p += 4)
                if (p[3] != 255 && p[3] != 0) f(p);
        }
    };
    if (divide)
        eachTranslucent([](std::uint8_t* p) {
            // Rounded to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap catches
            // a colour value larger than its alpha.
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
        });
    ConvertBitmap(t.bitmap.get(), *layout.colour);
    if (divide)
        eachTranslucent([](std::uint8_t* p) {
            // The way back: 128 at alpha 128 gives (16384 + 127) / 255 = 64. It reads alpha again,
            // so the conversion in between has to leave alpha as it was.
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((p[c] * p[3] + 127) / 255);
        });
}

int FrameMs(int declared) {
    // Quirk: frames declared (nearly) instantaneous are shown for a tenth of a second, as
    // browsers show them; such files rely on it.
    return declared < TDecodedPicture::ShortestFrameMs ? TDecodedPicture::DefaultFrameMs : declared;
}

}  // namespace

// The decoded frames, shared by every copy of the picture; later frames of an animation
// are decoded by whoever first needs them (the player thread, ahead of showing them).
struct TDecodedPicture::Frames {
    // Size, layout and loops are set before the object is shared and not changed afterwards, so
    // they are read without the lock.
    int width = 0;
    int height = 0;
    TDecodedLayout layout;
    int loops = 0;
    std::unique_ptr<TPictureReservation> reservation;  // every frame after the first, held or to come

    // Guards the members below it. The player thread and the drawing thread both use them.
    mutable std::mutex lock;
    int declared = 1;  // fewer once a frame turns out broken
    // This list and the next two are indexed by frame and hold decoded frames only. Frame 0 is put
    // in before the object is shared, so it can be relied on.
    std::vector<gdi::UniqueBitmap> bitmaps;
    std::vector<int> durations;
    std::vector<bool> blended;  // per frame: has pixels less than opaque, drawn blended
    // Null for a still, and again once a later frame has failed.
    std::unique_ptr<TFrameSource> source;

    int Count() const {
        std::lock_guard<std::mutex> hold(lock);
        return declared;
    }
    const gdi::Bitmap* Bitmap(int frame, bool* blend) const {
        std::lock_guard<std::mutex> hold(lock);
        // The pointer stays good after the lock is released: decoded frames are not removed while
        // this object lives, and a growing list moves only the owning handles. Null means the
        // frame is not decoded yet.
        if (frame < 0 || frame >= int(bitmaps.size())) return nullptr;
        *blend = blended[std::size_t(frame)];
        return bitmaps[std::size_t(frame)].get();
    }
    // Decodes up to `frame`; answers the frame that can be shown in its place: itself, or
    // the first when the animation broke before it.
    int Ensure(int frame) {
        // Held through the decoding, so two threads never drive the source at once; a draw that
        // comes meanwhile waits for the frame.
        std::lock_guard<std::mutex> hold(lock);
        // The source delivers frames strictly in order, so with 2 held, asking for frame 5 decodes
        // 2, 3, 4 and 5.
        while (int(bitmaps.size()) <= frame && source) {
            try {
                TDecodeTarget target;
                target.bitmap.reset(CreateFrameBitmap(target));
                const int ms = source->Next(target);
                ToDisplayColours(layout, target);
                blended.push_back(layout.alpha && AnyTranslucent(target.bits, target.stride, width, height));
                bitmaps.push_back(std::move(target.bitmap));
                durations.push_back(FrameMs(ms));
            } catch (const std::exception&) {
                // A broken later frame ends the animation at the frames before it.
                source.reset();
                // With 10 declared and frame 6 failing, 6 remain (0 to 5) and the animation loops
                // over those.
                declared = int(bitmaps.size());
            }
        }
        return frame < int(bitmaps.size()) ? frame : 0;
    }
    // Fills in the target's address, stride and size as well; the caller takes ownership of the
    // returned bitmap.
    gdi::HBITMAP CreateFrameBitmap(TDecodeTarget& target) const {
        const gdi::BITMAPINFO bi = TopDownInfo(width, height);
        void* bits = nullptr;
        gdi::HBITMAP b = gdi::CreateDIBSection(gdi::SCREEN_DC, &bi, gdi::DIB_RGB_COLORS, &bits);
        if (!b || !bits) throw EOutOfResources("Out of system resources");
        target.bits = static_cast<std::uint8_t*>(bits);
        target.stride = b->rowBytes;
        target.width = width;
        target.height = height;
        return b;
    }
};

// Shows the frames in time: waits out each frame's duration, has the next one decoded,
// then asks the user-interface thread to show it, which repaints whoever shows the picture.
class TDecodedPicture::Player : public TThread {
public:
    // `shown` is this thread's own copy of the owner's position. The shared pointer keeps the
    // frames alive for the thread; the owner is a plain pointer, so it must stop the player before
    // it goes.
    Player(TDecodedPicture* owner, std::shared_ptr<Frames> frames, int shown)
        : owner_(owner), frames_(std::move(frames)), shown_(shown) {}
    // The thread uses the members of this class, so it has to end here, before they are destroyed.
    ~Player() override { Stop(); }
    void Stop() {
        // The flag is set before the event, so the woken thread finds it. A suspended thread would
        // not come to an end and is not waited for.
        Terminate();
        wake_.SetEvent();
        if (!Suspended()) WaitFor();
    }

protected:
    void Execute() override {
        using Clock = std::chrono::steady_clock;
        // `due` moves on by whole durations rather than from the time of showing, so delays do not
        // add up: with 100 ms frames, one shown 30 ms late leaves 70 ms for its own wait.
        auto due = Clock::now();
        while (!Terminated()) {
            int ms;
            {
                std::lock_guard<std::mutex> hold(frames_->lock);
                ms = shown_ < int(frames_->durations.size()) ? frames_->durations[std::size_t(shown_)] : DefaultFrameMs;
            }
            due += std::chrono::milliseconds(ms);
            // Far behind (a suspended machine): carry on from now instead of catching up.
            if (Clock::now() - due > std::chrono::seconds(1)) due = Clock::now();
            const int count = frames_->Count();
            // Decoding happens on this thread, so Advance normally finds the frame ready and the
            // user interface does not wait. After the last frame the index wraps to 0, which is
            // already held.
            if (count > 1) frames_->Ensure((shown_ + 1) % count);  // decoded while the frame shows
            // The time left is worked out anew after every wake-up, so an early one does not
            // shorten the frame. Decoding that overran leaves nothing to wait for.
            for (;;) {
                if (Terminated()) return;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
                if (left <= 0) break;
                wake_.WaitFor(std::uint32_t(left));
            }
            bool more = false;
            Synchronize([&] {
                // The picture may have been stopped while this call was queued. `more` then stays
                // false and the thread ends. The owner is touched only inside this call, never
                // directly from the thread.
                if (Terminated()) return;
                more = owner_->Advance();
                shown_ = owner_->active_;
            });
            if (!more) return;
        }
    }

private:
    TDecodedPicture* owner_;
    std::shared_ptr<Frames> frames_;
    int shown_;
    TEvent wake_;
};

TDecodedPicture::TDecodedPicture() = default;
TDecodedPicture::~TDecodedPicture() { StopPlayer(); }

// Destroying the player waits for its thread, so afterwards nothing else moves `active_`. Does
// nothing when there is no player.
void TDecodedPicture::StopPlayer() { player_.reset(); }

void TDecodedPicture::Assign(const TPersistent* source) {
    if (auto* p = dynamic_cast<const TDecodedPicture*>(source)) {
        // The frames are shared, not copied, and the copy goes on from the same position and pass
        // with a player of its own. Assigning a picture to itself must not stop its player, so it
        // only signals the change.
        if (p != this) {
            StopPlayer();
            frames_ = p->frames_;
            active_ = p->active_;
            passes_ = p->passes_;
        }
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TDecodedPicture::AssignTo(TPersistent* dest) const {
    // A bitmap gets the current frame flattened to 24 bits. DrawFrame is used instead of Draw so
    // that copying does not start the animation. An empty picture gives a 0 x 0 bitmap.
    if (auto* b = dynamic_cast<TBitmap*>(dest)) {
        b->SetPixelFormat(TPixelFormat::pf24bit);
        b->SetSize(GetWidth(), GetHeight());
        if (GetEmpty()) return;
        TCanvas* canvas = b->Canvas();
        canvas->BrushColor = clBlack;  // under transparency, as the window shows it
        canvas->FillRect(Rect(0, 0, GetWidth(), GetHeight()));
        DrawFrame(canvas, Rect(0, 0, GetWidth(), GetHeight()));
        return;
    }
    TGraphic::AssignTo(dest);
}

bool TDecodedPicture::GetEmpty() const { return !frames_; }
int TDecodedPicture::GetWidth() const { return frames_ ? frames_->width : 0; }
int TDecodedPicture::GetHeight() const { return frames_ ? frames_->height : 0; }
bool TDecodedPicture::GetTransparent() const {
    if (!frames_ || !frames_->layout.alpha) return false;
    std::lock_guard<std::mutex> hold(frames_->lock);
    // An animation with an alpha channel counts as transparent even if its first frame is opaque,
    // since later frames may not be decoded yet.
    return frames_->declared > 1 || frames_->blended[0];
}
int TDecodedPicture::FrameCount() const { return frames_ ? frames_->Count() : 0; }
int TDecodedPicture::LoopCount() const { return frames_ ? frames_->loops : 0; }
bool TDecodedPicture::Playing() const { return player_ && !player_->Finished(); }

int TDecodedPicture::FrameDuration(int frame) const {
    if (!frames_) return -1;
    std::lock_guard<std::mutex> hold(frames_->lock);
    // -1 also stands for a frame not decoded so far; a still answers 0.
    return frame >= 0 && frame < int(frames_->durations.size()) ? frames_->durations[std::size_t(frame)] : -1;
}

void TDecodedPicture::LoadFromStream(TStream& stream) {
    const std::int64_t size = stream.Size() - stream.Position();
    std::vector<std::uint8_t> data(std::size_t(std::max<std::int64_t>(size, 0)));
    // Cut to what was really read, so a short read does not leave zeros at the end for the
    // decoder.
    data.resize(std::size_t(stream.Read(data.data(), std::int64_t(data.size()))));
    Decode(data);
}

void TDecodedPicture::CheckBudget(int width, int height, std::uint64_t libraryBytes, const std::string& failure) {
    // Sizes below 1 go first, because PlaneBytes casts to unsigned and a negative value would turn
    // huge. The byte check then covers the canvas together with the library's own working memory.
    if (width <= 0 || height <= 0) throw Exception(failure + "the picture has no pixels");
    if (std::int64_t(width) * height > MaxPicturePixels) throw EPictureTooLarge(failure + "the picture is too large");
    CheckPictureBytes(PlaneBytes(width, height) + libraryBytes);
}

TDecodeTarget TDecodedPicture::NewTarget(int width, int height, std::uint64_t libraryBytes, const std::string& failure) {
    // Checked before anything is allocated. `bits` only points into the bitmap, which `t` owns, so
    // it is valid no longer than that bitmap.
    CheckBudget(width, height, libraryBytes, failure);
    const gdi::BITMAPINFO bi = TopDownInfo(width, height);
    TDecodeTarget t;
    void* bits = nullptr;
    t.bitmap.reset(gdi::CreateDIBSection(gdi::SCREEN_DC, &bi, gdi::DIB_RGB_COLORS, &bits));
    if (!t.bitmap || !bits) throw EOutOfResources("Out of system resources");
    t.bits = static_cast<std::uint8_t*>(bits);
    t.stride = t.bitmap->rowBytes;
    t.width = width;
    t.height = height;
    return t;
}

void TDecodedPicture::SetStill(TDecodeTarget target, TDecodedLayout layout) {
    // The new frames are completed before the old ones are let go, so an exception on the way
    // leaves the present picture as it was.
    auto frames = std::make_shared<Frames>();
    frames->width = target.width;
    frames->height = target.height;
    frames->layout = layout;
    ToDisplayColours(layout, target);
    gdi::SealDIBSection(target.bitmap.get());
    // A format's alpha channel is often there with every pixel opaque: a plain copy then.
    frames->blended.push_back(layout.alpha && AnyTranslucent(target.bits, target.stride, target.width, target.height));
    frames->bitmaps.push_back(std::move(target.bitmap));
    frames->durations.push_back(0);
    StopPlayer();
    frames_ = std::move(frames);
    active_ = 0;
    passes_ = 0;
    Changed();
}

void TDecodedPicture::SetAnimation(TDecodeTarget first, int firstMs, TDecodedLayout layout, int frames, int loops,
                                   std::unique_ptr<TFrameSource> source) {
    auto f = std::make_shared<Frames>();
    f->width = first.width;
    f->height = first.height;
    f->layout = layout;
    f->loops = loops;
    // At least 1, since the first frame is already here.
    f->declared = std::max(frames, 1);
    // Ten frames of 1000 x 1000 reserve 9 x 4,000,000 bytes. A refusal raises before the swap, so
    // the old picture stays. With a single frame the source is dropped and the picture behaves as
    // a still.
    if (f->declared > 1) {
        // Every later frame is held once shown: refused now rather than half-way through.
        f->reservation = std::make_unique<TPictureReservation>(PlaneBytes(first.width, first.height) *
                                                               std::uint64_t(f->declared - 1));
        f->source = std::move(source);
    }
    ToDisplayColours(layout, first);
    gdi::SealDIBSection(first.bitmap.get());
    f->blended.push_back(layout.alpha && AnyTranslucent(first.bits, first.stride, first.width, first.height));
    f->bitmaps.push_back(std::move(first.bitmap));
    f->durations.push_back(FrameMs(firstMs));
    StopPlayer();
    frames_ = std::move(f);
    active_ = 0;
    passes_ = 0;
    Changed();
}

std::shared_ptr<const TColorConversion> BgraConversion(const std::vector<std::uint8_t>& icc) {
    // Null tells ToDisplayColours to leave the pixels as they are.
    return icc.empty() ? nullptr : MakeColorConversion(icc.data(), icc.size(), TPixelLayout::bgra);
}

// Answering false ends the player. Passes are counted at the wrap: with 3 loops the first two
// wraps go back to frame 0, and the third stops with the last frame still showing. 0 loops means
// no end.
bool TDecodedPicture::Advance() {
    if (!frames_) return false;
    const int count = frames_->Count();
    if (count <= 1) return false;
    int next = active_ + 1;
    if (next >= count) {
        ++passes_;
        if (frames_->loops > 0 && passes_ >= frames_->loops) return false;
        next = 0;
    }
    // Ensure may answer 0 instead of `next` when that frame turns out broken.
    ShowFrame(frames_->Ensure(next));
    return true;
}

void TDecodedPicture::ShowFrame(int frame) {
    // Set before the change is signalled, so a repaint it causes draws the new frame.
    active_ = frame;
    Changed();
}

// ---- drawing

namespace {

void DrawOpaque(gdi::HDC dc, const gdi::Bitmap& b, const TRect& r) {
    const gdi::BITMAPINFO bi = TopDownInfo(b.width, b.height);
    // When shrinking, this mode drops the surplus rows and columns instead of combining them.
    gdi::SetStretchBltMode(dc, gdi::STRETCH_DELETESCANS);
    gdi::StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, b.width, b.height, b.RowTop(0),
                       &bi, gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
}

// Blends the picture over what the context holds, only where drawing can land.
void DrawBlended(gdi::HDC dc, const gdi::Bitmap& b, const TRect& rect, bool premultiplied) {
    TRect r = rect;
    // A rectangle given with swapped edges is put in order, so the blend always runs left to right
    // and top to bottom.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    const gdi::LONG w = r.right - r.left, h = r.bottom - r.top;
    if (w == 0 || h == 0) return;
    gdi::RECT part;
    // `part` is counted from the rectangle's corner. Only that part is buffered, so a picture
    // zoomed to 10000 pixels with 800 of them in view costs a buffer 800 wide.
    if (!gdi::ReachablePart(dc, r.left, r.top, w, h, &part)) return;
    const gdi::LONG x0 = part.left, y0 = part.top, x1 = part.right, y1 = part.bottom;
    const gdi::LONG vw = x1 - x0, vh = y1 - y0;
    const gdi::BITMAPINFO bi = TopDownInfo(vw, vh);
    gdi::DCScope mem(dc);
    if (!mem) throw EOutOfResources("Out of system resources");
    void* bits = nullptr;
    if (!mem.Adopt(gdi::CreateDIBSection(mem.Handle(), &bi, gdi::DIB_RGB_COLORS, &bits)) || !bits)
        throw EOutOfResources("Out of system resources");
    // The background has to be in the buffer first: the blend reads it, and skipped pixels keep
    // it.
    gdi::BitBlt(mem.Handle(), 0, 0, vw, vh, dc, r.left + x0, r.top + y0, gdi::SRCCOPY);

    // Nearest source pixel, as the raster layer stretches.
    std::vector<std::uint32_t> sourceX(static_cast<std::size_t>(vw));
    // 100 source pixels stretched over 300: x = 150 takes pixel 50 and x = 299 takes 99, so the
    // index stays inside the row. The product is made in 64 bits because large zooms pass 32.
    for (gdi::LONG x = x0; x < x1; ++x) sourceX[std::size_t(x - x0)] = std::uint32_t(std::int64_t(x) * b.width / w);
    auto* out = static_cast<std::uint8_t*>(bits);
    for (gdi::LONG y = y0; y < y1; ++y) {
        const std::uint8_t* row = b.RowTop(gdi::LONG(std::int64_t(y) * b.height / h));
        std::uint8_t* d = out + std::size_t(y - y0) * std::size_t(vw) * 4;
        for (gdi::LONG i = 0; i < vw; ++i, d += 4) {
            const std::uint8_t* s = row + std::size_t(sourceX[std::size_t(i)]) * 4;
            const unsigned a = s[3];
            // A premultiplied pixel with alpha 0 may still carry colour that is added to the
            // background, so only straight alpha is skipped here.
            if (a == 0 && !premultiplied) continue;
            if (a == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            } else if (premultiplied) {
                // The colour is already scaled, so only the background is: 64 at alpha 128 over
                // 200 gives 64 + 100 = 164. Adding 255 before the shift keeps a background under
                // alpha 0 exactly as it was.
                for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(std::min(255u, s[c] + ((d[c] * (255 - a) + 255) >> 8)));
            } else {
                // The same pixel with straight alpha: (128 * 128 + 200 * 127 + 255) >> 8 = 164.
                for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a) + 255) >> 8);
            }
        }
    }
    gdi::BitBlt(dc, r.left + x0, r.top + y0, vw, vh, mem.Handle(), 0, 0, gdi::SRCCOPY);
}

}  // namespace

void TDecodedPicture::DrawFrame(TCanvas* canvas, const TRect& rect) const {
    if (!frames_ || !canvas) return;
    bool blended = false;
    const gdi::Bitmap* b = frames_->Bitmap(active_, &blended);
    // A frame not decoded yet draws nothing.
    if (!b) return;
    if (blended)
        DrawBlended(canvas->Handle(), *b, rect, frames_->layout.premultiplied);
    else
        DrawOpaque(canvas->Handle(), *b, rect);
}

void TDecodedPicture::Draw(TCanvas* canvas, const TRect& rect) {
    DrawFrame(canvas, rect);
    // Drawn at its size, an animation plays from here; a stretched draw (a zoom renders
    // one) is a still of the frame shown.
    const bool atSize = rect.right - rect.left == GetWidth() && rect.bottom - rect.top == GetHeight();
    // A player that has finished its loops stays in `player_`, so further repaints do not start
    // the animation over; StopPlayer has to clear it first.
    if (canvas && !player_ && !paused_ && (atSize || playStretched_) && FrameCount() > 1) {
        player_ = std::make_unique<Player>(this, frames_, active_);
        player_->Start();
    }
}

void TDecodedPicture::DrawPlaying(TCanvas* canvas, const TRect& rect) {
    // Stays set, so later plain draws of any size start the player too.
    playStretched_ = true;
    Draw(canvas, rect);
}

bool TDecodedPicture::SetAnimationPaused(bool paused) {
    if (!Animated()) return false;
    // Set before the player is stopped or the repaint asked for, since Draw looks at it. Position
    // and pass count are kept, so playing goes on from the frame shown.
    paused_ = paused;
    if (paused)
        StopPlayer();
    else
        Changed();  // the next draw starts the player again
    return true;
}

bool TDecodedPicture::StepAnimation(int frames) {
    // Only while paused, when no player is moving the position as well.
    if (!paused_ || frames == 0 || !frames_ || frames_->Count() <= 1) return false;
    const int count = frames_->Count();
    // The second addition brings negative steps back into range: from frame 0 of 5, a step of -1
    // gives -1, then 4. Going backwards over the start decodes every frame up to the one wanted.
    ShowFrame(frames_->Ensure(((active_ + frames) % count + count) % count));
    return true;
}

// ---- pixel helpers

void SwapRedBlue(std::uint8_t* bits, long stride, int width, int height) {
    // Works in place and leaves green and alpha alone; a second call restores the original order.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = bits + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) std::swap(p[0], p[2]);
    }
}

bool AnyTranslucent(const std::uint8_t* bits, long stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = bits + std::ptrdiff_t(y) * stride;
        // An alpha below 255 has at least one bit clear, and the AND keeps it clear, so a single
        // test per row is enough. A picture without pixels answers false.
        unsigned all = 255;
        for (int x = 0; x < width; ++x) all &= p[4 * x + 3];
        if (all != 255) return true;
    }
    return false;
}
