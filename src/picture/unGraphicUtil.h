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

// Integer × 32-bit factor in extended precision, truncated toward zero.
inline int ScaleTrunc(int value, float factor) {
    return static_cast<int>(static_cast<long double>(value) * static_cast<long double>(factor));
}
