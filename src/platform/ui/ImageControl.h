#pragma once
// An image control: shows its picture at the picture's natural size from its own top-left
// corner, no stretching, no centring. It paints through the raster layer into a buffer
// that covers only the part of the control visible inside its window, so a picture larger
// than the screen costs no full-size copy to show.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/Graphics.h"

namespace ui {

// The part of `w` that lies on the screen, in w's coordinates. Windows may be far larger
// than the screen; nothing outside this part is ever painted, so the toolkit's window
// buffer is only touched (and only made resident) where it can be seen.
QRect OnScreenPart(const QWidget* w);

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);
    ~TImage() override;

    TPicture& Picture() { return picture_; }
    // Geometry relative to the parent, as the forms set it.
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int v) { move(v, y()); }
    void SetTop(int v) { move(x(), v); }
    void SetWidth(int v) { resize(v, height()); }
    void SetHeight(int v) { resize(width(), v); }

    // What the control shows, in its parent's coordinates: the picture at its offset over
    // black, clipped to `area`; parent point `dcOriginInParent` lands on the DC's (0, 0).
    // `background` instead of black (the same picture over white tells its opacity).
    void RenderInto(gdi::HDC dc, const QRect& area, const QPoint& dcOriginInParent,
                    gdi::COLORREF background = gdi::RGB(0, 0, 0));

    // When set, the control paints nothing itself: its window puts pixels on the screen
    // without the toolkit (no window buffer) and draws the control through RenderInto;
    // what the control would repaint is asked of `repaint` (control coordinates).
    void SetOnScreenPainter(std::function<void(const QRect&)> repaint);
    QPaintEngine* paintEngine() const override;
    // Reports a failure of RenderInto as a failed paint of the control does.
    void DrawFailedOnScreen(const std::string& message) { DrawFailed(message); }

signals:
    void doubleClicked(QMouseEvent* e);
    void pressed(QMouseEvent* e);
    void moved(QMouseEvent* e);
    void released(QMouseEvent* e);
    // The picture could not draw itself; raised once per picture, after the paint.
    void drawFailed(const std::string& message);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Black, then the picture, over `area` (control coordinates) of `dc`, whose (0, 0)
    // stands for control point `dcOrigin`.
    void DrawArea(gdi::HDC dc, const QRect& area, const QPoint& dcOrigin,
                  gdi::COLORREF background = gdi::RGB(0, 0, 0));
    void Paint(QPaintEvent* e);
    QRect VisibleRect() const;  // in control coordinates

    // A picture that cannot draw itself fails on every paint; tell the owner once.
    void DrawFailed(const std::string& message);

    TPicture picture_;
    std::function<void(const QRect&)> onScreen_;
    bool drawFailureShown_ = false;
};

}  // namespace ui
