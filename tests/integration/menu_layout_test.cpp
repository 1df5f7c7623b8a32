// Rearranging the menu's buttons by drag and drop, storing the arrangement, and loading
// it (with its silent failures) at every new menu.
#include <QDrag>
#include <QTest>

#include <QMimeData>

#include "menu_fixture.h"
#include "platform/ui/Application.h"

namespace {

using MenuLayout = MenuFixture;

// The recorder behind dialogs.shown stores each box as its kind, a colon and its text. The tests
// compare these three strings whole, so a change to a caption's wording, or even to its full stop,
// must be made here as well.
const std::string Hint = "message:メニュー、サブメニュー一覧内のボタンをドラッグ＆ドロップして、ボタンの配置を変更できます。";
const std::string Question = "confirm:このメニュー配置で保存しますか？";
const std::string Saved = "message:メニュー配置を保存しました。";

// The same click on the switch starts and ends editing, so each round clicks twice. Two rounds in
// one menu show that the hint belongs to each start of editing and not to the first one only.
TEST_F(MenuLayout, SwitchLooksAndTheHintEveryTimeEditingStarts) {
    auto menu = NewMenu();
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
        EXPECT_TRUE(menu->LayoutEditing);
        EXPECT_EQ(menu->pnlSwchBtnCust->Caption().toStdString(), "メニュー配置終了");
        EXPECT_EQ(menu->pnlSwchBtnCust->BevelInner(), menu::TBevel::Lowered);
        EXPECT_EQ(menu->pnlSwchBtnCust->BevelOuter(), menu::TBevel::Raised);
        // Every button has to follow the switch: drag mode is what turns a left press into a drag
        // instead of a click, so one button left behind would still run its command during
        // editing.
        for (auto* b : menu->Buttons()) EXPECT_TRUE(b->DragAutomatic());
        QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
        EXPECT_FALSE(menu->LayoutEditing);
        EXPECT_EQ(menu->pnlSwchBtnCust->Caption().toStdString(), "メニュー配置開始..");
        EXPECT_EQ(menu->pnlSwchBtnCust->BevelInner(), menu::TBevel::Raised);
        EXPECT_EQ(menu->pnlSwchBtnCust->BevelOuter(), menu::TBevel::Lowered);
        for (auto* b : menu->Buttons()) EXPECT_FALSE(b->DragAutomatic());
    }
    // No swap: switching off asks nothing.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{Hint, Hint}));
}

// Who accepts a drag: (editing, dragged, target) → accepted.
TEST_F(MenuLayout, DragOverAcceptsAnotherButtonOnlyWhileEditing) {
    auto menu = NewMenu();
    struct Row {
        bool editing;
        QObject* dragged;
        QWidget* target;
        bool accepted;
    };
    // Each refused row differs from an accepted one in a single respect: the same button on both
    // sides, editing off, a label in place of a button, or no source object at all, which is how a
    // drag from another process arrives.
    const Row rows[] = {
        {true, menu->btnSetting, menu->btnExpand, true},
        {true, menu->btnExpand, menu->btnSave, true},
        {true, menu->btnExpand, menu->btnExpand, false},  // onto itself
        {false, menu->btnSetting, menu->btnExpand, false},
        {true, menu->lblGreen, menu->btnExpand, false},  // not a button
        {true, nullptr, menu->btnExpand, false},          // from outside the process
    };
    for (const Row& r : rows) {
        // The flag is set directly, without clicking the switch, so every row chooses its own
        // state whatever the row before left behind.
        menu->LayoutEditing = r.editing;
        EXPECT_EQ(menu->cstBtn_DragOver(r.target, r.dragged), r.accepted)
            << (r.dragged ? r.dragged->objectName().toStdString() : "none") << " over "
            << r.target->objectName().toStdString() << (r.editing ? " editing" : "");
    }
    // The sub-menu's free area shows acceptance for any dragged button of the menu.
    EXPECT_TRUE(menu->pnlMenuSub1DragOver(menu->btnSave));
    // The last row above left LayoutEditing true, so both questions to the sub-menu's panel are
    // asked in edit mode. Reordering the rows can change that.
    EXPECT_FALSE(menu->pnlMenuSub1DragOver(menu->lblGreen));
    // With acceptDrops off, Qt offers these widgets no drag events of their own. Of the menu's
    // surfaces checked here, only the sub-menu's free area and the buttons answer a drag.
    EXPECT_FALSE(menu->pnlMenuMain->acceptDrops());
    EXPECT_FALSE(menu->acceptDrops());
    EXPECT_FALSE(menu->pnlSwchBtnCust->acceptDrops());
}

