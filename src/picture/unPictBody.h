#pragma once
// The picture window: a frameless black window showing one picture file at its natural
// size, with two invisible corner grips.
#include <QWidget>
#include <memory>
#include <string>

#include "picture/unPictBodyStored.h"
#include "platform/ui/ImageControl.h"

class QAbstractNativeEventFilter;
class TPctSetting;

namespace os {
class TWindowPutter;
}

class TfrmPictBody : public QWidget, public IPictureDisplay {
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
    void FgSendMsg_Close();

    // Display commands.
    void FvExpand();
    void FvReduce();
    void btnOrgSizeClick();
    void btnScreenSizeClick();
    bool MinimizeWindow();
    void btnSaveClick();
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
    void lblMoveArrow_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void lblArrow_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    // Stored display methods.
    bool RecordDisplay();
    bool ApplyStoredDisplay();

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
    void enterEvent(QEnterEvent* e) override;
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
    int top_ = 0, left_ = 0, width_ = 0, height_ = 0;
    int wheelRemainder_ = 0;
    bool applying_ = false;
    bool pictureRead_ = false;
    bool placeAsked_ = false;  // a place of ours not yet confirmed by the window system
    bool databaseKeyAsked_ = false;
};

extern TfrmPictBody* frmPictBody;
extern TPctSetting* PctSetting;
