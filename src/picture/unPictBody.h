#pragma once
// The picture window: a frameless black window showing one picture file at its natural
// size, with two invisible corner grips.
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu/unMenuOwner.h"
#include "picture/unPictBodyStored.h"
#include "picture/unSiblingPictures.h"
#include "platform/ui/ImageControl.h"

class QAbstractNativeEventFilter;
class TPastedPictureHold;
class TPctSetting;

namespace os {
class TWindowPutter;
}

class TfrmPictBody : public QWidget, public IPictureDisplay, public IMenuOwner {
    Q_OBJECT
public:
    explicit TfrmPictBody(QWidget* parent = nullptr);
    ~TfrmPictBody() override;

    // Creation: loads SysParam's picture, fits the window and centres it. `early` is a
    // read of that picture started before the window existed, if any.
    void FormCreate(std::unique_ptr<TPictureRead> early = nullptr);
    // Into the image control (from `early` when it reads this path); a failure is
    // reported (7158, 4572) and leaves it empty.
    bool LoadPicture(const std::string& path, std::unique_ptr<TPictureRead> early = nullptr);
    bool FitWindowToPicture();
    bool ScaleWindow(float factor);
    bool PlaceSizeGrips() override;
    void FgSendMsg_Close() override;

    // Display commands.
    void FvExpand() override;
    void FvReduce() override;
    void btnOrgSizeClick() override;
    void btnScreenSizeClick() override;
    bool MinimizeWindow() override;
    void btnSaveClick() override;
    // Renders exactly what the window shows into a bitmap of the window's size.
    std::unique_ptr<TBitmap> CaptureDisplay();

    // Mouse and wheel.
    void imgMainPictMouseDown(QMouseEvent* e);
    void FormMouseDown(QMouseEvent* e);
    void imgMainPictMouseMove(QMouseEvent* e);
    void StartWindowDrag(QMouseEvent* e);
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void lblSizeRBMouseEnter();
    void lblSizeRTMouseEnter();
    void lblSizeRBMouseLeave();
    void lblSizeRBMouseMove(QWidget* grip, QMouseEvent* e);
    void lblSizeRBMouseUp(QWidget* grip, QMouseEvent* e);
    void lblMoveArrow_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void lblArrow_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

    // Keys (unPictBodyKeyCommands.cpp): each runs the menu's or the mouse's own command.
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Ctrl+C: the current display onto the clipboard as an image.
    void CopyDisplay();
    // T: above other windows, or back to normal.
    void ToggleAlwaysOnTop();
    bool AlwaysOnTop() const { return keptAbove_; }
    // [ and ]: `step` percent more opaque (negative: more see-through); nothing without a
    // compositing manager, which alone can show it.
    void StepOpacity(int step);
    int Opacity() const { return opacity_; }
    void ShowKeyList();
    // Space, `,` and `.`: an animation paused or playing again, one frame back or forward
    // while paused.
    void PauseResumeAnimation();
    void StepAnimation(int frames);
    // Page Down / Up, Home / End: another picture of the same folder in this window.
    enum class TSiblingStep { Next, Previous, First, Last };
    void ShowSiblingPicture(TSiblingStep step);
    // The start state of the settings (ALWAYS_ON_TOP, OPACITY) on this window.
    void ApplyWindowSettings(bool alwaysOnTop, int opacity) override;
    // Sets the opacity on the native window where a compositor can show it.
    void PutOpacity();
    // `graphic`, read from `path`, becomes the window's picture as at a fresh open.
    void ShowPicture(const std::string& path, std::unique_ptr<TGraphic> graphic);
    // Centred on the screen (a new window's place).
    void CentreWindow();

    // Stored display methods.
    bool RecordDisplay() override;
    bool ApplyStoredDisplay() override;

    // The menu's own reads of this window.
    QWidget* MenuParent() override { return this; }
    TPctSetting* Settings() const override;

