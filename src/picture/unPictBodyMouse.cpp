// Mouse and wheel handlers of the picture window.
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <cmath>
#include <optional>

#include "menu/unPictMenu.h"
#include "picture/unPictBody.h"
#include "app/unSysParam.h"
#include "platform/core/Exception.h"
#include "platform/os/WindowMove.h"
#include "platform/ui/Application.h"
#include "store/unMdb.h"

namespace {
constexpr int MinimumWindowSize = 80;
constexpr int WheelShift = 20;

constexpr Qt::KeyboardModifiers ShiftKeys = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

bool LeftButtonOnly(Qt::MouseButtons held, Qt::KeyboardModifiers keys) {
    return held == Qt::LeftButton && !(keys & ShiftKeys);
}
bool LeftButtonOnly(const QMouseEvent* e) { return LeftButtonOnly(e->buttons(), e->modifiers()); }

QPoint WholePixels(const QPointF& p) { return QPoint(int(std::floor(p.x())), int(std::floor(p.y()))); }

// The screen-wide cursor is one value that is set or reset; Qt keeps a stack, so push
// only once and pop only what was pushed.
bool screenCursorSet = false;

void SetScreenCursor(Qt::CursorShape shape) {
    if (screenCursorSet) {
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape));
        screenCursorSet = true;
    }
}

void ResetScreenCursor() {
    if (!screenCursorSet) return;
    QGuiApplication::restoreOverrideCursor();
    screenCursorSet = false;
}

// Once a move is handed to the window manager, it takes the button release too, and Qt
// goes on reporting the left button held until it sees the button state again. Moves are
// not taken for a new drag until then (a move with no button held, or the next press).
bool systemMoveHandedOver = false;

bool StaleButtonState(const QMouseEvent* e) {
    if (systemMoveHandedOver && e->buttons() == Qt::NoButton) systemMoveHandedOver = false;
    return systemMoveHandedOver;
}

// Where the left button last went down on the picture, in screen pixels. A move is anchored
// there: by the time the first motion arrives the mouse has moved on, by tens of pixels in
// a quick flick, and the picture must not slip under the cursor by that much.
struct LeftPress {
    QPointer<QObject> form;
    QPoint at;
};
std::optional<LeftPress> leftPress;

// Qt's own system move takes the pointer's position at the motion, not at the press; so
// the request goes to the window manager from here, on Qt's connection, which holds the
// pointer grab that the manager needs released.
bool HandMoveToWindowManager(QWidget* form, QPoint anchor) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !form->windowHandle()) return false;
    return os::StartWindowManagerMove(x11->display(), form->winId(), anchor.x(), anchor.y(), 1);
}

// With no window manager to hand the move to, the window follows the mouse itself until
// the left button is released, inside a loop of its own as a system move would run.
class MouseFollower : public QObject {
public:
    MouseFollower(TfrmPictBody* form, QPoint grabOffset) : form_(form), grabOffset_(grabOffset) {}

    void Run() {
        QObject::connect(form_, &QObject::destroyed, &loop_, &QEventLoop::quit);
        qApp->installEventFilter(this);
        loop_.exec();
        qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_) return false;  // events already queued behind the release
        switch (event->type()) {
            case QEvent::MouseMove: {
                if (!form_) return false;
                auto* e = static_cast<QMouseEvent*>(event);
                if (!(e->buttons() & Qt::LeftButton)) {
                    Finish();  // the release went elsewhere
                    return false;
                }
                const QPoint at = WholePixels(e->globalPosition()) - grabOffset_;
                if (at != QPoint(form_->WindowLeft(), form_->WindowTop())) {
                    form_->SetWindowLeft(at.x());
                    form_->SetWindowTop(at.y());
                }
                return true;  // the picture must not see it, or it would start another move
            }
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) Finish();
                return false;
            case QEvent::Hide:
                if (watched == form_.data()) Finish();
                return false;
            default:
                return false;
        }
    }

private:
    void Finish() {
        done_ = true;
        loop_.quit();
    }
    QPointer<TfrmPictBody> form_;
    QPoint grabOffset_;
    QEventLoop loop_;
    bool done_ = false;
};
}  // namespace

void TfrmPictBody::imgMainPictMouseDown(QMouseEvent* e) {
    systemMoveHandedOver = false;
    if (e->button() == Qt::LeftButton) leftPress = LeftPress{this, WholePixels(e->globalPosition())};
    if (e->button() != Qt::RightButton) return;
    ShowPictMenu(this, WholePixels(e->position()), true);
}

// The menu reads its layout from the encrypted database, whose key takes tens of
// milliseconds to derive. The pointer moving over the window is the moment to derive it,
// off the user-interface thread, so that the right press finds it ready. Only a real
// move counts: a window mapped under a resting pointer is entered too, and fifty opened
// at once under it would each pay for a key nobody asked for. It never competes with the
// picture: it waits for the first paint and then runs at idle priority.
void TfrmPictBody::WantDatabaseKey() {
    if (databaseKeyWanted_) return;
    databaseKeyWanted_ = true;
    StartWarmUps();
}

