// The picture window's key map and the order in which it steps through a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "picture/unPictBodyKeys.h"
#include "picture/unSiblingPictures.h"
#include "platform/graphics/Graphics.h"

namespace fs = std::filesystem;
using C = TPictureKeyCommand;

// Pan steps are 10 pixels, or 100 with Shift, negative to the left and upwards. The keypad flag
// changes nothing, so Shift and keypad with Down still give 100. Shift is accepted for plus, which
// many layouts type that way, but turns T into no command.
TEST(PictureKeys, EachKeyAsksForItsCommand) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        C command;
        int dx, dy;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
                                keypad = Qt::KeypadModifier;
    const Case cases[] = {
        {Qt::Key_Escape, none, C::Close, 0, 0},
        {Qt::Key_Plus, shift, C::Expand, 0, 0},  // + typed with Shift
        {Qt::Key_Plus, keypad, C::Expand, 0, 0},
        {Qt::Key_Equal, none, C::Expand, 0, 0},
        {Qt::Key_Minus, none, C::Reduce, 0, 0},
        {Qt::Key_Minus, keypad, C::Reduce, 0, 0},
        {Qt::Key_0, none, C::OriginalSize, 0, 0},
        {Qt::Key_0, keypad, C::OriginalSize, 0, 0},
        {Qt::Key_F, none, C::ScreenSize, 0, 0},
        {Qt::Key_Left, none, C::Pan, -10, 0},
        {Qt::Key_Right, none, C::Pan, 10, 0},
        {Qt::Key_Up, none, C::Pan, 0, -10},
        {Qt::Key_Down, none, C::Pan, 0, 10},
        {Qt::Key_Left, shift, C::Pan, -100, 0},
        {Qt::Key_Down, shift | keypad, C::Pan, 0, 100},
        {Qt::Key_S, ctrl, C::Save, 0, 0},
        {Qt::Key_C, ctrl, C::Copy, 0, 0},
        {Qt::Key_Space, none, C::PauseResume, 0, 0},
        {Qt::Key_Comma, none, C::FrameBack, 0, 0},
        {Qt::Key_Period, none, C::FrameForward, 0, 0},
        {Qt::Key_T, none, C::AlwaysOnTop, 0, 0},
        {Qt::Key_BracketLeft, none, C::MoreSeeThrough, 0, 0},
        {Qt::Key_BracketRight, none, C::LessSeeThrough, 0, 0},
        {Qt::Key_F1, none, C::KeyList, 0, 0},
        {Qt::Key_PageDown, none, C::NextPicture, 0, 0},
        {Qt::Key_PageUp, none, C::PreviousPicture, 0, 0},
        {Qt::Key_Home, none, C::FirstPicture, 0, 0},
        {Qt::Key_End, none, C::LastPicture, 0, 0},
        // Not ours: a key with Ctrl or Alt that means nothing here, a letter with Shift.
        {Qt::Key_S, none, C::None, 0, 0},
        {Qt::Key_F, ctrl, C::None, 0, 0},
        {Qt::Key_Escape, Qt::AltModifier, C::None, 0, 0},
        {Qt::Key_T, shift, C::None, 0, 0},
        {Qt::Key_S, ctrl | shift, C::None, 0, 0},
        {Qt::Key_A, none, C::None, 0, 0},
    };
    for (const Case& c : cases) {
        const TPictureKeyAction action = PictureKeyAction(c.key, c.modifiers);
        // std::hex stays in force for the rest of the message, so the modifiers are printed in
        // hexadecimal too.
        EXPECT_EQ(action.command, c.command) << "key " << std::hex << c.key << " modifiers " << int(c.modifiers);
        EXPECT_EQ(action.dx, c.dx) << "key " << std::hex << c.key;
        EXPECT_EQ(action.dy, c.dy) << "key " << std::hex << c.key;
    }
}

// The limits apply to the result: 10 - 10 would be 0 and becomes 10, 100 + 10 becomes 100. They
// hold for a step of 0 as well, so a starting value of 0 is lifted to 10.
TEST(PictureKeys, OpacityStaysWithinTenToAHundredPercent) {
    const struct {
        int from, step, to;
    } cases[] = {{100, -10, 90}, {20, -10, 10}, {10, -10, 10}, {90, 10, 100}, {100, 10, 100}, {55, 0, 55}, {0, 0, 10}};
    for (const auto& c : cases) EXPECT_EQ(SteppedOpacity(c.from, c.step), c.to) << c.from << " + " << c.step;
}

