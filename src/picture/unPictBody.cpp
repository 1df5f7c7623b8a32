#include "picture/unPictBody.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "app/unLog.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "platform/os/MapExposes.h"
#include "platform/os/ScreenPut.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "store/unSetting.h"

TfrmPictBody* frmPictBody = nullptr;
TPctSetting* PctSetting = nullptr;

namespace {
constexpr int GripSize = 33;

QWidget* MakeGrip(QWidget* parent, const char* name) {
    auto* grip = new QWidget(parent);
    grip->setObjectName(name);
    grip->setAttribute(Qt::WA_NoSystemBackground);
    grip->setMouseTracking(true);
    grip->resize(GripSize, GripSize);
    return grip;
}

// Drops the Expose events a map sends after the toolkit has asked for the same paint.
class MapExposeFilter : public QAbstractNativeEventFilter {
public:
    explicit MapExposeFilter(const QWidget& form) : form_(form) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        return type == "xcb_generic_event_t" && exposes_.Repeats(message, form_.internalWinId());
    }

private:
    const QWidget& form_;
    os::TMapExposes exposes_;
};

// Each half truncated before the subtraction.
void CentreOnScreen(TfrmPictBody& form) {
    const auto& screen = gdi::Screen();
    form.SetWindowTop(screen.height / 2 - form.WindowHeight() / 2);
    form.SetWindowLeft(screen.width / 2 - form.WindowWidth() / 2);
}
}  // namespace

TfrmPictBody::TfrmPictBody(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("frmPictBody");
    // Painted by hand, black, and only where the window is on the screen.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);

    imgMainPict = new ui::TImage(this);
    imgMainPict->setObjectName("imgMainPict");
    lblSizeRB = MakeGrip(this, "lblSizeRB");
    lblSizeRT = MakeGrip(this, "lblSizeRT");
    lblSizeRB->installEventFilter(this);
    lblSizeRT->installEventFilter(this);

    // On X the window is painted straight to the server: the toolkit's buffer would be as
    // large as the window, which may be far larger than the screen.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        onScreen_ = true;
        setAttribute(Qt::WA_PaintOnScreen);
        mapExposes_ = std::make_unique<MapExposeFilter>(*this);
        QCoreApplication::instance()->installNativeEventFilter(mapExposes_.get());
        imgMainPict->SetOnScreenPainter(
            [this](const QRect& area) { update(area.translated(imgMainPict->pos())); });
    }

    connect(imgMainPict, &ui::TImage::doubleClicked, this, [this](QMouseEvent* e) {
        if (e->button() == Qt::LeftButton) FvExpand();
    });
    connect(imgMainPict, &ui::TImage::pressed, this, [this](QMouseEvent* e) { imgMainPictMouseDown(e); });
    connect(imgMainPict, &ui::TImage::moved, this, [this](QMouseEvent* e) { imgMainPictMouseMove(e); });
    connect(imgMainPict, &ui::TImage::drawFailed, this,
            [](const std::string& message) { Dialogs().ShowError(message); });
}

TfrmPictBody::~TfrmPictBody() {
    // Without the toolkit its X connection is gone; the process ends and the server lets go.
    if (!QCoreApplication::instance()) (void)putter_.release();
    if (frmPictBody == this) frmPictBody = nullptr;
}

std::string TfrmPictBody::PicturePath() const { return SysParam ? SysParam->PicturePath : std::string(); }

void TfrmPictBody::FormCreate(std::unique_ptr<TPictureRead> early) {
    FormReady = false;
    if (onScreen_) MakePutter();  // set up with the server while the picture is still being read
    bool pictureSized = false;
    try {
        const std::string path = SysParam->PicturePath;
        pictureRead_ = LoadPicture(path, std::move(early));
        imgMainPict->SetHeight(imgMainPict->Picture().Height());
        imgMainPict->SetWidth(imgMainPict->Picture().Width());
        imgMainPict->SetTop(0);
        imgMainPict->SetLeft(0);
        pictureSized = true;
        setWindowTitle(QString::fromStdString(FileNamePart(path)));
        GraphUtil = new TGraphUtil(imgMainPict);
        PctSetting = new TPctSetting();
        FitWindowToPicture();
        CentreOnScreen(*this);
        FormReady = true;
    } catch (const Exception& e) {
        WriteMessage(4798, e.Message());
        // The window must show what the commands will work on, not the toolkit's default
        // size: the picture's natural size where it is known, else an empty picture's.
        if (!pictureSized) imgMainPict->setGeometry(0, 0, 0, 0);
        FitWindowToPicture();  // still creating, so it always fits
        CentreOnScreen(*this);
    }
}

