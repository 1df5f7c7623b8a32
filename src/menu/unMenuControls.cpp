/*
 * Paints panels and buttons by hand and turns Qt's mouse, key and drag events into callbacks or
 * signals. The panel's setters store a value and call update(), so a later paintEvent draws the
 * panel from the stored fields alone. Drag-enter events go through the drag-move handlers, so one
 * onDragOver callback answers both. A button in automatic drag mode bypasses QAbstractButton's
 * press and key handling, which is why it cannot be clicked.
 */
#include "menu/unMenuControls.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>

namespace menu {

namespace {
const QColor Highlight{0xFF, 0xFF, 0xFF};
const QColor Shadow{0x80, 0x80, 0x80};
const QColor DarkShadow{0x40, 0x40, 0x40};
const QColor Light{0xE3, 0xE3, 0xE3};

// One bevel ring of width `w` just inside `r`; returns the rectangle inside it.
QRect DrawBevel(QPainter& p, QRect r, TBevel bevel, int w) {
    if (bevel == TBevel::None || w <= 0) return r;
    const QColor topLeft = bevel == TBevel::Raised ? Highlight : Shadow;
    const QColor bottomRight = bevel == TBevel::Raised ? Shadow : Highlight;
    // Each ring takes 2 pixels off both dimensions, and the loop stops once nothing is left. Width
    // 4 on a 169 by 32 panel returns 161 by 24.
    for (int i = 0; i < w && r.width() > 0 && r.height() > 0; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        // Drawn second, so the top-right and bottom-left corner pixels take this colour.
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
    return r;
}
}  // namespace

QFont DesignFont(int pixelSize, bool bold) {
    QFont f(PGothic);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// The attribute tells Qt not to clear the background first, so paintEvent must cover the whole
// rectangle.
TPanel::TPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TPanel::SetColor(const QColor& c) { color_ = c, update(); }
void TPanel::SetCaption(const QString& text) { caption_ = text, update(); }
void TPanel::SetBevels(TBevel inner, TBevel outer) { inner_ = inner, outer_ = outer, update(); }
void TPanel::SetBevelWidth(int w) { bevelWidth_ = w, update(); }
void TPanel::SetBorderSingle(bool on) { borderSingle_ = on, update(); }
void TPanel::SetFontColor(const QColor& c) { fontColor_ = c, update(); }

void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_);
    QRect r = rect();
    if (borderSingle_) {
        p.setPen(Qt::black);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence the -1:
        // on a 177 by 200 panel the line runs from 0 to 176 and from 0 to 199.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    // The outer ring comes first, because the inner one and the caption use the rectangle it
    // returns. A 177 by 200 panel with a border and two bevels of width 1 leaves 171 by 194.
    r = DrawBevel(p, r, outer_, bevelWidth_);
    r = DrawBevel(p, r, inner_, bevelWidth_);
    if (!caption_.isEmpty()) {
        p.setPen(fontColor_);
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, caption_);
    }
}

void TPanel::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

// Without a callback the drag is refused.
void TPanel::dragMoveEvent(QDragMoveEvent* e) {
    e->setAccepted(onDragOver && onDragOver(e));
}

// Accepting shows the accept cursor; the drop itself changes nothing.
void TPanel::dropEvent(QDropEvent* e) { e->acceptProposedAction(); }

void TPanel::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton;
    QWidget::mousePressEvent(e);
}

void TPanel::mouseReleaseEvent(QMouseEvent* e) {
    // Only a left press and release that both fall on the panel make a click; moving off before
    // the release cancels it.
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click && onClick) onClick();
    else QWidget::mouseReleaseEvent(e);
}

TBitBtn::TBitBtn(QWidget* parent) : QAbstractButton(parent) {
    setFont(DesignFont(13));
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
}

// caption_ keeps "\r\n" for Caption(), while the button text gets the plain "\n" that CaptionFont
// splits on.
void TBitBtn::SetCaption(const std::string& caption) {
    caption_ = caption;
    setText(QString::fromStdString(caption).replace("\r\n", "\n"));
}

QFont TBitBtn::CaptionFont() const {
    QFont f = font();
    const QStringList lines = text().split('\n');
    const int room = width() - 4;  // the two rings of the edge on each side
    // A 49 pixel wide button has room for 45. The size falls from 13 to 8 at the lowest, and at 8
    // it is taken without a check. Only the width is measured.
    while (f.pixelSize() > 8) {
        const QFontMetrics metrics(f);
        bool fits = true;
        for (const QString& line : lines) fits = fits && metrics.horizontalAdvance(line) <= room;
        if (fits) break;
        f.setPixelSize(f.pixelSize() - 1);
    }
    return f;
}

void TBitBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool down = isDown();
    QRect r = rect();
    p.fillRect(r, clBtnFace);
    // The framework's button edge: two rings, raised, or sunken while held down.
    p.setPen(down ? DarkShadow : Highlight);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? Highlight : DarkShadow);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    r.adjust(1, 1, -1, -1);
    p.setPen(down ? Shadow : Light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? Light : Shadow);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    QRect text = rect();
    if (down) text.translate(1, 1);
    p.setPen(isEnabled() ? Qt::black : Shadow);
    p.setFont(CaptionFont());
    p.drawText(text, Qt::AlignCenter, this->text());
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        // drawRect reaches one pixel further right and down, so -4 leaves 3 pixels free on every
        // side.
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

// Decided anew at each focus gain: focus by mouse, or by the window becoming active again, turns
// the frame off.
void TBitBtn::focusInEvent(QFocusEvent* e) {
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(e);
}

void TBitBtn::keyPressEvent(QKeyEvent* e) {
    // An ignored key goes on to the parent widget, so the form can still react to it.
    if (dragAutomatic_) return e->ignore();
    QAbstractButton::keyPressEvent(e);
}

void TBitBtn::keyReleaseEvent(QKeyEvent* e) {
    if (dragAutomatic_) return e->ignore();
    QAbstractButton::keyReleaseEvent(e);
}

void TBitBtn::mousePressEvent(QMouseEvent* e) {
    if (dragAutomatic_ && e->button() == Qt::LeftButton) {
        e->accept();
        if (onStartDrag) onStartDrag(this);
        return;
    }
    QAbstractButton::mousePressEvent(e);
}

void TBitBtn::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void TBitBtn::dragMoveEvent(QDragMoveEvent* e) { e->setAccepted(onDragOver && onDragOver(this, e)); }

void TBitBtn::dropEvent(QDropEvent* e) {
    // Asked again at the drop itself, so that onDrop runs only for a drop the callback accepts at
    // that moment.
    if (!onDragOver || !onDragOver(this, e)) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    if (onDrop) onDrop(this, e);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) { setAlignment(Qt::AlignCenter); }

void TLabel::mousePressEvent(QMouseEvent* e) {
    // Accepting keeps the press from going on to the panel behind the label. The event lives only
    // during this call, so receivers must be connected directly, not queued.
    e->accept();
    emit mouseDown(this, e);
}

void TLabel::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    emit mouseUp(this, e);
}

}  // namespace menu
