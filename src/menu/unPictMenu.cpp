/*
 * Builds the frameless, application-modal menu form and passes its commands on to the IMenuOwner
 * it was opened for. ShowPictMenu creates the form, places it by the press, runs it modally and
 * deletes it afterwards. The main and sub panels lie side by side, and a right press on an arrow
 * shows or hides the sub panel just by changing the form's width. Button clicks run through
 * ui::RunGuarded, and many of the commands close the menu when they are done.
 */
#include "menu/unPictMenu.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <cmath>

#include "menu/unVersion.h"
#include "menu/unSettingDialog.h"
#include "platform/ui/Application.h"

using namespace menu;

namespace {
constexpr int MenuWidth = 180;
constexpr int MenuHeight = 250;
constexpr int OverPictureShift = 8;
constexpr int OverBackgroundShift = -18;
// Olive the form shows to the right of a panel when the window is sized to it.
constexpr int PanelMargin = 5;

QPoint WholePixels(const QPointF& p) { return QPoint(int(std::floor(p.x())), int(std::floor(p.y()))); }

TPanel* MakePanel(QWidget* parent, const char* name, QRect geometry) {
    auto* panel = new TPanel(parent);
    panel->setObjectName(name);
    panel->setGeometry(geometry);
    return panel;
}

void MakeTitle(TPanel* title, const QString& text, const QColor& color) {
    title->SetColor(color);
    title->SetCaption(text);
    title->SetFontColor(clSilver);
    title->setFont(DesignFont(16, true));
    title->SetBevels(TBevel::Lowered, TBevel::Lowered);
}
}  // namespace

// The owner is kept as a plain pointer and is not deleted here, so it must outlive the form.
// CreateControls has to run before FormCreate, which sets captions on the buttons it makes.
TfrmPictMenu::TfrmPictMenu(IMenuOwner* owner)
    : QWidget(owner->MenuParent(), Qt::Window | Qt::FramelessWindowHint), owner_(owner) {
    setObjectName("frmPictMenu");
    setWindowTitle(ui::ApplicationTitle);
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, clOlive);
    setPalette(pal);
    setFont(DesignFont(12));
    CreateControls();
    FormCreate();
}

TfrmPictMenu::~TfrmPictMenu() = default;