bool TfrmPictBody::LoadPicture(const std::string& path, std::unique_ptr<TPictureRead> early) {
    try {
        if (early && early->Path() == path) imgMainPict->Picture().SetGraphic(early->Take());
        else imgMainPict->Picture().LoadFromFile(path);
        return true;
    } catch (const Exception& e) {
        if (WriteMessage(7158, e.Message())) WriteMessage(4572, "File Path=" + path);
        return false;
    }
}

bool TfrmPictBody::AutoSizeBlocks() const { return FormReady && !(PctSetting && PctSetting->AutoSize); }

bool TfrmPictBody::FitWindowToPicture() {
    if (AutoSizeBlocks()) return true;
    SetWindowHeight(imgMainPict->Height());
    SetWindowWidth(imgMainPict->Width());
    imgMainPict->SetTop(0);
    imgMainPict->SetLeft(0);
    PlaceSizeGrips();
    return true;
}

bool TfrmPictBody::ScaleWindow(float factor) {
    if (AutoSizeBlocks()) return true;
    SetWindowHeight(ScaleTrunc(height_, factor));
    SetWindowWidth(ScaleTrunc(width_, factor));
    imgMainPict->SetTop(ScaleTrunc(imgMainPict->Top(), factor));
    imgMainPict->SetLeft(ScaleTrunc(imgMainPict->Left(), factor));
    PlaceSizeGrips();
    return true;
}

bool TfrmPictBody::PlaceSizeGrips() {
    lblSizeRB->move(width_ - lblSizeRB->width(), height_ - lblSizeRB->height());
    lblSizeRT->move(width_ - lblSizeRT->width(), 0);
    lblSizeRB->raise();
    lblSizeRT->raise();
    return true;
}

bool TfrmPictBody::StretchPicture(float factor) { return GraphUtil->StretchPicture(imgMainPict, factor); }

void TfrmPictBody::FgSendMsg_Close() {
    close();
    ui::Terminate();
}

void TfrmPictBody::SetWindowTop(int v) {
    top_ = v;
    ApplyGeometry();
}
void TfrmPictBody::SetWindowLeft(int v) {
    left_ = v;
    ApplyGeometry();
}
void TfrmPictBody::SetWindowWidth(int v) {
    width_ = v;
    ApplyGeometry();
}
void TfrmPictBody::SetWindowHeight(int v) {
    height_ = v;
    ApplyGeometry();
}

// A native window cannot be smaller than 1 × 1; the logical size keeps what was set.
void TfrmPictBody::ApplyGeometry() {
    applying_ = true;
    placeAsked_ = true;
    setGeometry(left_, top_, std::max(width_, 1), std::max(height_, 1));
    applying_ = false;
}

void TfrmPictBody::moveEvent(QMoveEvent* e) {
    if (!applying_ && isVisible()) {
        const QPoint at = geometry().topLeft();
        if (placeAsked_ && at != QPoint(left_, top_)) {
            // A window manager pushes a window that grew past the screen back onto it; the
            // display commands keep their place, so ask once more, for the place alone.
            placeAsked_ = false;
            QTimer::singleShot(0, this, [this] {
                if (geometry().topLeft() != QPoint(left_, top_)) ApplyGeometry();
                placeAsked_ = false;
            });
        } else {
            // The window system moved us (a drag): take its position as ours.
            placeAsked_ = false;
            left_ = at.x();
            top_ = at.y();
        }
    }
    // What a move brings onto the screen was never drawn: only the on-screen part is. The
    // server asks for it too, but a window manager may tell us the new place only later.
    const QRect now = ui::OnScreenPart(this);
    if (onScreen_ && isVisible()) update(QRegion(now) - lastOnScreen_);
    lastOnScreen_ = now;
    QWidget::moveEvent(e);
}

