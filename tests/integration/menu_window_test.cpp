// The menu window: its size and placement, the arrows, and what each command does to the
// picture window and to the menu.
#include <QFontMetrics>
#include <QTest>

#include "menu_fixture.h"
#include "platform/ui/Application.h"

namespace {

using Menu = MenuFixture;

// A new menu is 180 wide, but folding the sub-menu in again gives 182, so the starting width never
// returns; the expected widths are 366, 182, 366. The position is checked each time because the
// menu has to grow and shrink at its right edge only.
TEST_F(Menu, StartsNarrowAndTheRightButtonOnAnArrowTogglesTheSubMenu) {
    for (const char* arrow : {"lblUpArrow", "lblLeftRightArrow", "lblDownArrow"}) {
        SCOPED_TRACE(arrow);
        auto menu = NewMenu();
        EXPECT_EQ(menu->size(), QSize(180, 250));
        EXPECT_FALSE(menu->SubMenuShown);
        auto* label = menu->findChild<QWidget*>(arrow);
        ASSERT_NE(label, nullptr);
        for (int expected : {366, 182, 366}) {
            QTest::mousePress(label, Qt::RightButton, {}, QPoint(5, 5));
            QTest::mouseRelease(label, Qt::RightButton, {}, QPoint(5, 5));
            EXPECT_EQ(menu->size(), QSize(expected, 250));
            EXPECT_EQ(menu->pos(), QPoint(410, 283));
        }
        EXPECT_EQ(body->PictureLeft(), 0) << "the right button does not pan";
    }
}

TEST_F(Menu, CaptionsAndDesignedPlaces) {
    auto menu = NewMenu();
    struct Row {
        menu::TBitBtn* button;
        const char* caption;
        const char* place;
    };
    // The places differ by a pixel here and there, such as 8,46 beside 64,47. They are expected
    // exactly as designed, so aligning the buttons to a neat grid fails this table.
    const Row rows[] = {
        {menu->btnSave, "現表示\r\nを保存", "pnlMenuMain 8,46"},
        {menu->btnMenuClose, "メニュー\r\n閉じる", "pnlMenuMain 64,47"},
        {menu->btnExpand, "拡大", "pnlMenuMain 120,47"},
        {menu->btnFormClose, "画像を\r\n閉じる", "pnlMenuMain 8,97"},
        {menu->btnReduce, "縮小", "pnlMenuMain 120,97"},
        {menu->btnMiniSize, "最小化", "pnlMenuMain 8,150"},
        {menu->btnCustomShow, "カスタム\r\n表示", "pnlMenuMain 64,150"},
        {menu->btnSaveShowInfo, "表示方法\r\nを記録", "pnlMenuMain 120,150"},
        {menu->btnScreenSize, "Screen\r\nサイズ", "pnlMenuSub1 8,47"},
        {menu->btnSetting, "設定", "pnlMenuSub1 64,46"},
        {menu->btnVersion, "Version\r\n情報", "pnlMenuSub1 120,46"},
        {menu->btnOrgSize, "元の\r\nサイズ", "pnlMenuSub1 8,97"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button->objectName().toStdString());
        EXPECT_EQ(r.button->Caption(), r.caption);
        EXPECT_EQ(Place(*menu, r.button), r.place);
        EXPECT_EQ(r.button->size(), QSize(49, 40));
        // Every caption line fits inside the button's edge.
        const QFontMetrics metrics(r.button->CaptionFont());
        // A caption breaks only at its "\r\n", so each part is measured alone. A button is 49
        // wide, and 4 pixels go to its edges, leaving 45 for the longest line.
        for (const QString& line : QString::fromStdString(r.caption).split("\r\n"))
            EXPECT_LE(metrics.horizontalAdvance(line), 49 - 4) << line.toStdString();
    }
    EXPECT_EQ(menu->pnlSwchBtnCust->Caption().toStdString(), "メニュー配置開始..");
    // The design font resolves to its installed substitute, at the designed pixel sizes.
    struct FontRow {
        QWidget* control;
        int pixels;
        bool bold;
    };
    for (const FontRow& f : {FontRow{menu.get(), 12, false}, FontRow{menu->btnExpand, 13, false},
                             FontRow{menu->Panel1, 16, true}, FontRow{menu->Panel4, 16, true},
                             FontRow{menu->lblGreen, 61, false}, FontRow{menu->lblUpArrow, 24, false},
                             FontRow{menu->lblLeftRightArrow, 23, false}}) {
        // QFontInfo reports the font that was really matched, whereas the widget's QFont only
        // repeats what was requested. The family check therefore needs IPAPGothic installed on the
        // machine that runs the tests.
        const QFontInfo info(f.control->font());
        EXPECT_EQ(info.family(), "IPAPGothic") << f.control->objectName().toStdString();
        EXPECT_EQ(info.pixelSize(), f.pixels) << f.control->objectName().toStdString();
        EXPECT_EQ(info.bold(), f.bold) << f.control->objectName().toStdString();
    }
}

// A press at screen point (500, 400): over the picture, over the background, on a grip.
TEST_F(Menu, RightPressOpensAFreshModalMenuAtThePressPoint) {
    struct Row {
        const char* where;
        bool opens;
        QPoint at;
    };
    // The menu's corner is the press point less a fixed offset that depends on what was pressed:
    // 500 − 90 = 410 in both cases, but 400 − 117 = 283 over the picture and 400 − 143 = 257 over
    // the background.
    const Row rows[] = {{"picture", true, {410, 283}}, {"background", true, {410, 257}}, {"grip", false, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.where);
        // The window and the picture are put back for every row, because the expected positions
        // hold only for a window at (400, 300) and a picture at (20, 30). The grips are placed
        // after the resize, as they follow the window's size.
        body->SetWindowLeft(400), body->SetWindowTop(300);
        body->SetWindowWidth(200), body->SetWindowHeight(200);
        body->PlaceSizeGrips();
        body->SetPictureLeft(20), body->SetPictureTop(30);
        QWidget* target = body.get();
        if (std::string(r.where) == "picture") target = body->imgMainPict;
        if (std::string(r.where) == "grip") target = body->lblSizeRB;
        // The same point of the window is expressed in the coordinates of the pressed widget:
        // (100, 100) on the background becomes (80, 70) on the picture, so both presses hit the
        // same screen point.
        const QPoint press = target->mapFrom(body.get(), QPoint(100, 100));
        bool opened = false;
        QPoint at;
        bool modal = false;
        // The watch has to run before the press. The menu is modal, so the mouse calls below do
        // not return until it closes, and only this timer, served by the menu's own loop, records
        // it and closes it.
        const auto watch = WhenShown("frmPictMenu", [&](QWidget* m) {
            opened = true;
            at = m->pos();
            modal = QApplication::activeModalWidget() == m;
            EXPECT_FALSE(static_cast<TfrmPictMenu*>(m)->SubMenuShown);
        });
        QTest::mousePress(target, Qt::RightButton, {}, r.opens ? press : QPoint(5, 5));
        QTest::mouseRelease(target, Qt::RightButton, {}, r.opens ? press : QPoint(5, 5));
        if (!r.opens) {
            // Nothing blocks when no menu opens, so the event loop is run for 30 ms. With a poll
            // every 5 ms, that gives the watch several chances to find a menu that should not be
            // there.
            QTest::qWait(30);
            EXPECT_FALSE(opened);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "frmPictMenu" && w->isVisible()) w->close();
            continue;
        }
        EXPECT_TRUE(opened);
        EXPECT_EQ(at, r.at);
        EXPECT_TRUE(modal);
        // Every right press makes a new menu, so one that was merely hidden would stay behind as a
        // child of the window and they would pile up.
        EXPECT_EQ(body->findChildren<TfrmPictMenu*>().size(), 0u) << "closed menus are not kept";
    }
}