void TfrmPictMenu::CreateControls() {
    pnlMenuMain = MakePanel(this, "pnlMenuMain", QRect(0, 0, 177, 200));
    pnlMenuMain->SetColor(clOlive);
    pnlMenuMain->SetBevels(TBevel::Raised, TBevel::Raised);
    pnlMenuMain->SetBorderSingle(true);
    Panel1 = MakePanel(pnlMenuMain, "Panel1", QRect(8, 8, 161, 33));
    MakeTitle(Panel1, QStringLiteral("メニュー\u3000一覧"), clPurple);

    // Created back to front: the green disc lies behind the three arrows.
    lblGreen = MakeLabel("lblGreen", 60, 86, 57, 57, QStringLiteral("●"), 61);
    QPalette green = lblGreen->palette();
    green.setColor(QPalette::WindowText, clLime);
    lblGreen->setPalette(green);
    // The arrow labels overlap, and the one created last lies on top and gets the press. Height
    // 110 is inside both lblUpArrow (91 to 126) and lblLeftRightArrow (104 to 120), so it counts
    // for lblLeftRightArrow. Changing the order of creation changes which arrow answers.
    lblUpArrow = MakeLabel("lblUpArrow", 60, 91, 57, 36, QStringLiteral("↑"), 24);
    lblLeftRightArrow = MakeLabel("lblLeftRightArrow", 60, 104, 57, 17, QStringLiteral("← →"), 23);
    lblDownArrow = MakeLabel("lblDownArrow", 60, 119, 57, 25, QStringLiteral("↓"), 24);
    // lblGreen is not connected, so a press on the strip of it above the arrows (86 to 90) has no
    // effect.
    for (TLabel* arrow : {lblUpArrow, lblLeftRightArrow, lblDownArrow}) {
        connect(arrow, &TLabel::mouseDown, this, [this](TLabel* sender, QMouseEvent* e) {
            const QPoint p = WholePixels(e->position());
            ArrowMouseDown(sender, e->button(), e->modifiers(), p.x(), p.y());
        });
        connect(arrow, &TLabel::mouseUp, this, [this](TLabel* sender, QMouseEvent* e) {
            const QPoint p = WholePixels(e->position());
            ArrowMouseUp(sender, e->button(), e->modifiers(), p.x(), p.y());
        });
    }

    // Starts at 184, beyond the form's first width of 180, so it stays out of sight until
    // ArrowMouseDown widens the form.
    pnlMenuSub1 = MakePanel(this, "pnlMenuSub1", QRect(184, 0, 177, 200));
    pnlMenuSub1->SetColor(clOlive);
    pnlMenuSub1->SetBevels(TBevel::Raised, TBevel::Raised);
    pnlMenuSub1->SetBorderSingle(true);
    pnlMenuSub1->setAcceptDrops(true);
    pnlMenuSub1->onDragOver = [this](QDragMoveEvent* e) {
        // Only its free area: the title panel and the buttons on it decide for themselves.
        if (pnlMenuSub1->childAt(e->position().toPoint())) return false;
        return pnlMenuSub1DragOver(e->source());
    };
    Panel4 = MakePanel(pnlMenuSub1, "Panel4", QRect(8, 8, 161, 33));
    MakeTitle(Panel4, QStringLiteral("サブメニュー\u3000一覧"), clTeal);

    pnlSwchBtnCust = MakePanel(this, "pnlSwchBtnCust", QRect(5, 209, 169, 32));
    pnlSwchBtnCust->SetColor(clOlive);
    pnlSwchBtnCust->SetBevelWidth(4);
    // A panel has no clicked signal, so its callback is wrapped in RunGuarded here, as MakeButton
    // does for the buttons.
    pnlSwchBtnCust->onClick = [this] { ui::RunGuarded([this] { pnlSwchBtnCustClick(); }); };

    // Whatever is parented to this hidden widget is not shown either, yet is still destroyed with
    // the form.
    offMenu_ = new QWidget(this);
    offMenu_->hide();

    // One-line designed captions; the two-line ones replace them at creation.
    btnSave = MakeButton(pnlMenuMain, "btnSave", 8, 46, "現表示", &TfrmPictMenu::btnSaveClick);
    btnMenuClose = MakeButton(pnlMenuMain, "btnMenuClose", 64, 47, "閉じる", &TfrmPictMenu::btnMenuCloseClick);
    btnExpand = MakeButton(pnlMenuMain, "btnExpand", 120, 47, "拡大", &TfrmPictMenu::btnExpandClick);
    btnFormClose = MakeButton(pnlMenuMain, "btnFormClose", 8, 97, "終了", &TfrmPictMenu::btnFormCloseClick);
    btnReduce = MakeButton(pnlMenuMain, "btnReduce", 120, 97, "縮小", &TfrmPictMenu::btnReduceClick);
    btnMiniSize = MakeButton(pnlMenuMain, "btnMiniSize", 8, 150, "最小化", &TfrmPictMenu::btnMiniSizeClick);
    btnCustomShow = MakeButton(pnlMenuMain, "btnCustomShow", 64, 150, "表示", &TfrmPictMenu::btnCustomShowClick);
    btnSaveShowInfo = MakeButton(pnlMenuMain, "btnSaveShowInfo", 120, 150, "記録", &TfrmPictMenu::btnSaveShowInfoClick);
    btnScreenSize = MakeButton(pnlMenuSub1, "btnScreenSize", 8, 47, "Screen", &TfrmPictMenu::btnScreenSizeClick);
    btnSetting = MakeButton(pnlMenuSub1, "btnSetting", 64, 46, "設定", &TfrmPictMenu::btnSettingClick);
    btnVersion = MakeButton(pnlMenuSub1, "btnVersion", 120, 46, "Version", &TfrmPictMenu::btnVersionClick);
    btnOrgSize = MakeButton(pnlMenuSub1, "btnOrgSize", 8, 97, "元サイズ", &TfrmPictMenu::btnOrgSizeClick);
    // Listed column by column, left to right, first the main panel and then the sub panel, which
    // is not the order of creation above.
    buttons_ = {btnSave,       btnFormClose, btnMiniSize,   btnMenuClose, btnCustomShow, btnExpand,
                btnReduce,     btnSaveShowInfo, btnScreenSize, btnOrgSize, btnSetting,    btnVersion};
}

