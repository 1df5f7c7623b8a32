/*
 * Zooms the picture a control shows, always redrawing from a hidden copy of the picture as it was
 * at construction, so repeated zooms do not add up losses. Still pictures are drawn into a new
 * bitmap of the target size. Animated ones are wrapped in a graphic that carries the target size
 * and passes on the inner animation's change notices; at the next zoom the inner animation is
 * moved into a new wrapper.
 */
#include "picture/unGraphicUtil.h"

#include <typeinfo>

#include "app/unException.h"

TGraphUtil* GraphUtil = nullptr;

TZoomedAnimation::TZoomedAnimation(std::unique_ptr<TGraphic> animation, int width, int height)
    : animation_(std::move(animation)), width_(width), height_(height) {
    animation_->OnChange = [this](TGraphic*) { Changed(); };
}

TZoomedAnimation::~TZoomedAnimation() {
    // Null once TakeAnimation has handed the animation on.
    if (animation_) animation_->OnChange = nullptr;
}

std::unique_ptr<TGraphic> TZoomedAnimation::TakeAnimation() {
    // The callback captures this wrapper, so it must be cleared before the animation outlives it.
    animation_->OnChange = nullptr;
    return std::move(animation_);
}

void TZoomedAnimation::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TZoomedAnimation*>(source);
    if (!other || !other->animation_) return TGraphic::Assign(source);
    // The copy is complete before the old animation is released, so assigning an object to itself
    // works and a failed copy leaves this one unchanged.
    auto copy = other->animation_->NewInstance();
    copy->Assign(other->animation_.get());
    if (animation_) animation_->OnChange = nullptr;
    animation_ = std::move(copy);
    animation_->OnChange = [this](TGraphic*) { Changed(); };
    width_ = other->width_;
    height_ = other->height_;
    Changed();
}

void TZoomedAnimation::LoadFromStream(TStream&) { throw EConvertError("A zoomed animation is not read from a file"); }

TGraphUtil::TGraphUtil(ui::TImage* image) {
    try {
        holder_ = new ui::TImage(image);  // owned by the control, destroyed with it
        holder_->hide();
        holder_->Picture().Assign(&image->Picture());
    } catch (const Exception& e) {
        throw Exp(4968, e.Message());
    }
}

bool TGraphUtil::StretchPicture(ui::TImage*& image, float factor) {
    try {
        // The factor applies to the control's current size, not the original's, so successive
        // calls multiply: 2 and then 2 again gives four times the size.
        const int w = ScaleTrunc(image->Width(), factor);
        const int h = ScaleTrunc(image->Height(), factor);
        TGraphic* shown = image->Picture().Graphic();
        TGraphic* original = holder_->Picture().Graphic();
        if (original && original->Animated() && w > 0 && h > 0) {
            // It goes on playing, each frame drawn at the new size: the animation the
            // control shows carries on, only its drawing changes.
            std::unique_ptr<TGraphic> animation;
            if (auto* zoomed = dynamic_cast<TZoomedAnimation*>(shown)) {
                animation = zoomed->TakeAnimation();
            } else if (shown && typeid(*shown) == typeid(*original)) {
                animation = image->Picture().TakeGraphic();
            } else {
                // The control shows something else, such as a plain bitmap: playing starts from a
                // copy, and the holder keeps its original.
                animation = original->NewInstance();
                animation->Assign(original);
            }
            image->Picture().SetGraphic(std::make_unique<TZoomedAnimation>(std::move(animation), w, h));
            image->SetWidth(w);
            image->SetHeight(h);
            return true;
        }
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetSize(w, h);
        // With a zero size or no original, nothing is drawn, yet the control still takes the
        // bitmap and size.
        if (TGraphic* source = holder_->Picture().Graphic(); source && w > 0 && h > 0) {
            // A fresh bitmap starts white; transparent parts show the window's black at
            // every size, as they do before the first zoom.
            TCanvas* canvas = bitmap->Canvas();
            canvas->BrushColor = clBlack;
            canvas->FillRect(Rect(0, 0, w, h));
            canvas->StretchDraw(Rect(0, 0, w, h), source);
        }
        image->Picture().SetGraphic(std::move(bitmap));
        image->SetWidth(w);
        image->SetHeight(h);
        return true;
    } catch (const Exception& e) {
        throw Exp(3479, "(StretchPicture)" + e.Message());
    }
}
