#pragma once
// The operation screen: the drop target that starts and controls picture processes.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operate/unPictureProcesses.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

struct TSubInfo {
    std::string WindowName;   // "Glasswing_" + launch number
    std::string PictureName;  // the dropped path's file-name part, as listed
};

class TfrmUserOperate : public QWidget {
    Q_OBJECT
public:
    // `processes` starts and reaches the picture processes; the system's when null.
    explicit TfrmUserOperate(std::unique_ptr<IPictureProcesses> processes = nullptr);
    ~TfrmUserOperate() override;

    // Launches one picture process per path, in the given order, and lists each. A drop
    // that would hold more than MostPictures open at once is refused with one box.
    void WMDropFiles(const std::vector<std::string>& paths);
    // Each picture holds one of the X server's clients (256 by default), which the whole
    // desktop shares: past this many, other programs could no longer open a window.
    static constexpr size_t MostPictures = 100;
    // 250 brings the selected picture to the front; 46 closes it.
    void SendToSelected(std::uint16_t key);
    void btnSend_ActivateClick();
    void btnSend_TerminateClick();
    void FgSndMsg_AllDelete();
    void btnCloseClick();
    // Ctrl+V: files on the clipboard open as a drop of them does; an image is written as a
    // PNG file of its own (unPastedPictures) and opened so.
    void PasteFromClipboard();

    int LaunchCount = 0;
    std::vector<std::pair<std::string, TSubInfo>> SubList;

    QPlainTextEdit* Memo1 = nullptr;
    QListWidget* lstSubList = nullptr;
    QPushButton* btnSend_Activate = nullptr;
    QPushButton* btnSend_Terminate = nullptr;
    QPushButton* btnSend_AllDelete = nullptr;
    QPushButton* btnClose = nullptr;

    static constexpr int OuterLeft = 106, OuterTop = 515, OuterWidth = 451, OuterHeight = 385;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void RefreshList();
    void RemoveEntry(size_t index);
    void ForgetEndedPictures();
    void FitOuterSize();

    std::unique_ptr<IPictureProcesses> processes_;
    std::string executable_;
    QSize frameMargins_;
    Qt::DropAction dragAction_ = Qt::IgnoreAction;
};

extern TfrmUserOperate* frmUserOperate;
