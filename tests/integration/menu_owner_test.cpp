// What the menu asks of the window it belongs to, against an owner that only records it:
// each button's and arrow's command, the places a new menu is put by, and what the
// settings dialog it opens works on.
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "menu_fixture.h"

namespace {

class RecordingOwner : public IMenuOwner {
public:
    QWidget* MenuParent() override { return nullptr; }
    void btnSaveClick() override { Ask("save"); }
    void FvExpand() override { Ask("expand"); }
    void FvReduce() override { Ask("reduce"); }
    void btnScreenSizeClick() override { Ask("screen size"); }
    void btnOrgSizeClick() override { Ask("original size"); }
    bool MinimizeWindow() override { return Ask("minimise"); }
    bool RecordDisplay() override { return Ask("record"); }
    bool ApplyStoredDisplay() override { return Ask("recall"); }
    void FgSendMsg_Close() override { Ask("close"); }
    void lblMoveArrow_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override {
        Ask("down " + Mouse(button, shift, x, y));
    }
    void lblArrow_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override {
        Ask("up " + Mouse(button, shift, x, y));
    }
    int WindowLeft() const override { return 400; }
    int WindowTop() const override { return 300; }
    int PictureLeft() const override { return 20; }
    int PictureTop() const override { return -30; }
    TPctSetting* Settings() const override { return settings; }
    void ApplyWindowSettings(bool alwaysOnTop, int opacity) override {
        Ask("window settings " + std::to_string(alwaysOnTop) + " " + std::to_string(opacity));
    }

    // Each request, with " (menu hidden)" when the menu could not be seen at that moment.
    std::vector<std::string> asked;
    QWidget* menu = nullptr;
    TPctSetting* settings = nullptr;

private:
    bool Ask(const std::string& what) {
        asked.push_back(what + (menu && !menu->isVisible() ? " (menu hidden)" : ""));
        return true;
    }
    static std::string Mouse(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        const char* name = button == Qt::LeftButton ? "left" : button == Qt::RightButton ? "right" : "other";
        return std::string(name) + (shift & Qt::ShiftModifier ? "+shift" : "") + " " + std::to_string(x) + "," +
               std::to_string(y);
    }
};

// No database here: every menu shows the designed layout.
class MenuOwner : public AppDirFixture {
protected:
    std::unique_ptr<TfrmPictMenu> NewMenu() {
        auto menu = std::make_unique<TfrmPictMenu>(&owner);
        owner.menu = menu.get();
        menu->move(410, 283);
        menu->show();
        return menu;
    }
    RecordingOwner owner;
};

TEST_F(MenuOwner, EachButtonAsksForItsOwnCommandAndClosesTheMenuOrNot) {
    struct Row {
        const char* button;
        std::vector<std::string> asked;
        bool staysOpen;
    };
    const Row rows[] = {
        {"btnExpand", {"expand"}, true},
        {"btnReduce", {"reduce"}, true},
        {"btnScreenSize", {"screen size"}, true},
        {"btnOrgSize", {"original size"}, true},
        {"btnMenuClose", {}, false},
        {"btnMiniSize", {"minimise"}, false},
        {"btnSaveShowInfo", {"record"}, false},
        {"btnCustomShow", {"recall"}, false},
        {"btnSave", {"save (menu hidden)"}, false},
        {"btnFormClose", {"close (menu hidden)"}, false},  // the menu first
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        owner.asked.clear();
        auto menu = NewMenu();
        QTest::mouseClick(menu->findChild<QAbstractButton*>(r.button), Qt::LeftButton);
        EXPECT_EQ(owner.asked, r.asked);
        EXPECT_EQ(menu->isVisible(), r.staysOpen);
        owner.menu = nullptr;
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

// The right button only toggles the sub-menu; every other press and every release goes to
// the owner as it came, relative to the arrow.
TEST_F(MenuOwner, TheArrowsHandTheirPressesToTheOwner) {
    for (const char* arrow : {"lblUpArrow", "lblLeftRightArrow", "lblDownArrow"}) {
        SCOPED_TRACE(arrow);
        owner.asked.clear();
        auto menu = NewMenu();
        auto* label = menu->findChild<QWidget*>(arrow);
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 12));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(-30, 50));
        QTest::mousePress(label, Qt::LeftButton, Qt::ShiftModifier, QPoint(1, 2));
        QTest::mouseRelease(label, Qt::LeftButton, Qt::ShiftModifier, QPoint(3, 4));
        QTest::mousePress(label, Qt::RightButton, {}, QPoint(5, 6));
        QTest::mouseRelease(label, Qt::RightButton, {}, QPoint(7, 8));
        EXPECT_EQ(owner.asked, (std::vector<std::string>{"down left 10,12", "up left -30,50", "down left+shift 1,2",
                                                         "up left+shift 3,4", "up right 7,8"}));
        EXPECT_TRUE(menu->SubMenuShown);
        EXPECT_TRUE(menu->isVisible());
        owner.menu = nullptr;
    }
}

// Window at (400, 300), picture at (20, -30) inside it, a press at (100, 100).
TEST_F(MenuOwner, ANewMenuIsPlacedByTheOwnersWindowAndPicture) {
    for (const auto& [overPicture, at] : {std::pair{true, QPoint(430, 253)}, std::pair{false, QPoint(410, 257)}}) {
        SCOPED_TRACE(overPicture ? "over the picture" : "over the background");
        QPoint shownAt;
        bool modal = false;
        const auto watch = WhenShown("frmPictMenu", [&](QWidget* m) {
            shownAt = m->pos();
            modal = QApplication::activeModalWidget() == m;
        });
        ShowPictMenu(&owner, QPoint(100, 100), overPicture);
        EXPECT_EQ(shownAt, at);
        EXPECT_TRUE(modal);
        EXPECT_TRUE(owner.asked.empty());
    }
}

// The settings dialog shows and changes the owner's settings, and "適用" puts the start
// state on the owner's window.
TEST_F(MenuOwner, TheSettingsDialogWorksOnTheOwnersSettingsAndWindow) {
    TPctSetting settings(SysParam->Places);
    settings.Window.Opacity = 70;
    owner.settings = &settings;
    auto menu = NewMenu();
    int shownOpacity = 0;
    const auto watch = WhenShown("frmSetting", [&](QWidget* dialog) {
        shownOpacity = dialog->findChild<QSpinBox*>()->value();
        dialog->findChild<QCheckBox*>("chkAlwaysOnTop")->setChecked(true);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnApprove"), Qt::LeftButton);
    });
    QTest::mouseClick(menu->btnSetting, Qt::LeftButton);
    EXPECT_EQ(shownOpacity, 70);
    EXPECT_TRUE(settings.Window.AlwaysOnTop);
    EXPECT_EQ(owner.asked, (std::vector<std::string>{"window settings 1 70"}));
    EXPECT_FALSE(menu->isVisible());
}

}  // namespace