void TfrmPictBody::resizeEvent(QResizeEvent* e) {
    lastOnScreen_ = ui::OnScreenPart(this);
    QWidget::resizeEvent(e);
}

QPaintEngine* TfrmPictBody::paintEngine() const { return onScreen_ ? nullptr : QWidget::paintEngine(); }

void TfrmPictBody::paintEvent(QPaintEvent* e) {
    if (onScreen_) {
        try {
            PaintOnScreen(e->region());
        } catch (const Exception& failure) {
            imgMainPict->DrawFailedOnScreen(failure.Message());
        }
        return;  // when it gave up, it asked for a paint through the toolkit
    }
    QPainter(this).fillRect(e->rect() & ui::OnScreenPart(this), Qt::black);
}

void TfrmPictBody::LeaveScreenPainting() {
    onScreen_ = false;
    putter_.reset();
    imgMainPict->SetOnScreenPainter(nullptr);
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
}

void TfrmPictBody::MakePutter() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11) putter_ = os::TWindowPutter::Create(x11->display(), x11->connection());
}

void TfrmPictBody::PaintOnScreen(const QRegion& area) {
    const QRegion visible = area & ui::OnScreenPart(this);
    if (visible.isEmpty()) return;
    if (!putter_) MakePutter();
    // The native window may be made anew; a screen whose pixels the raster layer cannot
    // write is painted through the toolkit.
    if (!putter_ || (putter_->Window() != winId() && !putter_->SetWindow(winId()))) {
        LeaveScreenPainting();
        return;
    }
    const QRect image = imgMainPict->geometry();
    for (const QRect& r : visible) {
        const int rows = putter_->RowsFor(r.width());
        for (int top = r.top(); top <= r.bottom(); top += rows) {
            const QRect strip(r.left(), top, r.width(), std::min(rows, r.bottom() + 1 - top));
            auto* pixels = putter_->Strip(strip.width());
            {
                gdi::DCScope dc(gdi::SCREEN_DC);
                if (!dc.Adopt(gdi::CreateBitmapOver(strip.width(), strip.height(), pixels,
                                                    gdi::LONG(strip.width()) * 4))) {
                    continue;
                }
                for (const QRect& black : QRegion(strip) - image) {
                    const gdi::RECT fill{black.left() - strip.left(), black.top() - strip.top(),
                                         black.right() + 1 - strip.left(), black.bottom() + 1 - strip.top()};
                    gdi::FillRect(dc.Handle(), &fill, gdi::RGB(0, 0, 0));
                }
                imgMainPict->RenderInto(dc.Handle(), strip, strip.topLeft());
            }
            putter_->Put(strip.left(), strip.top(), strip.width(), strip.height());
        }
    }
}

void TfrmPictBody::mousePressEvent(QMouseEvent* e) { FormMouseDown(e); }

void TfrmPictBody::wheelEvent(QWheelEvent* e) {
    // High-resolution wheels report fractions of a notch; act on whole notches.
    wheelRemainder_ += e->angleDelta().y();
    while (wheelRemainder_ >= 120) {
        wheelRemainder_ -= 120;
        FormMouseWheelUp();
    }
    while (wheelRemainder_ <= -120) {
        wheelRemainder_ += 120;
        FormMouseWheelDown();
    }
    e->accept();
}

bool TfrmPictBody::eventFilter(QObject* watched, QEvent* event) {
    auto* grip = qobject_cast<QWidget*>(watched);
    if (grip != lblSizeRB && grip != lblSizeRT) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Enter:
            grip == lblSizeRB ? lblSizeRBMouseEnter() : lblSizeRTMouseEnter();
            return false;
        case QEvent::Leave:
            lblSizeRBMouseLeave();
            return false;
        case QEvent::MouseMove:
            lblSizeRBMouseMove(grip, static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonRelease:
            lblSizeRBMouseUp(grip, static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;  // the grips have no press handler: no menu from a corner
        default:
            return QWidget::eventFilter(watched, event);
    }
}