    // Window geometry (screen pixels). Kept here as well as on the native window, so
    // that a 0 × 0 window reads back as such.
    int WindowTop() const override { return top_; }
    int WindowLeft() const override { return left_; }
    int WindowWidth() const override { return width_; }
    int WindowHeight() const override { return height_; }
    void SetWindowTop(int v) override;
    void SetWindowLeft(int v) override;
    void SetWindowWidth(int v) override;
    void SetWindowHeight(int v) override;
    // Picture geometry (relative to the window).
    int PictureTop() const override { return imgMainPict->Top(); }
    int PictureLeft() const override { return imgMainPict->Left(); }
    int PictureWidth() const override { return imgMainPict->Width(); }
    int PictureHeight() const override { return imgMainPict->Height(); }
    void SetPictureTop(int v) override { imgMainPict->SetTop(v); }
    void SetPictureLeft(int v) override { imgMainPict->SetLeft(v); }
    bool StretchPicture(float factor) override;
    std::string PicturePath() const override;

    bool FormReady = false;
    // The picture file was read at creation (else the window has nothing to show).
    bool PictureRead() const { return pictureRead_; }
    int ArrowDownX = 0;
    int ArrowDownY = 0;
    ui::TImage* imgMainPict = nullptr;
    QWidget* lblSizeRB = nullptr;
    QWidget* lblSizeRT = nullptr;
    std::string SaveInitialDir = "Nothing";  // the save dialog's initial directory

    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyGeometry();
    // A drag: the window system's positions are ours from now on.
    void FollowWindowSystem() { placeAsked_ = false; }
    // Straight to the X server, no window buffer: `area` in window coordinates.
    void PaintOnScreen(const QRegion& area);
    void LeaveScreenPainting();
    void MakePutter();
    bool onScreen_ = false;
    QRect lastOnScreen_;  // the window's on-screen part after its last move or resize
    std::unique_ptr<os::TWindowPutter> putter_;
    std::unique_ptr<QAbstractNativeEventFilter> mapExposes_;
    bool AutoSizeBlocks() const;
    // The toolkit's X connection (a Display*), nullptr off X.
    void* XDisplay() const;
    void ReadAhead(TSiblingOrder order);
    // With a compositor, a picture with transparency gets a window with an alpha channel,
    // and the window follows the picture shown.
    void ShowThroughWhereSeeThrough();
    void AddOpacity(std::uint32_t* pixels, const QRect& strip, const QRect& image);
    std::vector<std::uint32_t> overWhite_;
    // The picture after this one, read once the window has been painted and has the keys:
    // a window nobody types into (one of fifty dropped) never pays for it.
    void StartReadAhead();
    bool readAheadStarted_ = false;
    std::unique_ptr<TPictureRead> readAhead_;
    std::unique_ptr<TPastedPictureHold> pastedHold_;
    bool keptAbove_ = false;
    int opacity_ = 100;
    int top_ = 0, left_ = 0, width_ = 0, height_ = 0;
    int wheelRemainder_ = 0;
    bool applying_ = false;
    bool pictureRead_ = false;
    bool placeAsked_ = false;  // a place of ours not yet confirmed by the window system
    // Work nothing waits for starts once the first paint has been put.
    void StartWarmUps();
    void WantDatabaseKey();
    bool firstPaintPut_ = false;
    bool databaseKeyWanted_ = false;
    bool databaseKeyAsked_ = false;
};

extern TfrmPictBody* frmPictBody;

// With several monitors, the one at `point` (screen pixels; the primary one when none is
// there): its whole area, or its work area (what the window manager's panels leave).
// Nothing with one monitor, where the screen's size holds as it always has.
std::optional<QRect> MonitorAt(QPoint point, bool workArea);

// Whether any part of the graphic can be see-through (PNG alpha or tRNS, a GIF frame's
// transparent colour, a library picture's alpha).
bool HasTransparency(const TGraphic* g);
extern TPctSetting* PctSetting;
