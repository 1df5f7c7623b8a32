#pragma once
// The settings dialog: whether the picture window follows the picture's size, and the
// picture window's start state (kept above others, opacity, see-through transparency),
// applied to this process or saved into the settings file.
#include <QDialog>
#include <functional>

#include "store/unSetting.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;
class QPushButton;
class QRadioButton;

// Puts the chosen start state on the picture window at once.
using TApplyWindowSettings = std::function<void(const TPictureWindowSettings&)>;

class TfrmSetting : public QDialog {
    Q_OBJECT
public:
    // Built hidden and initialised from `settings` (FormCreate; nullptr: none were read),
    // which "保存" and "適用" change too; the opener places it and shows it modally.
    explicit TfrmSetting(TPctSetting* settings, TApplyWindowSettings applyToWindow = {}, QWidget* parent = nullptr);

    void FormCreate();
    // "保存": after an OK confirmation, writes the choice into the settings file, reloads
    // the settings and says so; a failure is logged under 7932 and the dialog stays open.
    void btnSaveClick();
    // "適用": the choice takes effect in this process at once, without saving it.
    void btnApproveClick();
    void btnCloseClick();
    // The second group's choice.
    TPictureWindowSettings ChosenWindowSettings() const;

    QGroupBox* grpWindowAutoSize = nullptr;
    QRadioButton* rbtAutoSize = nullptr;
    QRadioButton* rbtNonAuto = nullptr;
    QPushButton* btnApprove = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;  // never shown
    // The picture window's start state, below the designed controls.
    QGroupBox* grpPictureWindow = nullptr;
    QCheckBox* chkAlwaysOnTop = nullptr;
    QLabel* lblOpacity = nullptr;
    QSpinBox* spnOpacity = nullptr;
    QCheckBox* chkShowThrough = nullptr;

private:
    TPctSetting* settings_;
    TApplyWindowSettings applyToWindow_;
};