// Pressed at (10, 10) on an arrow, released at (50, 10) and at (-30, 50).
TEST_F(Menu, ALeftDragOnAnArrowPansThePictureAndTheMenuStays) {
    for (const char* arrow : {"lblUpArrow", "lblLeftRightArrow", "lblDownArrow"}) {
        SCOPED_TRACE(arrow);
        // The loop ends with the picture at (0, 40), so each arrow starts again from the origin.
        body->SetPictureLeft(0), body->SetPictureTop(0);
        auto menu = NewMenu();
        auto* label = menu->findChild<QWidget*>(arrow);
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(50, 10));
        EXPECT_EQ(QPoint(body->PictureLeft(), body->PictureTop()), QPoint(40, 0));
        // Pans add up: the first drag moved the picture by (40, 0), and this one moves it by (−30
        // − 10, 50 − 10) = (−40, 40), which gives (0, 40). The release lies outside the arrow and
        // still has to count.
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(-30, 50));
        EXPECT_EQ(QPoint(body->PictureLeft(), body->PictureTop()), QPoint(0, 40));
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->size(), QSize(180, 250));
    }
}

// Each click takes a quarter off and drops the fraction: 100 to 75, 75 to 56 (from 56.25), 56 to
// 42. The window shrinks with the picture while the menu stays usable for the next click.
TEST_F(Menu, ThreeReductionsWithTheMenuOpen) {
    auto menu = NewMenu();
    for (int expected : {75, 56, 42}) {
        QTest::mouseClick(menu->btnReduce, Qt::LeftButton);
        EXPECT_EQ(body->PictureWidth(), expected);
        EXPECT_EQ(body->PictureHeight(), expected);
        EXPECT_EQ(body->WindowWidth(), expected);
        EXPECT_TRUE(menu->isVisible());
    }
}

