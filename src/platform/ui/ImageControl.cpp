#include "platform/ui/ImageControl.h"

#include <QMouseEvent>
#include <QPainter>

using namespace gdi;

namespace ui {

QRect OnScreenPart(const QWidget* w) {
    const auto& screen = gdi::Screen();
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return w->rect() & QRect(-origin.x(), -origin.y(), screen.width, screen.height);
}

TImage::TImage(QWidget* parent) : QWidget(parent), bufferDC_(CreateCompatibleDC(SCREEN_DC)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    picture_.OnChange = [this] { PictureChanged(); };
}

TImage::~TImage() {
    picture_.OnChange = nullptr;
    canvas_.reset();
    bufferDC_.reset();
    if (buffer_) DeleteObject(buffer_);
}

void TImage::PictureChanged() {
    dirty_ = true;
    update();
}

QRect TImage::VisibleRect() const {
    QRect r = OnScreenPart(this);
    if (const QWidget* p = parentWidget()) r &= p->rect().translated(-pos());
    return r;
}

void TImage::moveEvent(QMoveEvent*) { dirty_ = true; }
void TImage::resizeEvent(QResizeEvent*) { dirty_ = true; }

// Draws the picture into a buffer covering the visible part; only that part is touched.
void TImage::Rebuild() {
    const QRect vis = VisibleRect();
    if (vis.isEmpty()) {
        bufferRect_ = QRect();
        return;
    }
    if (!buffer_ || buffer_->width != vis.width() || buffer_->height != vis.height()) {
        if (canvas_) canvas_.reset();
        BITMAPINFO bi{};
        bi.bmiHeader.biWidth = vis.width();
        bi.bmiHeader.biHeight = -vis.height();  // top-down, so Qt can wrap it as it is
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP nb = CreateDIBSection(SCREEN_DC, &bi, DIB_RGB_COLORS, &bits);
        DeleteObject(SelectObject(bufferDC_.get(), nb));  // the first call releases the stock bitmap
        if (buffer_) DeleteObject(buffer_);
        buffer_ = nb;
    }
    bufferRect_ = vis;
    RECT all{0, 0, vis.width(), vis.height()};
    bufferDC_->origin = {0, 0};
    FillRect(bufferDC_.get(), &all, RGB(0, 0, 0));  // the window's black shows under transparency
    bufferDC_->origin = {-vis.x(), -vis.y()};
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(bufferDC_.get());
    if (TGraphic* g = picture_.Graphic(); g && !g->GetEmpty()) {
        // A picture change raised while drawing (an animation's first frame) needs no
        // second pass: this one already shows it.
        auto keep = picture_.OnChange;
        picture_.OnChange = nullptr;
        g->Draw(canvas_.get(), Rect(0, 0, g->GetWidth(), g->GetHeight()));
        picture_.OnChange = keep;
    }
    bufferDC_->origin = {0, 0};
    dirty_ = false;
}

void TImage::RenderInto(HDC dc, const QRect& area, const QPoint& origin) {
    if (dirty_ || VisibleRect() != bufferRect_) Rebuild();
    if (bufferRect_.isEmpty()) return;
    const QRect src = bufferRect_.translated(pos()) & area;  // parent coordinates
    if (src.isEmpty()) return;
    BitBlt(dc, src.x() - origin.x(), src.y() - origin.y(), src.width(), src.height(), bufferDC_.get(),
           src.x() - pos().x() - bufferRect_.x(), src.y() - pos().y() - bufferRect_.y(), SRCCOPY);
}

void TImage::paintEvent(QPaintEvent* e) {
    if (dirty_ || VisibleRect() != bufferRect_) Rebuild();
    QPainter p(this);
    p.fillRect(e->rect() & OnScreenPart(this), Qt::black);
    if (bufferRect_.isEmpty()) return;
    // Wrap the buffer's memory (top-down 32-bit xRGB); no copy.
    const QImage img(buffer_->RowTop(0), buffer_->width, buffer_->height, buffer_->rowBytes, QImage::Format_RGB32);
    p.drawImage(bufferRect_.topLeft(), img);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* e) { emit doubleClicked(e); }
void TImage::mousePressEvent(QMouseEvent* e) { emit pressed(e); }
void TImage::mouseMoveEvent(QMouseEvent* e) { emit moved(e); }
void TImage::mouseReleaseEvent(QMouseEvent* e) { emit released(e); }

}  // namespace ui
