#include "operate/unUserOperate.h"

#include <QDragEnterEvent>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "app/unLog.h"
#include "app/unSysParam.h"
#include "operate/unDroppedFiles.h"
#include "operate/unPastedPictures.h"
#include "platform/core/Exception.h"
#include "platform/os/ControlChannel.h"
#include "platform/ui/Dialogs.h"

TfrmUserOperate* frmUserOperate = nullptr;

namespace {

constexpr std::uint16_t KeyActivate = 250;
constexpr std::uint16_t KeyClose = 46;

const char* const InstructionLines[] = {
    "Jpegまたはビットマップ、ＰＮＧ、ＧＩＦファイルをここにドロップしてください。",
    "枠なしピクチャが起動します。",
    "",
    "また、次の使い方もできます。",
    "　①Glasswingを、上記画像ファイルクリック時の",
    "　　起動アプリとして登録すると、そのままピクチャが起動します。",
    "",
    "　②Glasswingのショートカットを作成し、上記画像ファイルを",
    "　　マウスでドラッグ・ドロップすると、そのままピクチャが起動します。",
    "",
    "　③他の画像ビューアから、単体画像の表示時に、起動アプリとして",
    "　　Glasswingを指定する等、併用で利用にも適しています。",
};

class FixedHeightItems : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // 12 pixels as designed, taller where the font's line needs more (descenders).
        return {QStyledItemDelegate::sizeHint(option, index).width(), std::max(12, option.fontMetrics.height())};
    }
};