// Makes a button of the fixed size 49 by 40 at a place relative to its panel, and ties its click
// to the given member function and its drag callbacks to the form.
TBitBtn* TfrmPictMenu::MakeButton(QWidget* panel, const char* name, int left, int top, const char* caption,
                                  void (TfrmPictMenu::*command)()) {
    auto* button = new TBitBtn(panel);
    button->setObjectName(name);
    button->setGeometry(left, top, 49, 40);
    button->SetCaption(caption);
    // Failures the commands leave uncaught reach the default error box.
    connect(button, &QAbstractButton::clicked, this, [this, command] { ui::RunGuarded([&] { (this->*command)(); }); });
    button->onStartDrag = [this](TBitBtn* b) { StartDrag(b); };
    // Asked while a drag moves over the button and once more at the drop. source() is null when
    // the drag comes from another application.
    button->onDragOver = [this](TBitBtn* target, QDropEvent* e) { return cstBtn_DragOver(target, e->source()); };
    button->onDrop = [this](TBitBtn* target, QDropEvent* e) { cstBtn_Drop(target, e->source()); };
    return button;
}

TLabel* TfrmPictMenu::MakeLabel(const char* name, int left, int top, int width, int height, const QString& text,
                                int fontPixels) {
    auto* label = new TLabel(pnlMenuMain);
    label->setObjectName(name);
    label->setGeometry(left, top, width, height);
    label->setFont(DesignFont(fontPixels));
    label->setText(text);
    return label;
}

// The width shows the main panel alone, and SubMenuShown has to agree with it, because
// ArrowMouseDown goes by the flag and not by the width.
void TfrmPictMenu::FormCreate() {
    resize(MenuWidth, MenuHeight);
    SetButtonCaptions();
    SubMenuShown = false;
    LoadMenuLayout();
}

// btnExpand, btnReduce, btnMiniSize and btnSetting are not set here and keep the one-line captions
// from CreateControls.
void TfrmPictMenu::SetButtonCaptions() {
    btnSave->SetCaption("現表示\r\nを保存");
    btnMenuClose->SetCaption("メニュー\r\n閉じる");
    btnFormClose->SetCaption("画像を\r\n閉じる");
    btnCustomShow->SetCaption("カスタム\r\n表示");
    btnSaveShowInfo->SetCaption("表示方法\r\nを記録");
    btnScreenSize->SetCaption("Screen\r\nサイズ");
    btnVersion->SetCaption("Version\r\n情報");
    btnOrgSize->SetCaption("元の\r\nサイズ");
    LayoutEditing = false;
    SetSwitchLook();
}

// --- Commands ---

void TfrmPictMenu::btnSaveClick() {
    // Hidden while saving, so that nothing of the menu can get into the saved display.
    setVisible(false);
    owner_->btnSaveClick();
    setVisible(true);
    close();
}

void TfrmPictMenu::btnMenuCloseClick() { close(); }

// Gets the keys that the focused child ignores, which for a button in automatic drag mode is every
// key, so Escape closes the menu from there too.
void TfrmPictMenu::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
// This command and the next three leave the menu open, so that sizes can be changed several times
// in a row.
void TfrmPictMenu::btnExpandClick() { owner_->FvExpand(); }
void TfrmPictMenu::btnReduceClick() { owner_->FvReduce(); }
void TfrmPictMenu::btnScreenSizeClick() { owner_->btnScreenSizeClick(); }
void TfrmPictMenu::btnOrgSizeClick() { owner_->btnOrgSizeClick(); }

void TfrmPictMenu::btnMiniSizeClick() {
    // The returned bool is not used: the menu closes either way. The same holds for the next two
    // commands.
    owner_->MinimizeWindow();
    close();
}

void TfrmPictMenu::btnSaveShowInfoClick() {
    owner_->RecordDisplay();
    close();
}

void TfrmPictMenu::btnCustomShowClick() {
    owner_->ApplyStoredDisplay();
    close();
}

