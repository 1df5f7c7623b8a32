// The picture window's keys without a screen: each gives what its menu command gives, and
// Page Down / Up steps through the folder, a picture that fails to read skipped with one
// log line and no box.
#include <QApplication>
#include <QKeyEvent>
#include <filesystem>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "store/unSetting.h"

namespace fs = std::filesystem;

namespace {

// Each test opens its own picture and sends keys straight to the window, with no focus or visible
// screen needed. The results are compared as plain numbers for window and picture.
class PictureKeys : public AppDirFixture {
protected:
    void TearDown() override {
        // The picture globals go first, while the base fixture's set-up still stands.
        FreePictureGlobals();
        AppDirFixture::TearDown();
    }
    static void Press(TfrmPictBody& form, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&form, &press);
    }
    // The defaulted comparison covers all eight values, so a key that moves only the picture
    // inside the window is noticed as well. Of fills them by position and must keep this order.
    struct Geometry {
        int left, top, width, height, pictureLeft, pictureTop, pictureWidth, pictureHeight;
        bool operator==(const Geometry&) const = default;
    };
    static Geometry Of(const TfrmPictBody& f) {
        return {f.WindowLeft(),  f.WindowTop(),    f.WindowWidth(),  f.WindowHeight(),
                f.PictureLeft(), f.PictureTop(), f.PictureWidth(), f.PictureHeight()};
    }
};

TEST_F(PictureKeys, EachKeyLeavesTheWindowAsItsMenuCommandDoes) {
    WriteFile("photo.bmp", PatternBmp(200, 120));
    // The lambdas capture nothing and so fit a plain function pointer. Plus comes with Shift and
    // Minus from the keypad, which must not keep either from working.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        void (*command)(TfrmPictBody&);
    } cases[] = {
        {Qt::Key_Plus, Qt::ShiftModifier, [](TfrmPictBody& f) { f.FvExpand(); }},
        {Qt::Key_Minus, Qt::KeypadModifier, [](TfrmPictBody& f) { f.FvReduce(); }},
        {Qt::Key_F, Qt::NoModifier, [](TfrmPictBody& f) { f.btnScreenSizeClick(); }},
        {Qt::Key_Left, Qt::NoModifier,
         [](TfrmPictBody& f) {
             // Pressing at x 30 and releasing at 20 is a drag of 10 pixels to the left, which the
             // Left key has to match.
             f.lblMoveArrow_MouseDown(Qt::LeftButton, Qt::NoModifier, 30, 30);
             f.lblArrow_MouseUp(Qt::LeftButton, Qt::NoModifier, 20, 30);
         }},
        {Qt::Key_Up, Qt::ShiftModifier,
         [](TfrmPictBody& f) {
             // With Shift the step is larger: from y 100 to 0, a drag of 100 pixels upwards.
             f.lblMoveArrow_MouseDown(Qt::LeftButton, Qt::NoModifier, 0, 100);
             f.lblArrow_MouseUp(Qt::LeftButton, Qt::NoModifier, 0, 0);
         }},
    };
    for (const auto& c : cases) {
        for (const bool zoomedFirst : {false, true}) {
            auto byKey = OpenPicture(Path("photo.bmp"));
            auto byMenu = OpenPicture(Path("photo.bmp"));
            if (zoomedFirst) {
                byKey->FvExpand();
                byMenu->FvExpand();
                // The two windows go back by different ways, one by the command and one by the 0
                // key, so this also tests that key. If they differed here, the comparison below
                // would mean nothing, hence the ASSERT.
                byKey->btnOrgSizeClick();  // 元のサイズ with the key, then compare from there
                Press(*byMenu, Qt::Key_0);
                ASSERT_EQ(Of(*byKey), Of(*byMenu));
            }
            Press(*byKey, c.key, c.modifiers);
            c.command(*byMenu);
            EXPECT_EQ(Of(*byKey), Of(*byMenu)) << "key " << std::hex << c.key;
        }
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PictureKeys, TheKeyListAndTheSaveDialogAreTheProgramsOwnBoxes) {
    WriteFile("photo.bmp", PatternBmp(60, 40));
    auto form = OpenPicture(Path("photo.bmp"));
    Press(*form, Qt::Key_F1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("message:キー操作\n", 0), 0u) << dialogs.shown[0];
    Press(*form, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].rfind("save:", 0), 0u) << dialogs.shown[1];
    // Not a key of ours: nothing.
    Press(*form, Qt::Key_Q);
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(PictureKeys, PageKeysShowTheFoldersPicturesInTheSameWindow) {
    fs::create_directories(dir / "pics");
    WriteFile("pics/p1.bmp", PatternBmp(100, 50));
    WriteFile("pics/p2.jpg", PatternJpeg(64, 48));
    WriteFile("pics/p3.bmp", {'B', 'M', 0, 0});  // broken
    // Named so that the order shows: by number p10 comes last, while plain text order would put it
    // between p1 and p2.
    WriteFile("pics/p10.bmp", PatternBmp(30, 20));
    auto form = OpenPicture(Path("pics/p1.bmp"));
    // Starting from p1, the second Page Down passes over p3 to p10, the third stays there at the
    // end of the folder, and Page Up passes over p3 again on the way to p2.
    const struct {
        int key;
        const char* shows;
        int w, h;
    } steps[] = {
        {Qt::Key_PageDown, "p2.jpg", 64, 48}, {Qt::Key_PageDown, "p10.bmp", 30, 20},
        {Qt::Key_PageDown, "p10.bmp", 30, 20}, {Qt::Key_PageUp, "p2.jpg", 64, 48},
        {Qt::Key_Home, "p1.bmp", 100, 50},    {Qt::Key_End, "p10.bmp", 30, 20},
    };
    for (const auto& s : steps) {
        Press(*form, s.key);
        EXPECT_EQ(SysParam->PicturePath, Path(std::string("pics/") + s.shows));
        EXPECT_EQ(form->windowTitle().toStdString(), s.shows);
        // Centred on the point 960, 540: p2 with 64 × 48 has its corner at 928, 516. The picture
        // fills the window, so nothing is left of the size shown before.
        EXPECT_EQ(Of(*form), (Geometry{960 - s.w / 2, 540 - s.h / 2, s.w, s.h, 0, 0, s.w, s.h})) << s.shows;
        // The source of a zoom is the picture shown.
        EXPECT_EQ(GraphUtil->OriginalImage()->Picture().Width(), s.w);
    }
    EXPECT_TRUE(dialogs.shown.empty()) << "a skipped picture shows no box";
    int skipped = 0;
    for (const std::string& line : LogLines()) skipped += line.find("p3.bmp") != std::string::npos;
    EXPECT_EQ(skipped, 2) << "one line each time it was stepped over";
    form->FvExpand();
    // 30 × 1.25 is 37.5, cut to 37. Had the zoom still used p1, the width would be 125.
    EXPECT_EQ(form->PictureWidth(), 37);
}

}  // namespace