// Digit runs compare by value, so 2 comes before 10. Leading zeros decide only when all else is
// equal: "1" comes before "01", yet "x01y" comes before "x1z", because 01 and 1 tie and y against
// z settles it.
TEST(SiblingPictures, NaturalOrderTakesDigitRunsAsNumbers) {
    const struct {
        const char* a;
        const char* b;
    } ordered[] = {
        {"img2.png", "img10.png"}, {"img9", "img10"},     {"a", "b"},           {"img", "img1"},
        {"1", "01"},               {"x01y", "x1z"},        {"pic2b", "pic10a"},  {"B", "a"},  // bytes: capitals first
        {"img10a", "img10b"},      {"99", "100"},          {"a1b2", "a1b10"},    {"", "a"},
    };
    for (const auto& c : ordered) {
        EXPECT_TRUE(NaturalLess(c.a, c.b)) << c.a << " < " << c.b;
        // Checking the reverse too catches a comparison that says yes both ways. Together with the
        // equal pair below, this is what std::sort demands of a comparison; breaking it is
        // undefined behaviour there.
        EXPECT_FALSE(NaturalLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(NaturalLess("same10", "same10"));
}

// The result lists candidates in the order to try them. Next and Previous start with the nearest
// neighbour, while First and Last start at the far end and stop before the current picture, so
// Last from a2 gives b, then a10. The missing a5 stands between a2 and a10 by number, though byte
// order would put it after a10.
TEST(SiblingPictures, CandidatesGoFromThePictureShownTheWayAsked) {
    const std::vector<std::string> list = {"/d/a1.png", "/d/a2.gif", "/d/a10.jpg", "/d/b.png"};
    const struct {
        const char* current;
        TSiblingOrder order;
        std::vector<std::string> expected;
    } cases[] = {
        {"/d/a2.gif", TSiblingOrder::Next, {"/d/a10.jpg", "/d/b.png"}},
        {"/d/a2.gif", TSiblingOrder::Previous, {"/d/a1.png"}},
        {"/d/a2.gif", TSiblingOrder::First, {"/d/a1.png"}},
        {"/d/a2.gif", TSiblingOrder::Last, {"/d/b.png", "/d/a10.jpg"}},
        {"/d/b.png", TSiblingOrder::Next, {}},
        {"/d/a1.png", TSiblingOrder::Previous, {}},
        {"/d/a1.png", TSiblingOrder::First, {}},  // already the first
        {"/d/b.png", TSiblingOrder::Last, {}},
        // A picture not in the list (its file gone): from where its name would stand.
        {"/d/a5.png", TSiblingOrder::Next, {"/d/a10.jpg", "/d/b.png"}},
        {"/d/a5.png", TSiblingOrder::Previous, {"/d/a2.gif", "/d/a1.png"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiblingCandidates(list, c.current, c.order), c.expected) << c.current << " " << int(c.order);
}

TEST(SiblingPictures, TheFolderListsOnlyFilesARegisteredReaderTakes) {
    // The factories return null and the files hold just an "x", so the listing has to go by
    // extension, without opening a reader or looking at the content.
    TPicture::RegisterFileFormat("png", "PNG", [] { return std::unique_ptr<TGraphic>(); });
    TPicture::RegisterFileFormat("jpg", "JPEG", [] { return std::unique_ptr<TGraphic>(); });
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("gw-siblings-" + std::to_string(getpid()));
    fs::create_directories(dir / "sub.png");  // a folder named like a picture
    for (const char* name : {"p10.png", "p2.JPG", "p1.png", "notes.txt", "noext"})
        std::ofstream(dir / name) << "x";
    const std::string d = dir.string() + "/";
    // The picture asked about is part of its own list. p2.JPG matches the registered "jpg" in
    // spite of its capitals and keeps its spelling, and p2 comes before p10 by number. The folder
    // sub.png is left out.
    EXPECT_EQ(PicturesBeside(d + "p2.JPG"), (std::vector<std::string>{d + "p1.png", d + "p2.JPG", d + "p10.png"}));
    EXPECT_TRUE(PicturesBeside(d + "missing/p1.png").empty());
    fs::remove_all(dir);
    // The registrations outlive this test, so they are taken back for the tests that follow in the
    // same process. The checks above are EXPECTs, which let the function run on to this cleanup
    // when one fails.
    TPicture::UnregisterFileFormat("png");
    TPicture::UnregisterFileFormat("jpg");
}
