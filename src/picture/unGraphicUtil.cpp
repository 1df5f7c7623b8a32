#include "picture/unGraphicUtil.h"

#include "app/unException.h"

TGraphUtil* GraphUtil = nullptr;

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
        const int w = ScaleTrunc(image->Width(), factor);
        const int h = ScaleTrunc(image->Height(), factor);
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetSize(w, h);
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
