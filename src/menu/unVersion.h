#pragma once
// The version dialog: name, version, author and legal notice from the executable's own
// version block.
#include <QDialog>
#include <QPoint>
#include <QSize>
#include <string>

class QLabel;
class QPushButton;

// The version block's string keys; the dialog uses 9, 1, 5 and 3.
inline constexpr const char* VersionKeys[12] = {
    "Comments",     "CompanyName",      "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright",   "LegalTrademarks", "OriginalFilename",
    "PrivateBuild", "ProductName",      "ProductVersion",  "SpecialBuild",
};

// The value of VersionKeys[index] in the version block of `executable` (empty: the
// running executable). Empty text when the file has no block, the key has no value or
// the index is out of range; a block without a translation entry raises Exception
// "情報の取得に失敗しました".
std::string GetVersionValue(int index, const std::string& executable = "");

// "2.0.5.7" → "2.0.5": the text before the third '.'; with fewer dots, the whole text.
std::string ShortVersion(const std::string& version);

class TfrmVersion : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog with its design texts at its designed place, then fills it
    // (FormCreate). A failure while filling goes to the default error box and leaves the
    // design texts and place. `executable` as for GetVersionValue.
    explicit TfrmVersion(QWidget* parent = nullptr, const std::string& executable = "");

    void FormCreate();
    void btnCloseClick();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lblAppName = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblAuthor = nullptr;
    QLabel* lblCopyright = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    void moveEvent(QMoveEvent* e) override;

private:
    void Centre();
    std::string executable_;
    // The outer size and place of the last centring; empty until FormCreate centres.
    QSize centredSize_;
    QPoint centredAt_;
};

// Where a dialog of the given outer size sits when centred on a screen: left, top.
struct TDialogPlace {
    int left, top;
};
TDialogPlace CentredPlace(int screenWidth, int screenHeight, int outerWidth, int outerHeight);
