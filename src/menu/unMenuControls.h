#pragma once
// The menu window's controls with the looks of the classic form framework: bevelled
// panels, three-dimensional command buttons with multi-line captions, and labels that
// report presses and releases with their own coordinates.
#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>
#include <functional>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

namespace menu {

enum class TBevel { None, Lowered, Raised };

// Designed colours of the form framework.
inline const QColor clOlive{0x80, 0x80, 0x00};
inline const QColor clPurple{0x80, 0x00, 0x80};
inline const QColor clTeal{0x00, 0x80, 0x80};
inline const QColor clSilver{0xC0, 0xC0, 0xC0};
inline const QColor clLime{0x00, 0xFF, 0x00};
inline const QColor clBtnFace{0xF0, 0xF0, 0xF0};

// The design fonts; the application maps them to installed substitutes.
constexpr const char* PGothic = "ＭＳ Ｐゴシック";
QFont DesignFont(int pixelSize, bool bold = false);

// A panel: colour, optional single border line, outer and inner bevel, centred caption.
class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);
    void SetColor(const QColor& c);
    void SetCaption(const QString& text);
    QString Caption() const { return caption_; }
    void SetBevels(TBevel inner, TBevel outer);
    TBevel BevelInner() const { return inner_; }
    TBevel BevelOuter() const { return outer_; }
    void SetBevelWidth(int w);
    void SetBorderSingle(bool on);
    void SetFontColor(const QColor& c);

    // Drag handling, when the form asks for it (the panel then accepts drops).
    std::function<bool(QDragMoveEvent*)> onDragOver;
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QColor color_ = clBtnFace;
    QColor fontColor_ = Qt::black;
    QString caption_;
    TBevel inner_ = TBevel::None, outer_ = TBevel::Raised;
    int bevelWidth_ = 1;
    bool borderSingle_ = false;
    bool pressed_ = false;
};

// A command button. In automatic drag mode a left press starts a drag at once and is
// never delivered as a click, and the keyboard does not click it either.
class TBitBtn : public QAbstractButton {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget* parent);
    // The caption as designed; "\r\n" breaks it into lines.
    void SetCaption(const std::string& caption);
    // The button's font, a pixel smaller at a time where a caption line would not fit
    // inside the button's edge.
    QFont CaptionFont() const;
    std::string Caption() const { return caption_; }
    void SetDragAutomatic(bool on) { dragAutomatic_ = on; }
    bool DragAutomatic() const { return dragAutomatic_; }

    // Set by the form: the press that starts a drag, and the drop decisions.
    std::function<void(TBitBtn*)> onStartDrag;
    std::function<bool(TBitBtn* target, QDropEvent* e)> onDragOver;
    std::function<void(TBitBtn* target, QDropEvent* e)> onDrop;

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    std::string caption_;
    bool dragAutomatic_ = false;
    bool keyboardFocus_ = false;  // the focus frame shows only once the keyboard is used
};

// A transparent label whose presses and releases are reported with the label's own
// coordinates; the release goes to the label that took the press, wherever the mouse is.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent);
signals:
    void mouseDown(TLabel* sender, QMouseEvent* e);
    void mouseUp(TLabel* sender, QMouseEvent* e);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace menu
