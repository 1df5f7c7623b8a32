#include "picture/unPictBody.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QCursor>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include "app/unLog.h"
#include "app/unSysParam.h"
#include "operate/unPastedPictures.h"
#include "picture/unGraphicUtil.h"
#include "gif/unGifImage.h"
#include "platform/os/MapExposes.h"
#include "platform/os/WindowState.h"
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

}  // namespace

bool HasTransparency(const TGraphic* g) {
    if (!g) return false;
    if (const auto* gif = dynamic_cast<const TGIFImage*>(g)) {
        for (int i = 0; i < gif->Images.Count(); ++i)
            if (gif->Images[i]->Transparent()) return true;
        return false;
    }
    if (const auto* zoomed = dynamic_cast<const TZoomedAnimation*>(g)) return zoomed->GetTransparent();
    return g->GetTransparent();
}

std::optional<QRect> MonitorAt(QPoint point, bool workArea) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2) return std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return workArea ? screen->availableGeometry() : screen->geometry();
}

// Each half truncated before the subtraction.
void TfrmPictBody::CentreWindow() {
    const auto& screen = gdi::Screen();
    QRect area(0, 0, screen.width, screen.height);
    if (const auto monitor = MonitorAt(QCursor::pos(), false)) area = *monitor;
    SetWindowTop(area.top() + area.height() / 2 - WindowHeight() / 2);
    SetWindowLeft(area.left() + area.width() / 2 - WindowWidth() / 2);
}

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
        if (IsPastedPicture(path)) pastedHold_ = std::make_unique<TPastedPictureHold>(path);
        pictureRead_ = LoadPicture(path, std::move(early));
        imgMainPict->SetHeight(imgMainPict->Picture().Height());
        imgMainPict->SetWidth(imgMainPict->Picture().Width());
        imgMainPict->SetTop(0);
        imgMainPict->SetLeft(0);
        pictureSized = true;
        setWindowTitle(QString::fromStdString(FileNamePart(path)));
        GraphUtil = new TGraphUtil(imgMainPict);
        PctSetting = new TPctSetting();
        ShowThroughWhereSeeThrough();
        ApplyWindowSettings(PctSetting->Window.AlwaysOnTop, PctSetting->Window.Opacity);
        FitWindowToPicture();
        CentreWindow();
        FormReady = true;
    } catch (const Exception& e) {
        WriteMessage(4798, e.Message());
        // The window must show what the commands will work on, not the toolkit's default
        // size: the picture's natural size where it is known, else an empty picture's.
        if (!pictureSized) imgMainPict->setGeometry(0, 0, 0, 0);
        FitWindowToPicture();  // still creating, so it always fits
        CentreWindow();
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

void TfrmPictBody::ShowThroughWhereSeeThrough() {
    if (!onScreen_ || !PctSetting || !PctSetting->Window.ShowThrough) return;
    const bool wanted = HasTransparency(imgMainPict->Picture().Graphic());
    if (wanted == testAttribute(Qt::WA_TranslucentBackground) || !os::CompositorRunning(XDisplay())) return;
    if (!testAttribute(Qt::WA_WState_Created)) {
        setAttribute(Qt::WA_TranslucentBackground, wanted);
        return;
    }
    // The visual is fixed when the native window is made, so the next picture of another
    // kind gets a new one, standing as the old one stood.
    const bool shown = isVisible(), active = isActiveWindow();
    hide();
    destroy(true, true);
    setAttribute(Qt::WA_TranslucentBackground, wanted);
    // Kept above by the key after the map: the flag is what the new window is made with.
    setWindowFlag(Qt::WindowStaysOnTopHint, keptAbove_);
    ApplyGeometry();
    if (!shown) return;
    show();
    if (active) activateWindow();
}

TPctSetting* TfrmPictBody::Settings() const { return PctSetting; }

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
    pastedHold_.reset();  // a pasted picture's file goes with its window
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
    if (!firstPaintPut_) {
        // After the whole paint, the picture control's included.
        QTimer::singleShot(0, this, [this] {
            firstPaintPut_ = true;
            StartWarmUps();
            StartReadAhead();
        });
    }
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
            if (putter_->WithAlpha()) AddOpacity(pixels, strip, image);
            putter_->Put(strip.left(), strip.top(), strip.width(), strip.height());
        }
    }
}

// The picture drawn over black is its colours premultiplied by its opacity; drawn over
// white as well, the difference tells that opacity, whatever reader drew it.
void TfrmPictBody::AddOpacity(std::uint32_t* pixels, const QRect& strip, const QRect& image) {
    const int stride = strip.width();
    for (int i = 0, n = strip.width() * strip.height(); i < n; ++i) pixels[i] |= 0xFF000000u;
    const QRect inside = strip & image;
    if (inside.isEmpty()) return;
    overWhite_.resize(std::size_t(inside.width()) * std::size_t(inside.height()));
    {
        gdi::DCScope dc(gdi::SCREEN_DC);
        if (!dc.Adopt(gdi::CreateBitmapOver(inside.width(), inside.height(), overWhite_.data(),
                                            gdi::LONG(inside.width()) * 4)))
            return;
        imgMainPict->RenderInto(dc.Handle(), inside, inside.topLeft(), gdi::RGB(255, 255, 255));
    }
    for (int y = 0; y < inside.height(); ++y) {
        std::uint32_t* row = pixels + std::ptrdiff_t(inside.top() - strip.top() + y) * stride + (inside.left() - strip.left());
        const std::uint32_t* white = overWhite_.data() + std::ptrdiff_t(y) * inside.width();
        for (int x = 0; x < inside.width(); ++x) {
            const std::uint32_t b = row[x], w = white[x];
            int spread = 0;
            for (int shift = 0; shift < 24; shift += 8)
                spread = std::max(spread, int((w >> shift) & 0xFF) - int((b >> shift) & 0xFF));
            const std::uint32_t alpha = std::uint32_t(255 - std::clamp(spread, 0, 255));
            std::uint32_t out = alpha << 24;
            for (int shift = 0; shift < 24; shift += 8)
                out |= std::min((b >> shift) & 0xFF, alpha) << shift;  // premultiplied: never above alpha
            row[x] = out;
        }
    }
}

void TfrmPictBody::mousePressEvent(QMouseEvent* e) { FormMouseDown(e); }

void TfrmPictBody::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && firstPaintPut_) StartReadAhead();
}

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
