/*
 * Lets the user choose whether the window follows the picture's size and how the picture window
 * starts: kept on top, opacity and see-through. The constructor builds the controls at fixed
 * places and ends with FormCreate, which copies the current settings into them. From then on the
 * controls hold the choice, and nothing outside the dialog changes until a button is pressed.
 * Apply writes the choice to the settings in memory and to the open window, while Save writes it
 * to the settings file and reloads from there.
 */
#include "menu/unSettingDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/unLog.h"
#include "app/unSysParam.h"
#include "platform/core/Exception.h"
#include "platform/ui/Dialogs.h"
#include "store/unSetting.h"

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect place) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    button->setGeometry(place);
    // Inside a QDialog push buttons are auto-default unless told otherwise, and Enter would then
    // press one of them while the user is typing an opacity.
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

// The settings that were read know their own file. Without them the path is worked out from the
// application's data places, or from default places when SysParam is missing too, so saving still
// has a target.
std::string SettingsFile(const TPctSetting* settings) {
    if (settings) return settings->FilePath();
    return SettingsPath(SysParam ? SysParam->Places : TDataPlaces());
}

}  // namespace

TfrmSetting::TfrmSetting(TPctSetting* settings, TApplyWindowSettings applyToWindow, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      applyToWindow_(std::move(applyToWindow)) {
    setObjectName("frmSetting");
    setWindowTitle("各種設定");
    setFixedSize(266, 401);
    // 9 points at 96 dpi, kept in pixels as the window's own sizes are: at any DPI the
    // texts fit the places they were laid out for.
    QFont designed("ＭＳ Ｐゴシック");
    designed.setPixelSize(12);
    setFont(designed);

    grpWindowAutoSize = new QGroupBox("ウィンドウサイズ自動調整", this);
    grpWindowAutoSize->setObjectName("grpWindowAutoSize");
    grpWindowAutoSize->setGeometry(24, 16, 217, 81);
    // Both radio buttons are children of the same group box, which is what makes them exclude each
    // other.
    rbtAutoSize = MakeRadio(grpWindowAutoSize, "rbtAutoSize", "画像サイズに自動的に合わせる", {16, 24, 185, 17});
    rbtNonAuto = MakeRadio(grpWindowAutoSize, "rbtNonAuto", "自動調整しない", {16, 48, 97, 25});
    btnApprove = MakeButton(this, "btnApprove", "適用", {120, 120, 121, 41});
    btnSave = MakeButton(this, "btnSave", "保存", {120, 176, 121, 41});
    btnClose = MakeButton(this, "btnClose", "閉じる", {120, 232, 121, 41});
    btnClose->hide();

    grpPictureWindow = new QGroupBox("ピクチャウィンドウ", this);
    grpPictureWindow->setObjectName("grpPictureWindow");
    grpPictureWindow->setGeometry(24, 288, 217, 97);
    chkAlwaysOnTop = new QCheckBox("常に手前に表示する", grpPictureWindow);
    chkAlwaysOnTop->setObjectName("chkAlwaysOnTop");
    chkAlwaysOnTop->setGeometry(16, 20, 185, 17);
    lblOpacity = new QLabel("不透明度 (%)", grpPictureWindow);
    lblOpacity->setObjectName("lblOpacity");
    lblOpacity->setGeometry(16, 44, 97, 21);
    spnOpacity = new QSpinBox(grpPictureWindow);
    spnOpacity->setObjectName("spnOpacity");
    spnOpacity->setGeometry(120, 44, 81, 21);
    // The spin box clamps what FormCreate puts in: a stored opacity of 5 appears as 10, and 10 is
    // then what Apply or Save passes on. The step of 10 affects only stepping, so a typed 55 is
    // accepted.
    spnOpacity->setRange(10, 100);
    spnOpacity->setSingleStep(10);
    chkShowThrough = new QCheckBox("透明な部分から背景を見せる", grpPictureWindow);
    chkShowThrough->setObjectName("chkShowThrough");
    chkShowThrough->setGeometry(16, 70, 185, 17);
    for (QCheckBox* box : {chkAlwaysOnTop, chkShowThrough})
        if (box->sizeHint().width() > box->width()) box->resize(box->sizeHint().width(), box->height());

    connect(btnApprove, &QPushButton::clicked, this, [this] { btnApproveClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    // Must stay last, as it writes to controls created above.
    FormCreate();
}

void TfrmSetting::FormCreate() {
    const bool autoSize = settings_ && settings_->AutoSize;
    rbtAutoSize->setChecked(autoSize);
    // Both buttons are set because unchecking one does not check the other: with autoSize false,
    // the first call alone would leave a new dialog with neither chosen.
    rbtNonAuto->setChecked(!autoSize);
    const TPictureWindowSettings window = settings_ ? settings_->Window : TPictureWindowSettings();
    chkAlwaysOnTop->setChecked(window.AlwaysOnTop);
    spnOpacity->setValue(window.Opacity);
    chkShowThrough->setChecked(window.ShowThrough);
}

TPictureWindowSettings TfrmSetting::ChosenWindowSettings() const {
    TPictureWindowSettings chosen;
    chosen.AlwaysOnTop = chkAlwaysOnTop->isChecked();
    chosen.Opacity = spnOpacity->value();
    chosen.ShowThrough = chkShowThrough->isChecked();
    return chosen;
}

void TfrmSetting::btnSaveClick() {
    if (!Dialogs().ConfirmOkCancel("設定内容を保存します")) return;
    try {
        // An Exception from any step skips the rest, so the success message appears only after
        // both writes and the reload have gone through.
        SaveAutoSize(SettingsFile(settings_), rbtAutoSize->isChecked());
        SavePictureWindowSettings(SettingsFile(settings_), ChosenWindowSettings());
        if (settings_) settings_->Reload();
        Dialogs().ShowMessage("設定を保存しました。");
    } catch (const Exception& e) {
        WriteMessage(7932, e.Message());
    }
}

void TfrmSetting::btnApproveClick() {
    if (settings_) {
        settings_->AutoSize = rbtAutoSize->isChecked();
        settings_->Window = ChosenWindowSettings();
    }
    // Kept above and opacity show at once on this process's picture.
    if (applyToWindow_) applyToWindow_(ChosenWindowSettings());
}

void TfrmSetting::btnCloseClick() { close(); }
