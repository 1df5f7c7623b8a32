#pragma once
// Holds the unscaled source picture and renders scaled copies of it into the image
// control, always from the source, so repeated zooming loses nothing.
#include <memory>

#include "platform/ui/ImageControl.h"

class TGraphUtil {
public:
    // Copies the control's current picture as the source; failures raise Exp 4968.
    explicit TGraphUtil(ui::TImage* image);
    // The control's picture := the source drawn at trunc(size × factor); Exp 3479 on failure.
    bool StretchPicture(ui::TImage*& image, float factor);
    // The holder of the source picture (an invisible image control owned by the control).
    ui::TImage* OriginalImage() const { return holder_; }

private:
    ui::TImage* holder_ = nullptr;
};

extern TGraphUtil* GraphUtil;

// An animation shown at another size than its own: it plays on, each frame drawn
// stretched into the zoomed rectangle.
class TZoomedAnimation : public TGraphic {
public:
    TZoomedAnimation(std::unique_ptr<TGraphic> animation, int width, int height);
    TZoomedAnimation() = default;
    ~TZoomedAnimation() override;
    void Assign(const TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override {
        if (animation_) animation_->DrawPlaying(canvas, rect);
    }
    bool GetEmpty() const override { return !animation_ || animation_->GetEmpty(); }
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    bool GetTransparent() const override { return animation_ && animation_->GetTransparent(); }
    void LoadFromStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TZoomedAnimation>(); }
    bool Animated() const override { return animation_ && animation_->Animated(); }
    bool SetAnimationPaused(bool paused) override { return animation_ && animation_->SetAnimationPaused(paused); }
    bool AnimationPaused() const override { return animation_ && animation_->AnimationPaused(); }
    bool StepAnimation(int frames) override { return animation_ && animation_->StepAnimation(frames); }
    // The animation itself, for another zoom.
    std::unique_ptr<TGraphic> TakeAnimation();

private:
    std::unique_ptr<TGraphic> animation_;
    int width_ = 0, height_ = 0;
};

// Integer × 32-bit factor in extended precision, truncated toward zero.
inline int ScaleTrunc(int value, float factor) {
    return static_cast<int>(static_cast<long double>(value) * static_cast<long double>(factor));
}