// While editing, a left press on any button starts its drag (the real drag under X is in
// the end-to-end tests) and is never a click: not even the close button closes the menu.
TEST_F(MenuLayout, APressWhileEditingStartsADragAndRunsNoCommand) {
    auto menu = NewMenu();
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    std::vector<std::string> dragged;
    // The hook only notes the button's name, so a press is observed without running a drag loop,
    // which would wait for a real mouse release. The lambda holds the list by reference, so the
    // list has to live as long as clicks are sent.
    for (auto* b : menu->Buttons()) b->onStartDrag = [&](menu::TBitBtn* s) { dragged.push_back(s->objectName().toStdString()); };
    for (const char* name : {"btnMenuClose", "btnReduce", "btnFormClose", "btnMiniSize"}) {
        QTest::mouseClick(menu->findChild<QAbstractButton*>(name), Qt::LeftButton);
        EXPECT_TRUE(menu->isVisible()) << name;
    }
    QTest::mouseClick(menu->btnExpand, Qt::RightButton);
    QTest::keyClick(menu->btnMenuClose, Qt::Key_Space);  // nor does the keyboard click
    EXPECT_TRUE(menu->isVisible());
    // The list is compared after the right click and the space key, so exactly four entries also
    // prove that neither of those started a drag. The width of 100 below shows that the press on
    // btnReduce did not shrink the picture.
    EXPECT_EQ(dragged, (std::vector<std::string>{"btnMenuClose", "btnReduce", "btnFormClose", "btnMiniSize"}));
    EXPECT_EQ(body->PictureWidth(), 100);
    EXPECT_FALSE(ui::Terminated());
    // Editing off again: a click is a click.
    dialogs.shown.clear();
    // Nothing was swapped, so this click ends editing without a question. The next click on
    // btnReduce is then a command again, 100 × 3/4 = 75, and the drag list stays at its four
    // entries.
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    QTest::mouseClick(menu->btnReduce, Qt::LeftButton);
    EXPECT_EQ(body->PictureWidth(), 75);
    EXPECT_EQ(dragged.size(), 4u);
}

// Dropping onto the sub-menu's free area is accepted and changes nothing.
TEST_F(MenuLayout, ADropOnTheSubMenusFreeAreaChangesNothing) {
    auto menu = NewMenu();
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    // The drop is built by hand: the dragged button travels as its object name under
    // MenuButtonMimeType. The point (100, 180) lies below all four buttons of the sub-menu, the
    // lowest of which ends at 97 + 40 = 137, so it is the panel's own area.
    QMimeData data;
    data.setData(MenuButtonMimeType, "btnSave");
    QDropEvent drop(QPointF(100, 180), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(menu->pnlMenuSub1, &drop);
    EXPECT_EQ(Place(*menu, menu->btnSave), "pnlMenuMain 8,46");
    // An ignored drop must not mark the layout as changed either, or ending the editing would ask
    // to save an arrangement that is the same as before.
    EXPECT_FALSE(menu->LayoutChanged);
}

// A swap exchanges both the panel and the position of the two buttons, so each ends exactly where
// the other was designed. The inner block destroys the first menu before the second is created,
// which leaves the database as the only way the new places can get there.
TEST_F(MenuLayout, ASwapAcrossPanelsStoredWithYesShowsInTheNextMenu) {
    {
        auto menu = NewMenu();
        QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
        menu->cstBtn_Drop(menu->btnExpand, menu->btnSetting);
        EXPECT_TRUE(menu->LayoutChanged);
        EXPECT_EQ(Place(*menu, menu->btnSetting), "pnlMenuMain 120,47");
        EXPECT_EQ(Place(*menu, menu->btnExpand), "pnlMenuSub1 64,46");
        // The answer must be set before the click that ends editing, because the question is asked
        // and answered inside that click. Only a successful save clears LayoutChanged.
        dialogs.confirmAnswer = true;
        QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{Hint, Question, Saved}));
        EXPECT_FALSE(menu->LayoutChanged);
    }
    auto next = NewMenu();
    EXPECT_EQ(Place(*next, next->btnSetting), "pnlMenuMain 120,47");
    EXPECT_EQ(Place(*next, next->btnExpand), "pnlMenuSub1 64,46");
    EXPECT_EQ(Place(*next, next->btnSave), "pnlMenuMain 8,46");
    const auto rows = MenuRows();
    // Twelve rows, one for each button, remain: saving rewrites rows and adds none. MenuRows puts
    // top before left while Place puts left first, so the place "120,47" is stored as "47 120".
    EXPECT_EQ(rows.size(), 12u);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "POS_btnSetting 47 120 pnlMenuMain"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "POS_btnExpand 46 64 pnlMenuSub1"), rows.end());
}