// Which commands leave the menu open, and what they did to the picture window.
TEST_F(Menu, EachCommandLeavesTheMenuOpenOrClosesIt) {
    // lastDialog is only the beginning of the expected entry, so "save:" matches whatever the
    // recorder adds after it. minimised has a default, so just the one row that needs it spells it
    // out.
    struct Row {
        const char* button;
        bool staysOpen;
        int pictureWidth;
        const char* lastDialog;
        bool minimised = false;
    };
    const Row rows[] = {
        {"btnExpand", true, 125, ""},
        {"btnReduce", true, 75, ""},
        {"btnScreenSize", true, 1080, ""},
        {"btnOrgSize", true, 100, ""},
        {"btnMenuClose", false, 100, ""},
        {"btnMiniSize", false, 100, "", true},
        {"btnSaveShowInfo", false, 100, "confirm:この表示方法を保存しますか？"},
        {"btnCustomShow", false, 100, "message:カスタマイズされた表示方法が保存されていません。"},
        {"btnSave", false, 100, "save:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        // One picture window serves all rows, so the effects of the previous command are undone
        // first: the size goes back to 100 and a minimised window is restored. The scripted
        // answers make the record and save commands stop after their dialog.
        body->btnOrgSizeClick();
        body->showNormal();
        ASSERT_FALSE(body->isMinimized());
        dialogs.shown.clear();
        dialogs.confirmAnswer = false;  // record: answered No
        dialogs.saveAnswer.reset();     // save: cancelled
        auto menu = NewMenu();
        QTest::mouseClick(menu->findChild<QAbstractButton*>(r.button), Qt::LeftButton);
        EXPECT_EQ(menu->isVisible(), r.staysOpen);
        EXPECT_EQ(body->PictureWidth(), r.pictureWidth);
        const std::string last = dialogs.shown.empty() ? "" : dialogs.shown.back();
        EXPECT_EQ(last.substr(0, std::string(r.lastDialog).size()), r.lastDialog);
        EXPECT_EQ(body->isMinimized(), r.minimised);
    }
    EXPECT_TRUE(LogLines().empty());
}

// Escape closes the menu wherever the focus is, whatever the layout of its buttons.
TEST_F(Menu, EscapeClosesTheMenu) {
    for (const char* focus : {"frmPictMenu", "btnExpand", "lblLeftRightArrow"}) {
        SCOPED_TRACE(focus);
        auto menu = NewMenu();
        // findChild searches only below the menu and never returns the menu itself, so the row
        // naming the form is handled apart.
        QWidget* target = menu->objectName() == focus ? menu.get() : menu->findChild<QWidget*>(focus);
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(menu->isVisible());
    }
}

// The dialog's corner follows the menu's current size: 410 + 180 = 590 and 283 + 250 = 533. With
// the sub-menu open the menu is 366 wide, so only the horizontal position changes, to 776.
TEST_F(Menu, TheSettingsDialogOpensAtTheMenusBottomRightCorner) {
    auto menu = NewMenu();
    QPoint at;
    const auto watch = WhenShown("frmSetting", [&](QWidget* dialog) { at = dialog->pos(); });
    QTest::mouseClick(menu->btnSetting, Qt::LeftButton);
    EXPECT_EQ(at, QPoint(590, 533));
    EXPECT_FALSE(menu->isVisible());

    auto wide = NewMenu();
    wide->ArrowMouseDown(wide->lblUpArrow, Qt::RightButton, {}, 0, 0);
    // A watch stops its timer at the first dialog it finds, so the second dialog needs one of its
    // own. Without it the click on btnSetting would wait in the modal loop with nobody to close
    // the dialog.
    const auto wideWatch = WhenShown("frmSetting", [&](QWidget* dialog) { at = dialog->pos(); });
    QTest::mouseClick(wide->btnSetting, Qt::LeftButton);
    EXPECT_EQ(at, QPoint(410 + 366, 533));
}

TEST_F(Menu, TheVersionDialogOpensModallyAndTheMenuCloses) {
    auto menu = NewMenu();
    menu->ArrowMouseDown(menu->lblUpArrow, Qt::RightButton, {}, 0, 0);
    bool modal = false;
    const auto watch = WhenShown("frmVersion", [&](QWidget* dialog) { modal = QApplication::activeModalWidget() == dialog; });
    QTest::mouseClick(menu->btnVersion, Qt::LeftButton);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(menu->isVisible());
}

// The save dialog answers while recording whether the menu could be seen.
class WatchingDialogs : public TRecordingDialogs {
public:
    // Visibility has to be sampled inside the call, while the save command is still running; after
    // the click the menu is closed anyway and the order could no longer be told.
    std::optional<std::string> SaveDialog(const TSaveDialogRequest& request) override {
        menuVisible = menu && menu->isVisible();
        return TRecordingDialogs::SaveDialog(request);
    }
    QWidget* menu = nullptr;
    // Starts true so that a save command that never reaches the dialog fails the test instead of
    // passing unnoticed. The menu pointer must be set before the click, since a null one is
    // recorded as not visible.
    bool menuVisible = true;
};

// The saved file is the display: black where the moved picture leaves the window, the
// picture's own pixels at its offset elsewhere (against the pattern, not the renderer).
TEST_F(Menu, TheSavedDisplayIsTakenWithTheMenuHidden) {
    WatchingDialogs watching;
    SetDialogs(&watching);
    body->SetPictureLeft(-20), body->SetPictureTop(13);
    auto menu = NewMenu();
    watching.menu = menu.get();
    watching.saveAnswer = Path("shot.bmp");
    QTest::mouseClick(menu->btnSave, Qt::LeftButton);
    EXPECT_FALSE(watching.menuVisible);
    EXPECT_FALSE(menu->isVisible());
    TBitmap saved;
    saved.LoadFromFile(Path("shot.bmp"));
    ASSERT_EQ(saved.GetWidth(), 100);
    ASSERT_EQ(saved.GetHeight(), 100);
    const auto pattern = PatternBitmap(100, 100);
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            // Maps a window pixel back to the picture by subtracting its offset (−20, 13): window
            // (0, 13) is picture (20, 0). From x = 80 on, px reaches 100 and lies past the
            // picture's right edge, and above y = 13 py is negative; both areas must be black.
            const int px = x + 20, py = y - 13;
            const gdi::COLORREF want = px < 100 && py >= 0 ? gdi::GetPixel(pattern->Canvas()->Handle(), px, py)
                                                           : gdi::RGB(0, 0, 0);
            wrong += gdi::GetPixel(saved.Canvas()->Handle(), x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
    // The recorder in use is global and watching ends with this test body, so the fixture's own
    // recorder is put back.
    SetDialogs(&dialogs);
}

}  // namespace

namespace {

// A failure a command leaves uncaught reaches the default error box; the menu stays.
TEST_F(Menu, AnUncaughtFailureOfACommandShowsTheDefaultErrorBox) {
    auto menu = NewMenu();
    delete GraphUtil;  // no source picture to reduce from
    // The pointer is cleared after the delete so that the reduction meets a null and not a
    // dangling pointer, and so that teardown, which frees the picture globals, finds nothing left
    // to delete.
    GraphUtil = nullptr;
    QTest::mouseClick(menu->btnReduce, Qt::LeftButton);
    // This has to stop the test when no box was shown, because back() on an empty vector is
    // undefined. Only the kind of the box is compared, as the text depends on the exception.
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().substr(0, 6), "error:");
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(body->PictureWidth(), 100);
}

}  // namespace
