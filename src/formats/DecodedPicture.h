#pragma once
// The common ground of the readers that hand decoding to a format library: the library
// writes 32-bit BGRA rows (top-down) straight into a DIB section of ours; the picture
// draws them with a plain copy when opaque, blended over what is under it when it has
// alpha, and plays an animation's frames with their own durations and loop count.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/raster/raster.h"

// A canvas the library decodes into: a 32-bit top-down DIB section.
struct TDecodeTarget {
    gdi::UniqueBitmap bitmap;
    std::uint8_t* bits = nullptr;
    long stride = 0;  // bytes from one row to the next
    int width = 0;
    int height = 0;
};

// An animation's later frames, produced in order by the library on demand.
class TFrameSource {
public:
    virtual ~TFrameSource() = default;
    // Decodes the next frame into `target` (the canvas size) and answers its duration in
    // milliseconds; raises the reader's failure for a broken frame.
    virtual int Next(TDecodeTarget& target) = 0;
};

// How a decoded picture stores its samples.
struct TDecodedLayout {
    bool alpha = false;          // byte 3 of each pixel is its opacity
    bool premultiplied = false;  // colour already multiplied by the opacity
    // From the file's ICC profile to the display's colours (bgra), applied to every frame
    // as it is decoded; null: the samples are shown as they are.
    std::shared_ptr<const TColorConversion> colour;
};

class TDecodedPicture : public TGraphic {
public:
    TDecodedPicture();
    ~TDecodedPicture() override;
    TDecodedPicture(const TDecodedPicture&) = delete;
    TDecodedPicture& operator=(const TDecodedPicture&) = delete;

    void Assign(const TPersistent* source) override;  // shares the frames
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    bool GetTransparent() const override;
    // Reads the whole stream and decodes it; on failure the picture is unchanged.
    void LoadFromStream(TStream& stream) override;

    // Animation: frames known so far or declared, the frame drawn, durations, passes.
    int FrameCount() const;
    int ActiveFrame() const { return active_; }
    int FrameDuration(int frame) const;  // milliseconds; -1 for a frame not decoded yet
    int LoopCount() const;               // 0: forever
    // Shows the next frame as the player would (the first again after the last); answers
    // false when the loop count says the animation has ended.
    bool Advance();
    // Whether a player thread is running for this copy.
    bool Playing() const;
    bool Animated() const override { return FrameCount() > 1; }
    void DrawPlaying(TCanvas* canvas, const TRect& rect) override;
    // Paused, no player runs; every frame is whole, so it steps either way.
    bool SetAnimationPaused(bool paused) override;
    bool AnimationPaused() const override { return paused_; }
    bool StepAnimation(int frames) override;
    // The longest a frame is shown (ms) is what the file says; one declared shorter than
    // this is shown for DefaultFrameMs, as browsers do.
    static constexpr int ShortestFrameMs = 11;
    static constexpr int DefaultFrameMs = 100;

protected:
    void AssignTo(TPersistent* dest) const override;
    // Decodes `data` (the whole file) through NewTarget and SetStill / SetAnimation.
    virtual void Decode(std::vector<std::uint8_t>& data) = 0;

    // A canvas for a picture of width x height, after checking it and `libraryBytes` (what
    // the library itself will hold meanwhile) against the picture memory budget.
    // `failure` prefixes the texts of refusals that are no budget failure.
    static TDecodeTarget NewTarget(int width, int height, std::uint64_t libraryBytes, const std::string& failure);
    // The same checks alone, for a library that allocates before the canvas can be made.
    static void CheckBudget(int width, int height, std::uint64_t libraryBytes, const std::string& failure);
    void SetStill(TDecodeTarget target, TDecodedLayout layout);
    // The first frame decoded; `source` makes the `frames - 1` others when they are first shown.
    void SetAnimation(TDecodeTarget first, int firstMs, TDecodedLayout layout, int frames, int loops,
                      std::unique_ptr<TFrameSource> source);

private:
    struct Frames;
    class Player;
    void StopPlayer();
    void DrawFrame(TCanvas* canvas, const TRect& rect) const;  // the frame shown, nothing started
    void ShowFrame(int frame);
    std::shared_ptr<Frames> frames_;
    int active_ = 0;
    int passes_ = 0;
    bool paused_ = false;
    bool playStretched_ = false;  // drawn playing at another size: goes on doing so
    std::unique_ptr<Player> player_;
};

// The conversion for a reader's BGRA rows from an embedded profile (none when empty).
std::shared_ptr<const TColorConversion> BgraConversion(const std::vector<std::uint8_t>& icc);
// Swaps bytes 0 and 2 of every pixel (RGBA <-> BGRA) of rows `width` pixels long.
void SwapRedBlue(std::uint8_t* bits, long stride, int width, int height);
// Whether any pixel of the BGRA rows is less than opaque.
bool AnyTranslucent(const std::uint8_t* bits, long stride, int width, int height);