void TfrmPictMenu::btnSettingClick() {
    // Its top-left corner at the menu's bottom-right corner.
    OpenSettingDialog(x() + width(), y() + height(), *owner_);
    // Reached only after the settings dialog has ended, since its exec() blocks; until then the
    // menu stays open.
    close();
}

void TfrmPictMenu::btnVersionClick() {
    OpenVersionDialog();
    close();
}

void TfrmPictMenu::btnFormCloseClick() {
    // close() hides the form but does not delete it, so owner_ can still be used on the next line.
    close();
    owner_->FgSendMsg_Close();
}

// --- Arrows ---

void TfrmPictMenu::ArrowMouseDown(QWidget*, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    // A right press is used up here and never reaches the owner. The new width is the panel's
    // right edge plus the margin: 0 + 177 + 5 = 182 without the sub panel, 184 + 177 + 5 = 366
    // with it. 182 still ends before the sub panel's left edge at 184. The form's left edge and
    // height stay as they are.
    if (button == Qt::RightButton) {
        if (SubMenuShown) {
            resize(pnlMenuMain->x() + pnlMenuMain->width() + PanelMargin, height());
            SubMenuShown = false;
        } else {
            resize(pnlMenuSub1->x() + pnlMenuSub1->width() + PanelMargin, height());
            SubMenuShown = true;
        }
        return;
    }
    owner_->lblMoveArrow_MouseDown(button, shift, x, y);
}

void TfrmPictMenu::ArrowMouseUp(QWidget*, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    owner_->lblArrow_MouseUp(button, shift, x, y);
}

// --- Opening ---

QPoint MenuPlaceOverPicture(QPoint windowTopLeft, QPoint pictureTopLeft, QPoint press, QSize menuSize) {
    // The press is relative to the picture, so both offsets are added. With the window at (100,
    // 50), the picture at (10, 20), a press at (200, 150) and a menu of 180 by 250, the result is
    // (220, 103). The pointer is then at (90, 117) inside the menu, which is on the arrows.
    return QPoint(windowTopLeft.x() + pictureTopLeft.x() + press.x() - menuSize.width() / 2,
                  windowTopLeft.y() + pictureTopLeft.y() + press.y() - menuSize.height() / 2 + OverPictureShift);
}

QPoint MenuPlaceOverBackground(QPoint windowTopLeft, QPoint press, QSize menuSize) {
    // Here the press is relative to the window, so no picture offset is added. With the window at
    // (100, 50), a press at (200, 150) and a menu of 180 by 250, the result is (210, 57).
    return QPoint(windowTopLeft.x() + press.x() - menuSize.width() / 2,
                  windowTopLeft.y() + press.y() - menuSize.height() / 2 + OverBackgroundShift);
}

void ShowPictMenu(IMenuOwner* owner, QPoint press, bool overPicture) {
    // The QPointer turns null if the form is destroyed while it is open, for instance together
    // with its parent window; the delete at the end then does nothing.
    QPointer<TfrmPictMenu> menu = new TfrmPictMenu(owner);
    const QPoint window(owner->WindowLeft(), owner->WindowTop());
    const QSize size = menu->size();
    menu->move(overPicture ? MenuPlaceOverPicture(window, QPoint(owner->PictureLeft(), owner->PictureTop()), press, size)
                           : MenuPlaceOverBackground(window, press, size));
    ui::ShowModal(menu);
    delete menu.data();
}

// --- The two dialogs: owned by the application, modal ---

void OpenSettingDialog(int left, int top, IMenuOwner& owner) {
    // The callback may hold the owner by reference because the dialog is a local that ends before
    // this function returns. It passes on just the two settings that the open window can take over
    // at once.
    TfrmSetting dialog(owner.Settings(), [&owner](const TPictureWindowSettings& chosen) {
        owner.ApplyWindowSettings(chosen.AlwaysOnTop, chosen.Opacity);
    });
    dialog.move(left, top);
    dialog.exec();
}

void OpenVersionDialog() {
    // The dialog has no parent window; exec() makes it modal all the same and returns once it is
    // closed.
    TfrmVersion dialog(nullptr);
    dialog.exec();
}
