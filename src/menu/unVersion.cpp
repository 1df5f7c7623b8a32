#include "menu/unVersion.h"

#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/os/VersionResource.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"

namespace {

constexpr int DesignedLeft = 302;
constexpr int DesignedTop = 427;
constexpr const char* DesignText = "アプリケーション名：";

QFont DesignFont(const char* family, int pixels, bool bold) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setItalic(true);
    font.setBold(bold);
    return font;
}

// The olive flag separates two kinds of label. Captions may grow to fit their text, while value
// fields keep the given rectangle and get a coloured background.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect place, const QFont& font,
                  bool olive) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (!olive) {
        // The substitute font runs wider than the designed one: never cut a caption short.
        const int needed = label->sizeHint().width();
        if (needed > place.width()) label->resize(needed, place.height());
    } else {
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, QColor(128, 128, 0));
        label->setPalette(palette);
        // Without this the label would not paint the palette's window colour itself, and the olive
        // would stay invisible.
        label->setAutoFillBackground(true);
    }
    return label;
}

}  // namespace

// Works in two lookups: the translation entry gives the language and code page, and these name the
// string table in which the key is then sought.
std::string GetVersionValue(int index, const std::string& executable) {
    if (index < 0 || index >= int(std::size(VersionKeys))) return "";
    // The running image itself, even when its file has been replaced since it started.
    const std::string path = executable.empty() ? "/proc/self/exe" : executable;
    const std::uint32_t size = os::GetFileVersionInfoSize(path);
    if (size == 0) return "";
    std::vector<std::uint8_t> block(size);
    if (!os::GetFileVersionInfo(path, size, block.data())) return "";

    const void* value = nullptr;
    std::uint32_t length = 0;
    // Shorter than one entry would be read past its end: as good as none.
    if (!os::VerQueryValue(block.data(), size, "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        throw Exception("情報の取得に失敗しました");
    const auto* entry = static_cast<const std::uint8_t*>(value);
    // Both numbers are stored low byte first. The bytes 11 04 B0 04 give language 0x0411 and code
    // page 0x04B0, hence the table name "041104B0".
    const unsigned language = entry[0] | entry[1] << 8;
    const unsigned codePage = entry[2] | entry[3] << 8;
    // Eight hex digits and the closing NUL. Each number comes from two bytes, so %04X never needs
    // more than four digits.
    char table[9];
    std::snprintf(table, sizeof table, "%04X%04X", language, codePage);

    const std::string key = std::string("\\StringFileInfo\\") + table + "\\" + VersionKeys[index];
    if (!os::VerQueryValue(block.data(), size, key, &value, &length) || length == 0) return "";
    const char* text = static_cast<const char*>(value);
    // Stops at the first NUL or after length bytes, whichever comes first, so an unterminated
    // value is not read past its end. The text is copied because value points into block, which
    // goes away on return.
    return std::string(text, strnlen(text, length));
}

std::string ShortVersion(const std::string& version) {
    std::size_t at = std::string::npos;
    for (int dots = 0; dots < 3; ++dots) {
        at = version.find('.', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return version;
    }
    return version.substr(0, at);
}

// On a screen 1920 wide, a dialog 345 wide goes to 960 - 172.5 = 787.5, cut to 787; whole-number
// halves would give 788. A dialog larger than the screen gets a negative place.
TDialogPlace CentredPlace(int screenWidth, int screenHeight, int outerWidth, int outerHeight) {
    // Halves with fractions, truncated toward zero, as everywhere in the layout.
    return {static_cast<int>(screenWidth / 2.0 - outerWidth / 2.0),
            static_cast<int>(screenHeight / 2.0 - outerHeight / 2.0)};
}

TfrmVersion::TfrmVersion(QWidget* parent, const std::string& executable)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      executable_(executable) {
    setObjectName("frmVersion");
    setFixedSize(344, 199);
    const QFont plain = DesignFont("ＭＳ Ｐゴシック", 16, false);
    const QFont large = DesignFont("MS UI Gothic", 24, true);
    const QFont small = DesignFont("MS UI Gothic", 16, true);
    Label1 = MakeLabel(this, "Label1", "アプリケーション名：", {16, 21, 137, 17}, plain, false);
    Label2 = MakeLabel(this, "Label2", "Version：", {89, 54, 64, 17}, plain, false);
    Label3 = MakeLabel(this, "Label3", "Author：", {93, 85, 52, 17}, plain, false);
    lblAppName = MakeLabel(this, "lblAppName", DesignText, {152, 18, 173, 25}, large, true);
    lblVersion = MakeLabel(this, "lblVersion", DesignText, {152, 50, 173, 25}, large, true);
    lblAuthor = MakeLabel(this, "lblAuthor", DesignText, {152, 82, 173, 25}, large, true);
    lblCopyright = MakeLabel(this, "lblCopyright", DesignText, {16, 122, 313, 20}, small, true);
    btnClose = new QPushButton("O K", this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(96, 160, 161, 33);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    move(DesignedLeft, DesignedTop);
    ui::RunGuarded([this] { FormCreate(); });
}

void TfrmVersion::FormCreate() {
    setWindowTitle("バージョン情報");
    auto fill = [this](QLabel* label, const std::string& value) {
        label->setText(QString::fromUtf8(" " + value));
    };
    // If the block has no translation entry, this first call throws before any label has changed,
    // so all the placeholder texts stay.
    fill(lblAppName, GetVersionValue(9, executable_));
    fill(lblAuthor, GetVersionValue(1, executable_));
    fill(lblCopyright, GetVersionValue(5, executable_));
    fill(lblVersion, ShortVersion(GetVersionValue(3, executable_)));
    // Comes last so that a failure above also leaves the dialog at its designed place.
    Centre();
}

void TfrmVersion::Centre() {
    const auto& screen = gdi::Screen();
    // Size and place are both recorded before move, because moveEvent compares against them and
    // would otherwise centre again on the strength of old values.
    centredSize_ = frameGeometry().size();
    const TDialogPlace place = CentredPlace(screen.width, screen.height, centredSize_.width(), centredSize_.height());
    centredAt_ = QPoint(place.left, place.top);
    move(centredAt_);
}

void TfrmVersion::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    // A window manager's frame becomes known only once the dialog is on the screen:
    // centre again with the whole outer size, unless the user has moved it meanwhile.
    if (!centredSize_.isEmpty() && frameGeometry().size() != centredSize_ && pos() == centredAt_) Centre();
}

void TfrmVersion::btnCloseClick() { accept(); }
