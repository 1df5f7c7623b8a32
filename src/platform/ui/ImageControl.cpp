#include "platform/ui/ImageControl.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QPaintEngine>
#include <QPainter>
#include <QTimer>
#include <typeinfo>

using namespace gdi;

namespace ui {

QRect OnScreenPart(const QWidget* w) {
    const auto& screen = gdi::Screen();
    QRect all(0, 0, screen.width, screen.height);
    // With several monitors the screen is the primary one alone; a window on another is
    // on the screen all the same.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() > 1) all = screens.front()->virtualGeometry();
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return w->rect() & all.translated(-origin);
}

namespace {
// Bitmaps and JPEGs draw with a plain copy, whatever their Transparent flag says.
bool CoversItsRectangle(const TGraphic& g) {
    return typeid(g) == typeid(TBitmap) || typeid(g) == typeid(TJPEGImage);
}
}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    picture_.OnChange = [this] {
        drawFailureShown_ = false;
        if (onScreen_)
            onScreen_(rect());
        else
            update();
    };
}

TImage::~TImage() { picture_.OnChange = nullptr; }

QRect TImage::VisibleRect() const {
    QRect r = OnScreenPart(this);
    if (const QWidget* p = parentWidget()) r &= p->rect().translated(-pos());
    return r;
}

void TImage::DrawArea(HDC dc, const QRect& area, const QPoint& dcOrigin, COLORREF background) {
    if (area.isEmpty()) return;
    SetViewportOrgEx(dc, 0, 0, nullptr);
    const RECT fill{area.x() - dcOrigin.x(), area.y() - dcOrigin.y(), area.right() + 1 - dcOrigin.x(),
                    area.bottom() + 1 - dcOrigin.y()};
    TGraphic* g = picture_.Graphic();
    const bool drawn = g && !g->GetEmpty();
    // The window's black shows under transparency and beside the picture; a picture that
    // copies every pixel of its rectangle needs none under it (a paint's largest write).
    QRegion black(area);
    if (drawn && CoversItsRectangle(*g)) black -= QRect(0, 0, g->GetWidth(), g->GetHeight());
    for (const QRect& r : black) {
        const RECT part{r.x() - dcOrigin.x(), r.y() - dcOrigin.y(), r.right() + 1 - dcOrigin.x(),
                        r.bottom() + 1 - dcOrigin.y()};
        FillRect(dc, &part, background);
    }
    if (!drawn) return;
    // Clip to the area: a view of just those pixels, so nothing else of the DC is touched.
    const HBITMAP target = dc->bitmap;
    UniqueBitmap view;
    if (target && target->bitCount == 32 && target->topDown)
        view.reset(CreateBitmapOver(fill.right - fill.left, fill.bottom - fill.top,
                                    target->MutableRowTop(fill.top) + std::ptrdiff_t(fill.left) * 4, target->rowBytes));
    DCScope clip(SCREEN_DC);
    DCScope lent = DCScope::Lent(dc);
    HDC into = dc;
    if (view && clip.Select(view.get())) {
        into = clip.Handle();
        clip.SetOrigin(-area.x(), -area.y());
    } else {
        lent.SetOrigin(-dcOrigin.x(), -dcOrigin.y());
    }
    // A change raised while drawing (an animation's first frame) is already shown.
    struct KeepOnChange {
        TPicture& picture;
        std::function<void()> kept;
        ~KeepOnChange() { picture.OnChange = std::move(kept); }
    } keep{picture_, std::exchange(picture_.OnChange, nullptr)};
    TCanvas canvas(into);
    g->Draw(&canvas, Rect(0, 0, g->GetWidth(), g->GetHeight()));
}

void TImage::RenderInto(HDC dc, const QRect& area, const QPoint& origin, COLORREF background) {
    const QRect mine = rect().translated(pos()) & area;  // parent coordinates
    if (mine.isEmpty()) return;
    DrawArea(dc, mine.translated(-pos()), origin - pos(), background);
}