QString Decoded(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

std::vector<std::string> DroppedPaths(const QMimeData* data) {
    if (!data || !data->hasFormat("text/uri-list")) return {};
    return LocalPathsFromUriList(data->data("text/uri-list").toStdString(), LocalHostName());
}

// Never "move": a file manager may delete what it believes was moved.
Qt::DropAction ChosenAction(Qt::DropActions possible) {
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    if (possible & Qt::LinkAction) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// What a drag offers us: nothing unless it holds a local file.
Qt::DropAction ChosenAction(const QDropEvent* event) {
    if (DroppedPaths(event->mimeData()).empty()) return Qt::IgnoreAction;
    return ChosenAction(event->possibleActions());
}

}  // namespace

TfrmUserOperate::TfrmUserOperate(std::unique_ptr<IPictureProcesses> processes)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      processes_(processes ? std::move(processes) : MakeSystemPictureProcesses(os::kDefaultReplyTimeoutMs)) {
    setObjectName("frmUserOperate");
    setWindowTitle("操作画面");
    // 9 points at 96 dpi, kept in pixels as the window's own sizes are: at any DPI the
    // texts fit the places they were laid out for.
    QFont designed("ＭＳ Ｐゴシック");
    designed.setPixelSize(12);
    setFont(designed);
    // Qt places a top-level window's frame at move(); the client size is fitted to the
    // outer size once the window manager's frame is known (FitOuterSize).
    move(OuterLeft, OuterTop);
    FitOuterSize();

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(8, 8, 417, 161);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette memoColours = Memo1->palette();
    memoColours.setColor(QPalette::Base, QColor(0xE3, 0xE3, 0xE3));  // light 3-D face
    Memo1->setPalette(memoColours);
    QStringList lines;
    for (const char* line : InstructionLines) lines << QString::fromUtf8(line);
    Memo1->setPlainText(lines.join('\n'));
    // Files dropped on the instructions go to the form, as anywhere else on it.
    Memo1->setAcceptDrops(false);

    lstSubList = new QListWidget(this);
    lstSubList->setObjectName("lstSubList");
    lstSubList->setGeometry(8, 176, 217, 161);
    lstSubList->setSelectionMode(QAbstractItemView::SingleSelection);
    lstSubList->setItemDelegate(new FixedHeightItems(lstSubList));
    lstSubList->setUniformItemSizes(true);
    lstSubList->setAcceptDrops(false);

    auto button = [this](const char* name, const char* text, int l, int t, int w, int h) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(name);
        b->setGeometry(l, t, w, h);
        return b;
    };
    btnSend_Activate = button("btnSend_Activate", "選択したイメージをアクティブ", 240, 176, 185, 33);
    btnSend_Terminate = button("btnSend_Terminate", "選択したイメージを終了", 240, 240, 185, 33);
    btnSend_AllDelete = button("btnSend_AllDelete", "全イメージの終了", 240, 304, 89, 33);
    btnClose = button("btnClose", "アプリの終了", 336, 304, 89, 33);
    QFont small = font();
    small.setPixelSize(11);
    btnSend_AllDelete->setFont(small);
    QFont bold = font();
    bold.setBold(true);
    btnClose->setFont(bold);
    connect(btnSend_Activate, &QPushButton::clicked, this, [this] { btnSend_ActivateClick(); });
    connect(btnSend_Terminate, &QPushButton::clicked, this, [this] { btnSend_TerminateClick(); });
    connect(btnSend_AllDelete, &QPushButton::clicked, this, [this] { FgSndMsg_AllDelete(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

    FormCreate();
}

TfrmUserOperate::~TfrmUserOperate() = default;

void TfrmUserOperate::FormCreate() {
    setAcceptDrops(true);
    SubList.clear();
    executable_ = ExecutablePath();
    // Ctrl+V wherever the focus is: the instructions would take it as a text paste.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    // Pictures pasted before and shown by a process that was killed meanwhile.
    RemoveLeftoverPastes();
}

bool TfrmUserOperate::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(e)->matches(QKeySequence::Paste)) {
            e->accept();  // as a key of ours, never a shortcut of the control
            if (e->type() == QEvent::KeyPress) PasteFromClipboard();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TfrmUserOperate::PasteFromClipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return;
    // Files copied in a file manager: as if they had been dropped.
    if (const std::vector<std::string> paths = DroppedPaths(data); !paths.empty()) {
        WMDropFiles(paths);
        return;
    }
    if (!data->hasImage()) return;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return;
    try {
        WMDropFiles({WritePastedPicture(image)});
    } catch (const Exception& e) {
        WriteMessage(2874, e.Message());
    }
}

void TfrmUserOperate::dragEnterEvent(QDragEnterEvent* event) {
    dragAction_ = ChosenAction(event);
    if (dragAction_ == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(dragAction_);
    event->accept();
}

// The data travels from the other program on every read: it is read once at the
// entry and once more at the drop.
void TfrmUserOperate::dragMoveEvent(QDragMoveEvent* event) {
    if (dragAction_ == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(dragAction_);
    event->accept();
}

void TfrmUserOperate::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = DroppedPaths(event->mimeData());
    const Qt::DropAction action = ChosenAction(event->possibleActions());
    if (paths.empty() || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    WMDropFiles(paths);
}

void TfrmUserOperate::WMDropFiles(const std::vector<std::string>& paths) {
    if (SubList.size() + paths.size() > MostPictures) ForgetEndedPictures();
    if (SubList.size() + paths.size() > MostPictures) {
        Dialogs().ShowMessage("一度に表示できる画像は" + std::to_string(MostPictures) + "枚までです。ドロップされた" +
                              std::to_string(paths.size()) + "枚の画像は開きません（表示中: " +
                              std::to_string(SubList.size()) + "枚）。");
        return;
    }
    const std::string dir = executable_.substr(0, executable_.rfind('/') + 1);
    for (const std::string& path : paths) {
        ++LaunchCount;
        TSubInfo info{"Glasswing_" + std::to_string(LaunchCount), ListedName(path)};
        processes_->Launch({executable_, {path, info.WindowName}, dir});
        SubList.emplace_back(info.PictureName, info);
        RefreshList();
    }
}

void TfrmUserOperate::RefreshList() {
    lstSubList->clear();
    for (const auto& entry : SubList) lstSubList->addItem(Decoded(entry.first));
    lstSubList->setCurrentItem(nullptr);
    lstSubList->clearSelection();
}

void TfrmUserOperate::RemoveEntry(size_t index) {
    if (index < SubList.size()) SubList.erase(SubList.begin() + static_cast<std::ptrdiff_t>(index));
    RefreshList();
}

// Entries of pictures closed on their own are listed until addressed; they hold no
// client of the server any more.
void TfrmUserOperate::ForgetEndedPictures() {
    const size_t before = SubList.size();
    std::erase_if(SubList, [this](const auto& entry) {
        try {
            return processes_->FindWindow(entry.second.WindowName) == 0;
        } catch (const Exception&) {
            return false;
        }
    });
    if (SubList.size() != before) RefreshList();
}

void TfrmUserOperate::SendToSelected(std::uint16_t key) {
    try {
        const QModelIndexList selected = lstSubList->selectionModel()->selectedIndexes();
        int row = -1;
        for (const QModelIndex& i : selected)
            if (row < 0 || i.row() < row) row = i.row();
        if (row < 0 || static_cast<size_t>(row) >= SubList.size()) return;
        const TSubInfo info = SubList[static_cast<size_t>(row)].second;

        const unsigned long window = processes_->FindWindow(info.WindowName);
        TSendResult result = window ? processes_->Activate(window) : TSendResult::Gone;
        if (result != TSendResult::Gone && key != KeyActivate) result = processes_->SendKeyDown(window, key);
        if (result == TSendResult::Gone) {
            Dialogs().ShowMessage("イメージ「" + info.PictureName + "」は個別に終了されたか、Windowが取得できない状態にあります。");
            RemoveEntry(static_cast<size_t>(row));
            return;
        }
        // A picture that did not answer in time is let go of too: it may still close.
        if (key == KeyClose) RemoveEntry(static_cast<size_t>(row));
    } catch (const Exception& e) {
        Dialogs().ShowError("Log_ID=[9999]: " + e.Message());
        WriteMessage(9999, e.Message());
    }
}

void TfrmUserOperate::btnSend_ActivateClick() { SendToSelected(KeyActivate); }
void TfrmUserOperate::btnSend_TerminateClick() { SendToSelected(KeyClose); }

void TfrmUserOperate::FgSndMsg_AllDelete() {
    // A pass that removed nothing ends the loop: an entry that keeps failing must not
    // keep the screen busy forever.
    for (bool removed = true; removed;) {
        removed = false;
        const int m = lstSubList->count();
        for (int i = 0; i < m && lstSubList->count() > 0; ++i) {
            const int before = lstSubList->count();
            lstSubList->setCurrentRow(0);
            SendToSelected(KeyClose);
            removed = removed || lstSubList->count() < before;
        }
    }
}

void TfrmUserOperate::btnCloseClick() {
    FgSndMsg_AllDelete();
    close();
}

bool TfrmUserOperate::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { FitOuterSize(); });
    return handled;
}

// The outer size is the window manager's frame and our client area together; refit
// whenever the frame changes (it is known only once the window is managed). The size is
// fixed: window managers that draw their own buttons drop the maximise button only for a
// window that cannot be resized.
void TfrmUserOperate::FitOuterSize() {
    const QSize margins = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    if (margins == frameMargins_) return;
    frameMargins_ = margins;
    setFixedSize(OuterWidth - margins.width(), OuterHeight - margins.height());
    if (isVisible()) move(OuterLeft, OuterTop);
}
