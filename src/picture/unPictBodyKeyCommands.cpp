// The picture window's keys and the window-standing commands they alone reach.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>

#include "picture/unPictBody.h"
#include "picture/unPictBodyKeys.h"
#include "platform/os/WindowState.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "store/unSetting.h"

// The action is looked up here only to learn whether the key means anything; FormKeyDown looks it
// up again from the same key and modifiers, so it needs no event. An unbound key goes to QWidget,
// whose default handler ignores it and so lets it travel on to a parent widget.
void TfrmPictBody::keyPressEvent(QKeyEvent* e) {
    const TPictureKeyAction action = PictureKeyAction(e->key(), e->modifiers());
    if (action.command == TPictureKeyCommand::None) {
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    FormKeyDown(e->key(), e->modifiers());
}

void TfrmPictBody::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const TPictureKeyAction action = PictureKeyAction(key, modifiers);
    using C = TPictureKeyCommand;
    // As the menu's buttons run them: a failure a command leaves uncaught reaches the
    // default error box.
    ui::RunGuarded([&] {
        switch (action.command) {
            case C::Close:
                FgSendMsg_Close();
                break;
            case C::Expand:
                FvExpand();
                break;
            case C::Reduce:
                FvReduce();
                break;
            case C::OriginalSize:
                btnOrgSizeClick();
                break;
            case C::ScreenSize:
                btnScreenSizeClick();
                break;
            // The press must come first: it sets ArrowDownX and ArrowDownY to 0, where an earlier
            // drag may have left other values, and the release then adds dx and dy to the
            // picture's position. With Shift+Left dx is -100, so a picture at left 30 goes to -70.
            // NoModifier is passed even when Shift is held, because both handlers refuse a drag
            // with Shift and the long step would do nothing.
            case C::Pan:
                // The menu's arrows: a left-button drag from one point to another.
                lblMoveArrow_MouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0);
                lblArrow_MouseUp(Qt::LeftButton, Qt::NoModifier, action.dx, action.dy);
                break;
            case C::Save:
                btnSaveClick();
                break;
            case C::Copy:
                CopyDisplay();
                break;
            case C::PauseResume:
                PauseResumeAnimation();
                break;
            case C::FrameBack:
                StepAnimation(-1);
                break;
            case C::FrameForward:
                StepAnimation(1);
                break;
            case C::AlwaysOnTop:
                ToggleAlwaysOnTop();
                break;
            // The value stepped is opacity, so more see-through means a negative step.
            case C::MoreSeeThrough:
                StepOpacity(-OpacityStep);
                break;
            case C::LessSeeThrough:
                StepOpacity(OpacityStep);
                break;
            case C::KeyList:
                ShowKeyList();
                break;
            case C::NextPicture:
                ShowSiblingPicture(TSiblingStep::Next);
                break;
            case C::PreviousPicture:
                ShowSiblingPicture(TSiblingStep::Previous);
                break;
            case C::FirstPicture:
                ShowSiblingPicture(TSiblingStep::First);
                break;
            case C::LastPicture:
                ShowSiblingPicture(TSiblingStep::Last);
                break;
            // A direct call with an unbound key ends here and does nothing.
            case C::None:
                break;
        }
    });
}

// Null when there is no application object or Qt is not running on X11. The connection belongs to
// Qt, so callers must not close it.
void* TfrmPictBody::XDisplay() const {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

void TfrmPictBody::CopyDisplay() {
    const int w = std::max(WindowWidth(), 0), h = std::max(WindowHeight(), 0);
    if (w == 0 || h == 0) return;
    // What saving writes: the window's content rendered anew, not read back from the screen.
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage holds undefined pixels; the fill makes whatever the picture does not cover come
    // out black.
    image.fill(Qt::black);
    {
        // The bitmap is laid over the image's own pixels, with its row length as stride, so
        // rendering writes straight into the image. The image must therefore outlive this scope,
        // and the scope ends before the clipboard gets the image. If no bitmap can be had, the
        // clipboard keeps what it held.
        gdi::DCScope dc(gdi::SCREEN_DC);
        if (!dc.Adopt(gdi::CreateBitmapOver(w, h, image.bits(), gdi::LONG(image.bytesPerLine())))) return;
        imgMainPict->RenderInto(dc.Handle(), QRect(0, 0, w, h), QPoint(0, 0));
    }
    // The toolkit offers it as PNG and as its own image type.
    QGuiApplication::clipboard()->setImage(image);
}

// On a hidden window only the flag changes, which is why ApplyWindowSettings handles that case
// itself.
void TfrmPictBody::ToggleAlwaysOnTop() {
    keptAbove_ = !keptAbove_;
    if (isVisible()) os::KeepAbove(XDisplay(), winId(), keptAbove_);
}

void TfrmPictBody::StepOpacity(int step) {
    // Leaving before opacity_ changes keeps key presses that could show no effect from adding up
    // and appearing later at once.
    if (!os::CompositorRunning(XDisplay())) return;
    opacity_ = SteppedOpacity(opacity_, step);
    PutOpacity();
}

// When the value cannot be sent, opacity_ still keeps it; for a hidden window showEvent sends it
// later.
void TfrmPictBody::PutOpacity() {
    if (!isVisible() || !XDisplay() || !os::CompositorRunning(XDisplay())) return;
    os::SetWindowOpacity(XDisplay(), winId(), opacity_);
}

void TfrmPictBody::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (opacity_ < 100) PutOpacity();
}

void TfrmPictBody::ApplyWindowSettings(bool alwaysOnTop, int opacity) {
    if (alwaysOnTop != keptAbove_) {
        if (isVisible()) {
            // The toggle lands on the wanted state because it is reached only when the two differ.
            ToggleAlwaysOnTop();
        } else {
            // Before the map the toolkit writes the state the window manager reads.
            keptAbove_ = alwaysOnTop;
            // Qt hides a visible window when its flags change, so this way is kept for a window
            // not yet shown.
            setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
        }
    }
    // A step of 0 only clamps: a setting of 0 becomes 10, and 250 becomes 100.
    opacity_ = SteppedOpacity(opacity, 0);
    PutOpacity();
}

void TfrmPictBody::ShowKeyList() { Dialogs().ShowMessage(PictureKeyListText()); }

void TfrmPictBody::PauseResumeAnimation() {
    TGraphic* g = imgMainPict->Picture().Graphic();
    // No picture, or a still one, makes the key do nothing.
    if (g && g->Animated()) g->SetAnimationPaused(!g->AnimationPaused());
}

void TfrmPictBody::StepAnimation(int frames) {
    if (TGraphic* g = imgMainPict->Picture().Graphic()) g->StepAnimation(frames);
}