void TImage::DrawFailed(const std::string& message) {
    if (drawFailureShown_) return;
    drawFailureShown_ = true;
    // Not from inside the paint: a modal box there would paint us again.
    QTimer::singleShot(0, this, [this, message] { emit drawFailed(message); });
}

void TImage::paintEvent(QPaintEvent* e) {
    try {
        Paint(e);
    } catch (const Exception& failure) {
        DrawFailed(failure.Message());
    }
}

void TImage::SetOnScreenPainter(std::function<void(const QRect&)> repaint) {
    onScreen_ = std::move(repaint);
    // An opaque child would be cut out of the window's own paint, which draws it now.
    setAttribute(Qt::WA_OpaquePaintEvent, !onScreen_);
}

QPaintEngine* TImage::paintEngine() const { return onScreen_ ? nullptr : QWidget::paintEngine(); }

void TImage::Paint(QPaintEvent* e) {
    const QRect area = e->rect() & VisibleRect();
    if (onScreen_) return;  // the window draws this control
    QPainter p(this);
    if (area.isEmpty()) return;
    // Draw straight into the toolkit's window buffer when it is a plain 32-bit image: no
    // copy of our own. Otherwise (a redirected paint) through a temporary image.
    auto* image = p.paintEngine() ? dynamic_cast<QImage*>(p.paintEngine()->paintDevice()) : nullptr;
    const QTransform t = p.deviceTransform();
    const bool premultiplied = image && image->format() == QImage::Format_ARGB32_Premultiplied;
    if (image && (image->format() == QImage::Format_RGB32 || premultiplied) && t.type() <= QTransform::TxTranslate &&
        image->devicePixelRatio() == 1.0) {
        const QRect dev = area.translated(int(t.dx()), int(t.dy())) & image->rect();
        if (dev.isEmpty()) return;
        DCScope dc(SCREEN_DC);
        if (!dc.Adopt(CreateBitmapOver(image->width(), image->height(), image->bits(), LONG(image->bytesPerLine())))) {
            return;
        }
        DrawArea(dc.Handle(), dev.translated(-int(t.dx()), -int(t.dy())), QPoint(-int(t.dx()), -int(t.dy())));
        if (premultiplied) {  // our pixels carry no alpha: make them opaque for the toolkit
            for (int y = dev.top(); y <= dev.bottom(); ++y) {
                auto* px = reinterpret_cast<QRgb*>(image->scanLine(y)) + dev.left();
                for (int x = 0; x < dev.width(); ++x) px[x] |= 0xFF000000u;
            }
        }
        return;
    }
    QImage tmp(area.size(), QImage::Format_RGB32);
    {
        DCScope dc(SCREEN_DC);
        if (!dc.Adopt(CreateBitmapOver(tmp.width(), tmp.height(), tmp.bits(), LONG(tmp.bytesPerLine())))) return;
        DrawArea(dc.Handle(), area, area.topLeft());
    }
    p.drawImage(area.topLeft(), tmp);
}

// Painted on the screen by the window, the control's old place is not repainted by the
// toolkit when it moves or changes size: ask for both places.
void TImage::moveEvent(QMoveEvent* e) {
    if (onScreen_) onScreen_(rect() | QRect(e->oldPos() - pos(), size()));
    QWidget::moveEvent(e);
}

void TImage::resizeEvent(QResizeEvent* e) {
    if (onScreen_) onScreen_(rect() | QRect(QPoint(0, 0), e->oldSize()));
    QWidget::resizeEvent(e);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* e) { emit doubleClicked(e); }
void TImage::mousePressEvent(QMouseEvent* e) { emit pressed(e); }
void TImage::mouseMoveEvent(QMouseEvent* e) { emit moved(e); }
void TImage::mouseReleaseEvent(QMouseEvent* e) { emit released(e); }

}  // namespace ui