void TfrmPictBody::StartWarmUps() {
    if (!firstPaintPut_ || !databaseKeyWanted_ || databaseKeyAsked_ || !SysParam) return;
    databaseKeyAsked_ = true;
    std::string password;
    try {
        password = AppDatabasePassword(SysParam->Places);
    } catch (const Exception&) {
        return;  // the menu's own open reports it
    }
    // Loading the database libraries holds a lock the menu's own open would wait for, so
    // that short step runs at normal priority; only the key's derivation, which holds
    // nothing, runs at idle priority.
    ui::StartBackgroundWork([path = AppDatabasePath(SysParam->Places), password] {
        if (!LoadDatabaseEngine()) return;  // the menu's own open reports it
        QMetaObject::invokeMethod(
            qApp, [path, password] { ui::StartIdleWork([path, password] { PrepareDatabaseKey(path, password); }); },
            Qt::QueuedConnection);
    });
}

void TfrmPictBody::FormMouseDown(QMouseEvent* e) {
    if (e->button() != Qt::RightButton) return;
    ShowPictMenu(this, WholePixels(e->position()), false);
}

void TfrmPictBody::imgMainPictMouseMove(QMouseEvent* e) {
    WantDatabaseKey();
    if (!(e->buttons() & Qt::LeftButton)) leftPress.reset();
    if (!StaleButtonState(e) && LeftButtonOnly(e)) StartWindowDrag(e);
}

void TfrmPictBody::StartWindowDrag(QMouseEvent* e) {
    const QPoint now = WholePixels(e->globalPosition());
    const QPoint anchor = leftPress && leftPress->form == this ? leftPress->at : now;
    leftPress.reset();
    FollowWindowSystem();
    if (HandMoveToWindowManager(this, anchor)) {
        systemMoveHandedOver = true;
        return;
    }
    if (ui::Terminated()) return;
    const QPoint grabOffset = anchor - QPoint(WindowLeft(), WindowTop());
    // The steps the mouse took before this first motion.
    SetWindowLeft(now.x() - grabOffset.x());
    SetWindowTop(now.y() - grabOffset.y());
    MouseFollower(this, grabOffset).Run();
}

void TfrmPictBody::FormMouseWheelDown() { SetWindowTop(WindowTop() - WheelShift); }
void TfrmPictBody::FormMouseWheelUp() { SetWindowTop(WindowTop() + WheelShift); }

void TfrmPictBody::lblSizeRBMouseEnter() { SetScreenCursor(Qt::SizeFDiagCursor); }
void TfrmPictBody::lblSizeRTMouseEnter() { SetScreenCursor(Qt::SizeBDiagCursor); }
void TfrmPictBody::lblSizeRBMouseLeave() { ResetScreenCursor(); }

void TfrmPictBody::lblSizeRBMouseMove(QWidget* grip, QMouseEvent* e) {
    if (StaleButtonState(e) || !LeftButtonOnly(e)) return;
    if (WindowWidth() < MinimumWindowSize) {
        SetWindowWidth(MinimumWindowSize);
        return;
    }
    if (WindowHeight() < MinimumWindowSize) {
        SetWindowHeight(MinimumWindowSize);
        return;
    }
    // X and Y are relative to the grip that took the press; the grips stay put meanwhile.
    const QPoint p = WholePixels(e->position());
    const int halfW = grip->width() / 2, halfH = grip->height() / 2;
    if (grip->objectName() == "lblSizeRB") {
        SetWindowWidth(grip->x() + p.x() + halfW);
        SetWindowHeight(grip->y() + p.y() + halfH);
    } else if (grip->objectName() == "lblSizeRT") {
        SetWindowTop(WindowTop() + p.y() - halfH);
        SetWindowHeight(WindowHeight() - p.y() + halfH);
        SetWindowWidth(grip->x() + p.x() + halfW);
    }
}

void TfrmPictBody::lblSizeRBMouseUp(QWidget*, QMouseEvent*) {
    if (WindowWidth() < MinimumWindowSize) SetWindowWidth(MinimumWindowSize);
    if (WindowHeight() < MinimumWindowSize) SetWindowHeight(MinimumWindowSize);
    PlaceSizeGrips();
}

void TfrmPictBody::lblMoveArrow_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (!LeftButtonOnly(button, shift)) return;
    ArrowDownX = x;
    ArrowDownY = y;
}

void TfrmPictBody::lblArrow_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (!LeftButtonOnly(button, shift)) return;
    SetPictureTop(PictureTop() + y - ArrowDownY);
    SetPictureLeft(PictureLeft() + x - ArrowDownX);
}