// The four clicks start, end, start and end editing with a single swap after the first. The second
// question comes without another swap because No leaves LayoutChanged set. The rows are compared
// as a whole, and the next menu, which reads them, shows btnReduce at its designed 120,97 again.
TEST_F(MenuLayout, AnsweringNoKeepsTheSwapInThisMenuOnlyAndAsksAgain) {
    const auto before = MenuRows();
    auto menu = NewMenu();
    dialogs.confirmAnswer = false;
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    menu->cstBtn_Drop(menu->btnSave, menu->btnReduce);
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{Hint, Question, Hint, Question}));
    EXPECT_TRUE(menu->LayoutChanged);
    EXPECT_EQ(Place(*menu, menu->btnReduce), "pnlMenuMain 8,46");
    EXPECT_EQ(MenuRows(), before);
    auto next = NewMenu();
    EXPECT_EQ(Place(*next, next->btnReduce), "pnlMenuMain 120,97");
}

TEST_F(MenuLayout, WithoutMenuRowsTheDesignedLayoutShowsAndSavingStillReportsSuccess) {
    // The rows go before the menu is created, since a menu reads its layout while it is being
    // made. The confirm answer is left untouched, and Saved at the end shows that the recorder
    // answers Yes by default.
    Sql("DELETE FROM T_APPLI_SETTING");
    auto menu = NewMenu();
    EXPECT_EQ(Place(*menu, menu->btnSetting), "pnlMenuSub1 64,46");
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    menu->cstBtn_Drop(menu->btnExpand, menu->btnSetting);
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), Saved);
    EXPECT_TRUE(MenuRows().empty()) << "saving only updates rows";
}

