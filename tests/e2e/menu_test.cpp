// The menu window under real X input, without a window manager and under a light real
// one: opening it with a right click, its commands, and rearranging its buttons by a real
// drag and drop that the next menu shows and the database keeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "PictureMenu.h"
#include "store/unMdb.h"

// Xlib's macros would clash with GoogleTest's names; it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

class MenuOnPicture : public PictureWithMenu {
protected:
    void SetUpOnDisplay() override {
        WriteBytes(app.dir / "photo.jpg", JpegBytes(240, 180));
        OpenPicture((app.dir / "photo.jpg").string(), "photo.jpg");
    }

    // Screen pixels of a menu control's rectangle (menu coordinates).
    std::vector<std::uint32_t> Pixels(const WindowInfo& menu, int left, int top, int w, int h) {
        return x.Grab(menu.x + left, menu.y + top, w, h);
    }
};

using namespace menuspot;

TEST_P(MenuOnPicture, ARightClickOpensTheMenuAtThePressPointWithItsCaptionsDrawn) {
    WindowInfo menu;
    ASSERT_TRUE(OpenMenu(menu, 100, 80));
    EXPECT_EQ(menu.x, window.x + 100 - 90);
    EXPECT_EQ(menu.y, window.y + 80 - 117);
    EXPECT_EQ(menu.width, 180);
    std::this_thread::sleep_for(200ms);
    // Olive around the panels, the purple title, the lime disc behind the arrows.
    EXPECT_EQ(Pixels(menu, 178, 100, 1, 1)[0], 0x808000u);
    EXPECT_EQ(Pixels(menu, 2, 204, 1, 1)[0], 0x808000u);
    EXPECT_EQ(Pixels(menu, 12, 12, 1, 1)[0], 0x800080u);
    const auto disc = Pixels(menu, 60, 86, 57, 57);
    EXPECT_GT(std::count(disc.begin(), disc.end(), 0x00FF00u), 800);
    // Glyphs the fonts lack would all be the same empty box: "拡大" and "縮小" must
    // differ, and each must have ink.
    const auto expand = Pixels(menu, 120 + 3, 47 + 3, 43, 34);
    const auto reduce = Pixels(menu, 120 + 3, 97 + 3, 43, 34);
    EXPECT_NE(expand, reduce);
    const auto ink = [](const std::vector<std::uint32_t>& px) {
        return std::count_if(px.begin(), px.end(), [](std::uint32_t c) { return (c & 0xFF) < 0x60; });
    };
    EXPECT_GT(ink(expand), 40);
    EXPECT_GT(ink(reduce), 40);
    // The picture window takes no input while the menu is open: a wheel step over it
    // does not shift it.
    const WindowInfo before = window;
    MouseTo(window.x + 20, window.y + window.height - 20);
    Xdo({"click", "5"});
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Refresh());
    EXPECT_EQ(window.y, before.y);
    Click(menu.x + MenuClose.x, menu.y + MenuClose.y);
    EXPECT_TRUE(MenuGone());

    // Closed, the menu leaves the picture window as it was: a drag moves it again.
    const int px = window.x + 60, py = window.y + 50;
    MouseTo(px, py);
    std::this_thread::sleep_for(50ms);
    Xdo({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i) {
        MouseTo(px + 5 * i, py + 3 * i);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    Xdo({"mouseup", "1"});
    EXPECT_TRUE(Settle([&] { return Refresh() && window.x == before.x + 50 && window.y == before.y + 30; }))
        << window.x - before.x << ", " << window.y - before.y;
}

TEST_P(MenuOnPicture, ThreeClicksOnReduceShrinkThePictureWindow) {
    WindowInfo menu;
    ASSERT_TRUE(OpenMenu(menu));
    for (int i = 0; i < 3; ++i) Click(menu.x + Reduce.x, menu.y + Reduce.y);
    EXPECT_TRUE(Settle([&] { return Refresh() && window.width == 101 && window.height == 75; }))
        << window.width << " × " << window.height;
    WindowInfo still;
    EXPECT_TRUE(FindMenu(still)) << "the menu stays open";
}

TEST_P(MenuOnPicture, CloseImageEndsTheProcess) {
    WindowInfo menu;
    ASSERT_TRUE(OpenMenu(menu));
    Click(menu.x + FormClose.x, menu.y + FormClose.y);
    EXPECT_EQ(app.WaitExit(pid, 5000), 0);
}

TEST_P(MenuOnPicture, ADraggedButtonSwapsAndTheNextMenuAndTheDatabaseKeepIt) {
    WindowInfo menu;
    ASSERT_TRUE(OpenMenu(menu));
    std::this_thread::sleep_for(200ms);
    // Inside the focus frame, which follows the pressed button.
    const auto reduceLook = Pixels(menu, 120 + 5, 97 + 5, 39, 30);
    Click(menu.x + LayoutSwitch.x, menu.y + LayoutSwitch.y);
    ASSERT_TRUE(AnswerBox()) << "the editing hint";

    // A real drag: press on "縮小", move in steps, release over "現表示を保存".
    const int x0 = menu.x + Reduce.x, y0 = menu.y + Reduce.y;
    const int x1 = menu.x + Save.x, y1 = menu.y + Save.y;
    MouseTo(x0, y0);
    std::this_thread::sleep_for(50ms);
    Xdo({"mousedown", "1"});
    for (int i = 1; i <= 12; ++i) {
        MouseTo(x0 + (x1 - x0) * i / 12, y0 + (y1 - y0) * i / 12);
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(150ms);
    Xdo({"mouseup", "1"});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Settle([&] { return Pixels(menu, 8 + 5, 46 + 5, 39, 30) == reduceLook; })) << "swapped in this menu";

    Click(menu.x + LayoutSwitch.x, menu.y + LayoutSwitch.y);
    ASSERT_TRUE(AnswerBox()) << "the question, answered Yes";
    ASSERT_TRUE(AnswerBox()) << "the success box";
    Click(menu.x + MenuClose.x, menu.y + MenuClose.y);
    ASSERT_TRUE(MenuGone());

    WindowInfo next;
    ASSERT_TRUE(OpenMenu(next));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Settle([&] { return Pixels(next, 8 + 5, 46 + 5, 39, 30) == reduceLook; })) << "the next menu shows the swap";

    const std::string appDir = app.dir.string() + "/";
    TMdb mdb(AppDatabasePath(appDir), AppDatabasePassword(appDir));
    mdb.SelectSql("SELECT VALUE_INT_01, VALUE_INT_02, VALUE_STR_01 FROM T_APPLI_SETTING WHERE NAME = ?",
                  {std::string("POS_btnReduce")});
    ASSERT_TRUE(mdb.NextRecord());
    EXPECT_EQ(mdb.FieldByIndex(0) + " " + mdb.FieldByIndex(1) + " " + mdb.FieldByIndex(2), "46 8 pnlMenuMain");
    mdb.SelectSql("SELECT VALUE_INT_01, VALUE_INT_02 FROM T_APPLI_SETTING WHERE NAME = ?",
                  {std::string("POS_btnSave")});
    ASSERT_TRUE(mdb.NextRecord());
    EXPECT_EQ(mdb.FieldByIndex(0) + " " + mdb.FieldByIndex(1), "97 120");
    mdb.Close();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, MenuOnPicture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
