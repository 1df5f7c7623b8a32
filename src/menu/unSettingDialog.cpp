#include "menu/unSettingDialog.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/unLog.h"
#include "app/unSysParam.h"
#include "picture/unPictBody.h"
#include "platform/core/Exception.h"
#include "platform/ui/Dialogs.h"
#include "store/unSetting.h"

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect place) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* text, QRect place) {
    auto* radio = new QRadioButton(QString::fromUtf8(text), parent);
    radio->setObjectName(name);
    radio->setGeometry(place);
    // The substitute font runs wider than the designed one: never cut the text short.
    const int needed = radio->sizeHint().width();
    if (needed > place.width()) radio->resize(needed, place.height());
    return radio;
}

std::string SettingsFile() {
    if (PctSetting) return PctSetting->FilePath();
    return SettingsPath(SysParam ? SysParam->Places : TDataPlaces());
}

}  // namespace

TfrmSetting::TfrmSetting(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("frmSetting");
    setWindowTitle("各種設定");
    setFixedSize(266, 289);
    // 9 points at 96 dpi, kept in pixels as the window's own sizes are: at any DPI the
    // texts fit the places they were laid out for.
    QFont designed("ＭＳ Ｐゴシック");
    designed.setPixelSize(12);
    setFont(designed);

    grpWindowAutoSize = new QGroupBox("ウィンドウサイズ自動調整", this);
    grpWindowAutoSize->setObjectName("grpWindowAutoSize");
    grpWindowAutoSize->setGeometry(24, 16, 217, 81);
    rbtAutoSize = MakeRadio(grpWindowAutoSize, "rbtAutoSize", "画像サイズに自動的に合わせる", {16, 24, 185, 17});
    rbtNonAuto = MakeRadio(grpWindowAutoSize, "rbtNonAuto", "自動調整しない", {16, 48, 97, 25});
    btnApprove = MakeButton(this, "btnApprove", "適用", {120, 120, 121, 41});
    btnSave = MakeButton(this, "btnSave", "保存", {120, 176, 121, 41});
    btnClose = MakeButton(this, "btnClose", "閉じる", {120, 232, 121, 41});
    btnClose->hide();

    connect(btnApprove, &QPushButton::clicked, this, [this] { btnApproveClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    FormCreate();
}

void TfrmSetting::FormCreate() {
    const bool autoSize = PctSetting && PctSetting->AutoSize;
    rbtAutoSize->setChecked(autoSize);
    rbtNonAuto->setChecked(!autoSize);
}

void TfrmSetting::btnSaveClick() {
    if (!Dialogs().ConfirmOkCancel("設定内容を保存します")) return;
    try {
        SaveAutoSize(SettingsFile(), rbtAutoSize->isChecked());
        if (PctSetting) PctSetting->Reload();
        Dialogs().ShowMessage("設定を保存しました。");
    } catch (const Exception& e) {
        WriteMessage(7932, e.Message());
    }
}

void TfrmSetting::btnApproveClick() {
    if (PctSetting) PctSetting->AutoSize = rbtAutoSize->isChecked();
}

void TfrmSetting::btnCloseClick() { close(); }