// Rows put in the database (in this order) → where three buttons end up. A failure ends
// the loading silently at that row.
TEST_F(MenuLayout, LoadingStopsSilentlyAtTheFirstBadRow) {
    // The fields follow the column order of T_APPLI_SETTING, since the INSERT below names no
    // columns. Numbers are kept as text so that a case can store something that is not an integer.
    struct StoredRow {
        const char* category;
        const char* name;
        const char* top;
        const char* left;
        const char* panel;
    };
    // The last three strings are the expected results of Place, with left before top: a row with
    // top 1 and left 2 is expected as "2,1".
    struct Case {
        const char* what;
        std::vector<StoredRow> rows;
        std::string save, expand, setting;
    };
    // Rows are applied one by one over the designed layout, and what was applied before a bad row
    // stays. A btnSetting row at the end often tells whether loading got that far: 4,3 if it did,
    // the designed 64,46 if it stopped. With "lblGreen" the position 6,5 is already set when the
    // panel fails, so btnExpand moves within its old panel and loading ends; with "pnlNowhere" it
    // loses its panel and loading goes on.
    const Case cases[] = {
        {"all good",
         {{"MENU", "POS_btnSave", "1", "2", "pnlMenuSub1"}, {"MENU", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuSub1 2,1", "pnlMenuMain 120,47", "pnlMenuMain 4,3"},
        {"a value that is not an integer",
         {{"MENU", "POS_btnSave", "1", "2", "pnlMenuSub1"},
          {"MENU", "POS_btnExpand", "x", "4", "pnlMenuMain"},
          {"MENU", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuSub1 2,1", "pnlMenuMain 120,47", "pnlMenuSub1 64,46"},
        {"a row naming no button",
         {{"MENU", "POS_btnNothing", "1", "2", "pnlMenuSub1"}, {"MENU", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuMain 8,46", "pnlMenuMain 120,47", "pnlMenuSub1 64,46"},
        {"a row naming a panel, not a button",
         {{"MENU", "POS_pnlMenuMain", "1", "2", "pnlMenuSub1"}, {"MENU", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuMain 8,46", "pnlMenuMain 120,47", "pnlMenuSub1 64,46"},
        {"a panel name of another component: placed, but not moved to it",
         {{"MENU", "POS_btnExpand", "5", "6", "lblGreen"}, {"MENU", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuMain 8,46", "pnlMenuMain 6,5", "pnlMenuSub1 64,46"},
        {"an unknown panel name takes the button off the menu",
         {{"MENU", "POS_btnExpand", "5", "6", "pnlNowhere"}, {"MENU", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuMain 8,46", "- 6,5", "pnlMenuMain 4,3"},
        {"a title panel or the switch takes the button",
         {{"MENU", "POS_btnExpand", "5", "6", "Panel4"}, {"MENU", "POS_btnSave", "1", "2", "pnlSwchBtnCust"}},
         "pnlSwchBtnCust 2,1", "Panel4 6,5", "pnlMenuSub1 64,46"},
        {"the later of two rows wins; other categories are not read",
         {{"MENU", "POS_btnSave", "1", "2", "pnlMenuSub1"},
          {"MENU", "POS_btnSave", "7", "8", "pnlMenuMain"},
          {"OTHER", "POS_btnSetting", "3", "4", "pnlMenuMain"}},
         "pnlMenuMain 8,7", "pnlMenuMain 120,47", "pnlMenuSub1 64,46"},
        {"a null value", {{"MENU", "POS_btnSave", nullptr, "2", "pnlMenuSub1"}}, "pnlMenuMain 8,46",
         "pnlMenuMain 120,47", "pnlMenuSub1 64,46"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sql("DELETE FROM T_APPLI_SETTING");
        for (const StoredRow& r : c.rows) {
            auto text = [](const char* v) -> TSqlValue { return v ? TSqlValue(std::string(v)) : TSqlValue(); };
            // A missing top is written as a literal NULL in the statement, so this form binds four
            // values and the other five.
            if (!r.top) {
                Sql("INSERT INTO T_APPLI_SETTING VALUES (?, ?, NULL, ?, ?)",
                    {std::string(r.category), std::string(r.name), text(r.left), text(r.panel)});
            } else {
                Sql("INSERT INTO T_APPLI_SETTING VALUES (?, ?, ?, ?, ?)",
                    {std::string(r.category), std::string(r.name), text(r.top), text(r.left), text(r.panel)});
            }
        }
        // Cleared for each case, so the check for no dialogs covers the loading of this menu
        // alone. The log is checked once after the loop and so covers every case.
        dialogs.shown.clear();
        auto menu = NewMenu();
        EXPECT_EQ(Place(*menu, menu->btnSave), c.save);
        EXPECT_EQ(Place(*menu, menu->btnExpand), c.expand);
        EXPECT_EQ(Place(*menu, menu->btnSetting), c.setting);
        EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(MenuLayout, NoDatabaseLeavesTheDesignedLayoutAndSavingFailsSilently) {
    std::filesystem::remove(Path("db/Glasswing.wlv"));
    auto menu = NewMenu();
    EXPECT_EQ(Place(*menu, menu->btnSave), "pnlMenuMain 8,46");
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    menu->cstBtn_Drop(menu->btnExpand, menu->btnSetting);
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    // The default answer is Yes, so the save was attempted; the missing Saved is the only sign
    // that it failed. LayoutChanged stays set, which keeps the swap pending for the next end of
    // editing.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{Hint, Question}));
    EXPECT_TRUE(menu->LayoutChanged);
    EXPECT_TRUE(LogLines().empty());
}

// A button the stored layout took off the menu cannot be saved: nothing is written (a
// part of the swaps alone could store two buttons at one place), no success is reported,
// and the change stays pending.
TEST_F(MenuLayout, SavingAButtonOnNoPanelStoresNothing) {
    Sql("UPDATE T_APPLI_SETTING SET VALUE_STR_01 = ? WHERE NAME = ?", {std::string("pnlNowhere"),
                                                                         std::string("POS_btnCustomShow")});
    const auto before = MenuRows();
    auto menu = NewMenu();
    // The rest of the test rests on this: a button without a panel has no panel name to store. If
    // the stored name were ever resolved to a panel, the save would succeed and the checks below
    // would mean nothing.
    ASSERT_EQ(menu->ButtonPanel(menu->btnCustomShow), nullptr);
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    menu->cstBtn_Drop(menu->btnSave, menu->btnMiniSize);  // rows 1 and 3, before the 5th
    menu->cstBtn_Drop(menu->btnExpand, menu->btnReduce);  // row 6, after it
    QTest::mouseClick(menu->pnlSwchBtnCust, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), Question);
    EXPECT_TRUE(menu->LayoutChanged);
    // The whole table is compared, not just the swapped buttons, so updates made before reaching
    // btnCustomShow would show up here just as those made after it.
    EXPECT_EQ(MenuRows(), before);
}

}  // namespace
