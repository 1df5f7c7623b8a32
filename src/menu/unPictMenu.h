#pragma once
// The menu window: the command panel of a picture window, opened by a right press over the
// picture or its background. Twelve buttons on two panels (main menu and sub-menu), three
// arrow labels that pan the picture, and a switch for rearranging the buttons by drag and
// drop (the arrangement is stored in the application database).
#include <QPoint>
#include <QWidget>
#include <array>
#include <string>

#include "menu/unMenuControls.h"
#include "menu/unMenuOwner.h"

class QDropEvent;
class QKeyEvent;

class TfrmPictMenu : public QWidget {
    Q_OBJECT
public:
    // Created for one right press and never reused; `owner` is the picture window.
    explicit TfrmPictMenu(IMenuOwner* owner);
    ~TfrmPictMenu() override;

    void FormCreate();
    void SetButtonCaptions();

    // Commands.
    void btnSaveClick();
    void btnMenuCloseClick();
    void btnExpandClick();
    void btnFormCloseClick();
    void btnReduceClick();
    void btnMiniSizeClick();
    void btnCustomShowClick();
    void btnSaveShowInfoClick();
    void btnScreenSizeClick();
    void btnSettingClick();
    void btnVersionClick();
    void btnOrgSizeClick();

    // Arrow labels: the right button shows or hides the sub-menu; the others pan.
    void ArrowMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void ArrowMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    // Layout editing and its storage.
    void pnlSwchBtnCustClick();
    bool cstBtn_DragOver(QWidget* sender, QObject* source) const;
    void cstBtn_Drop(QWidget* sender, QObject* source);
    bool pnlMenuSub1DragOver(QObject* source) const;
    void SetButtonsDraggable(bool on);
    void LoadMenuLayout();
    void SaveMenuLayout();

    // The panel a button sits on, or nullptr when the stored layout took it off the menu.
    QWidget* ButtonPanel(const menu::TBitBtn* button) const;
    // The twelve buttons in the order their rows are stored.
    const std::array<menu::TBitBtn*, 12>& Buttons() const { return buttons_; }

    bool SubMenuShown = false;
    bool LayoutEditing = false;
    bool LayoutChanged = false;

    menu::TPanel* pnlMenuMain = nullptr;
    menu::TPanel* Panel1 = nullptr;
    menu::TLabel* lblGreen = nullptr;
    menu::TLabel* lblUpArrow = nullptr;
    menu::TLabel* lblLeftRightArrow = nullptr;
    menu::TLabel* lblDownArrow = nullptr;
    menu::TPanel* pnlMenuSub1 = nullptr;
    menu::TPanel* Panel4 = nullptr;
    menu::TPanel* pnlSwchBtnCust = nullptr;

    menu::TBitBtn* btnSave = nullptr;
    menu::TBitBtn* btnMenuClose = nullptr;
    menu::TBitBtn* btnExpand = nullptr;
    menu::TBitBtn* btnFormClose = nullptr;
    menu::TBitBtn* btnReduce = nullptr;
    menu::TBitBtn* btnMiniSize = nullptr;
    menu::TBitBtn* btnCustomShow = nullptr;
    menu::TBitBtn* btnSaveShowInfo = nullptr;
    menu::TBitBtn* btnScreenSize = nullptr;
    menu::TBitBtn* btnSetting = nullptr;
    menu::TBitBtn* btnVersion = nullptr;
    menu::TBitBtn* btnOrgSize = nullptr;

protected:
    // Escape always closes the menu, so no layout of its buttons can trap the user in it.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void CreateControls();
    menu::TBitBtn* MakeButton(QWidget* panel, const char* name, int left, int top, const char* caption,
                              void (TfrmPictMenu::*command)());
    menu::TLabel* MakeLabel(const char* name, int left, int top, int width, int height, const QString& text,
                            int fontPixels);
    void SetSwitchLook();
    // The dragged object when it is one of this menu's buttons.
    menu::TBitBtn* DraggedButton(QObject* source) const;
    void StartDrag(menu::TBitBtn* button);
    // Moves `button` onto `panel` (nullptr: off the menu) at Left, Top.
    void PlaceButton(menu::TBitBtn* button, QWidget* panel);

    IMenuOwner* owner_;
    QWidget* offMenu_ = nullptr;  // holds buttons that no panel shows
    std::array<menu::TBitBtn*, 12> buttons_{};
};

// The MIME type a dragged menu button travels under (its component name as data).
constexpr const char* MenuButtonMimeType = "application/x-glasswing-menu-button";

// Top-left corner of a new menu of `menuSize` for a press at (x, y): relative to the
// picture (over the picture) or to the window (over the background), screen coordinates.
QPoint MenuPlaceOverPicture(QPoint windowTopLeft, QPoint pictureTopLeft, QPoint press, QSize menuSize);
QPoint MenuPlaceOverBackground(QPoint windowTopLeft, QPoint press, QSize menuSize);

// Creates a fresh menu for a right press on `owner`, places it and shows it modally;
// returns when it has closed.
void ShowPictMenu(IMenuOwner* owner, QPoint press, bool overPicture);

// The two dialogs the menu opens (modal; they return when closed). The settings dialog
// works on `owner`'s settings and window.
void OpenSettingDialog(int left, int top, IMenuOwner& owner);
void OpenVersionDialog();
