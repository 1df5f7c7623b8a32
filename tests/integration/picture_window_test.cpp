// Creating the picture window: loading, fitting, centring, and every bad input.
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "store/unSetting.h"

namespace {

// Each test opens a window on files it writes itself and then checks window, boxes and log
// together. Tests that open several pictures in turn free the globals between them, so no round
// builds on the one before.
class PictureWindow : public AppDirFixture {
protected:
    void TearDown() override {
        FreePictureGlobals();
        AppDirFixture::TearDown();
    }
};

TEST_F(PictureWindow, OpensEachFormatByItsLastExtensionAtNaturalSizeCentred) {
    // The expected corner is 960 less half the width and 540 less half the height, with halves
    // cut: 801 × 601 gives 960 - 400 = 560 and 540 - 300 = 240. The 2400 × 1500 picture is not
    // shrunk and so starts at negative places.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int w, h, left, top;
    } cases[] = {{"photo.jpg", PatternJpeg(801, 601), 801, 601, 560, 240},
                 {"Photo.JPG", PatternJpeg(40, 301), 40, 301, 940, 390},
                 {"picture.bmp", PatternBmp(2400, 1500), 2400, 1500, -240, -210},
                 {"a.b.png", ReadFile(GW_TESTDATA "/pngsuite/png/basn2c08.png"), 32, 32, 944, 524},
                 {"anim.GIF", ReadFile(GW_TESTDATA "/gif-animation-suite/gifs/animated_loop.gif"), 0, 0, 0, 0},
                 {"saved.webp", ReadFile(GW_FIXTURES "/formats/still_alpha.webp"), 40, 24, 940, 528},
                 {"IMG_0001.HEIC", ReadFile(GW_FIXTURES "/formats/still.heic"), 40, 24, 940, 528},
                 {"scan.tiff", ReadFile(GW_FIXTURES "/formats/still_lzw.tif"), 40, 24, 940, 528},
                 {"turned.avif", ReadFile(GW_FIXTURES "/formats/turned.avif"), 24, 40, 948, 520},
                 {"photo.jxl", ReadFile(GW_FIXTURES "/formats/still_lossy.jxl"), 40, 24, 940, 528},
                 {"loop.webp", ReadFile(GW_FIXTURES "/formats/animated.webp"), 16, 12, 952, 534},
                 // Saved from the web: WebP bytes under a JPEG name.
                 {"from_the_web.jpg", ReadFile(GW_FIXTURES "/formats/still_lossy.webp"), 40, 24, 940, 528}};
    // Not const, because a row with width 0 gets its numbers filled in during the loop.
    for (auto& c : cases) {
        WriteFile(c.name, c.bytes);
        auto form = OpenPicture(Path(c.name));
        if (c.w == 0) {  // size from the file itself
            ASSERT_GT(form->imgMainPict->Picture().Width(), 0) << c.name;
            // For this row the decoded size is taken as given, so only the window's fit and
            // centring are tested, not the size itself.
            c.w = form->imgMainPict->Picture().Width(), c.h = form->imgMainPict->Picture().Height();
            c.left = 960 - c.w / 2, c.top = 540 - c.h / 2;
        }
        EXPECT_TRUE(form->FormReady) << c.name;
        EXPECT_EQ(form->WindowWidth(), c.w) << c.name;
        EXPECT_EQ(form->WindowHeight(), c.h) << c.name;
        EXPECT_EQ(form->WindowLeft(), c.left) << c.name;
        EXPECT_EQ(form->WindowTop(), c.top) << c.name;
        EXPECT_EQ(form->imgMainPict->Width(), c.w);
        EXPECT_EQ(form->imgMainPict->Left(), 0);
        EXPECT_EQ(form->windowTitle().toStdString(), c.name);
        // The labels are placed 33 pixels in from the right and bottom edges, even where the
        // picture is smaller than that: for 16 × 12 the lower one sits at -17, -21.
        EXPECT_EQ(form->lblSizeRB->pos(), QPoint(c.w - 33, c.h - 33));
        EXPECT_EQ(form->lblSizeRT->pos(), QPoint(c.w - 33, 0));
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
        FreePictureGlobals();
    }
    EXPECT_TRUE(LogLines().empty());
}

// Each bad input ends in the two log lines and an empty 0 × 0 window at the centre.
TEST_F(PictureWindow, BadInputLogsBothLinesAndOpensEmptyAtCentre) {
    const auto jpeg = PatternJpeg(64, 64);
    const auto bmp = PatternBmp(64, 64);
    std::filesystem::create_directory(dir / "folder.jpg");
    WriteFile("empty.jpg", {});
    WriteFile("truncated.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 300));
    auto corrupt = jpeg;
    // The first 20 bytes stay, so the file still begins as a JPEG and the error comes from reading
    // further on. The product is cut to one byte: 20 × 37 = 740 becomes 228.
    for (size_t i = 20; i < 200; ++i) corrupt[i] = std::uint8_t(i * 37);
    WriteFile("corrupt.jpg", corrupt);
    WriteFile("truncated.bmp", std::vector<std::uint8_t>(bmp.begin(), bmp.begin() + 500));
    auto hugeBmp = bmp;
    // Width and height start at bytes 18 and 22, low byte first, so 0x60 0xEA reads as 0xEA60 =
    // 60000. The upper bytes are already 0 from the size of 64. The file stays small, so the size
    // must be refused from the header.
    hugeBmp[18] = 0x60, hugeBmp[19] = 0xEA, hugeBmp[22] = 0x60, hugeBmp[23] = 0xEA;  // 60000 × 60000
    WriteFile("huge.bmp", hugeBmp);
    WriteFile("notes.txt", {'h', 'i'});
    WriteFile("truncated.webp", ReadFile(GW_FIXTURES "/formats/truncated_still_alpha.webp"));
    WriteFile("truncated.tif", ReadFile(GW_FIXTURES "/formats/truncated_still_alpha.tif"));
    // Sound JPEG data without an extension. It is refused all the same: the contents can correct a
    // wrong picture extension, as with WebP under .jpg, but do not replace a missing one.
    WriteFile("noextension", jpeg);
    struct Case {
        std::string file;
        std::string firstLineStart;  // after " :: エラーが発生しました :: MESSAGE_ID=7158 :: "
    } cases[] = {{"missing.jpg", "Cannot open file"},
                 {"folder.jpg", "Cannot open file"},
                 {"empty.jpg", "JPEG error"},
                 {"truncated.jpg", "JPEG error"},
                 {"corrupt.jpg", "JPEG error"},
                 {"truncated.bmp", "Bitmap image is not valid"},
                 {"huge.bmp", "Bitmap image is too large"},
                 {"truncated.webp", "WebP error"},
                 {"truncated.tif", "TIFF error"},
                 {"notes.txt", "拡張子 .txt の画像形式は処理できません"},
                 {"noextension", "拡張子 . の画像形式は処理できません"}};
    for (const auto& c : cases) {
        // Log and boxes are emptied for each file, so the counts of two below belong to this file
        // alone.
        std::filesystem::remove(dir / "log" / "Glasswing.log");
        dialogs.shown.clear();
        auto form = OpenPicture(Path(c.file));
        const auto lines = LogLines();
        ASSERT_EQ(lines.size(), 2u) << c.file;
        const std::string prefix = " :: エラーが発生しました :: MESSAGE_ID=7158 :: ";
        // Only the beginning is compared, as what follows it can hold details from the system or
        // the decoding library.
        EXPECT_EQ(lines[0].substr(0, prefix.size() + c.firstLineStart.size()), prefix + c.firstLineStart) << c.file;
        EXPECT_EQ(lines[1], " :: エラーが発生しました :: MESSAGE_ID=4572 :: File Path=" + Path(c.file));
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.file;
        EXPECT_EQ(dialogs.shown[1], "error:エラーが発生しました :: MESSAGE_ID=4572 :: File Path=" + Path(c.file));
        EXPECT_TRUE(form->FormReady);
        EXPECT_EQ(form->WindowWidth(), 0);
        EXPECT_EQ(form->WindowHeight(), 0);
        // Half of a 0 × 0 window is nothing, so its corner is the centre point itself.
        EXPECT_EQ(form->WindowLeft(), 960);
        EXPECT_EQ(form->WindowTop(), 540);
        FreePictureGlobals();
    }
}

TEST_F(PictureWindow, UnreadableFileIsReportedLikeAMissingOne) {
    // File permissions do not stop root, so the picture would open and the test would fail for no
    // fault of the program.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    WriteFile("locked.jpg", PatternJpeg(8, 8));
    std::filesystem::permissions(dir / "locked.jpg", std::filesystem::perms::none);
    auto form = OpenPicture(Path("locked.jpg"));
    ASSERT_EQ(LogLines().size(), 2u);
    EXPECT_NE(LogLines()[0].find("MESSAGE_ID=7158"), std::string::npos);
}

TEST_F(PictureWindow, MissingLogDirectoryShowsTheLogFailureAndStillOpens) {
    std::filesystem::remove_all(dir / "log");
    auto form = OpenPicture(Path("missing.jpg"));
    ASSERT_FALSE(dialogs.shown.empty());
    // Compared up to the colon only, because the system's own reason follows. The box for the log
    // failure comes first, before any box about the picture.
    EXPECT_EQ(dialogs.shown[0].rfind("error:Log_ID=[4879]: Logファイルアクセスに失敗しました。Log_File_Path = [" +
                                         Path("log/Glasswing.log") + "] : ",
                                     0),
              0u)
        << dialogs.shown[0];
    EXPECT_TRUE(form->FormReady);
    EXPECT_EQ(form->WindowLeft(), 960);
}

// The settings are read while the window is made: a failed read (9201) that cannot be
// logged shows the log's failure and the window is still made, fitted and centred.
TEST_F(PictureWindow, SettingsFailureWithoutALogStillOpensThePicture) {
    WriteFile("p.bmp", PatternBmp(801, 601));
    std::filesystem::remove(dir / "conf" / "Glasswing.xml");
    std::filesystem::remove_all(dir / "log");
    std::unique_ptr<TfrmPictBody> form;
    // An exception must not leave the making of the window even when its cause cannot be logged.
    // The form is declared outside so that it lives on past the macro's own block.
    ASSERT_NO_THROW(form = OpenPicture(Path("p.bmp")));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("error:Log_ID=[4879]: ", 0), 0u) << dialogs.shown[0];
    EXPECT_TRUE(form->FormReady);
    // The settings object exists after the failed read and holds AutoSize off, so code that uses
    // it later needs no special case.
    ASSERT_NE(PctSetting, nullptr);
    EXPECT_FALSE(PctSetting->AutoSize);
    EXPECT_EQ(form->WindowWidth(), 801);
    EXPECT_EQ(form->WindowLeft(), 560);
}

// A picture that fails to draw fails on every paint; the user is told once, after the paint.
TEST_F(PictureWindow, APictureThatCannotDrawIsShownOnceInTheErrorBox) {
    class Broken : public TBitmap {
    public:
        void Draw(TCanvas*, const TRect&) override { throw Exception("cannot draw"); }
        // Not empty and with a real size, so that there is something to paint and Draw is reached.
        bool GetEmpty() const override { return false; }
        int GetWidth() const override { return 16; }
        int GetHeight() const override { return 16; }
    };
    WriteFile("p.bmp", PatternBmp(16, 16));
    auto form = OpenPicture(Path("p.bmp"));
    // Put in after opening, because no file could produce such a picture. The image owns it from
    // here on.
    form->imgMainPict->Picture().SetGraphic(std::make_unique<Broken>());
    // grab paints at once, which calls Draw and makes it throw. The box has to wait for the event
    // loop, since a box opened during a paint would cause further paints.
    form->imgMainPict->grab();
    EXPECT_TRUE(dialogs.shown.empty()) << "not from inside the paint";
    form->imgMainPict->grab();
    QCoreApplication::processEvents();
    // Two paints failed before the events ran, yet there is one box.
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"error:cannot draw"});
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(PictureWindow, SettingsDecideWhetherLayoutFollowsAfterCreation) {
    WriteFile("p.bmp", PatternBmp(801, 601));
    struct Case {
        const char* settings;  // nullptr: no settings file
        bool autoSize;
        bool logs9201;
    } cases[] = {{"true", true, false}, {"false", false, false}, {nullptr, false, true}, {"<broken", false, true}};
    // Covers a setting that is on, one that is off, no file, and a file that breaks off in the
    // middle. The last two are logged and act like off.
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "log" / "Glasswing.log");
        std::filesystem::remove(dir / "conf" / "Glasswing.xml");
        // The pointer is tested first, because a std::string cannot be made from nullptr.
        if (c.settings && std::string(c.settings) == "<broken")
            std::ofstream(dir / "conf" / "Glasswing.xml") << "<GLASSWING><PICTURE_BODY>";
        else if (c.settings)
            WriteSettings(c.settings);
        auto form = OpenPicture(Path("p.bmp"));
        EXPECT_EQ(PctSetting->AutoSize, c.autoSize);
        const auto lines = LogLines();
        // The check for an empty log comes first, so lines[0] is read only when there is one.
        EXPECT_EQ(!lines.empty() && lines[0].find("MESSAGE_ID=9201") != std::string::npos, c.logs9201);
        // Creation always fits and centres.
        EXPECT_EQ(form->WindowWidth(), 801);
        EXPECT_EQ(form->WindowLeft(), 560);
        // Afterwards the layout follows only with AutoSize on.
        form->SetPictureLeft(-10);
        form->SetPictureTop(7);
        form->ScaleWindow(0.75f);
        // With AutoSize the results are cut towards zero: 801 × 0.75 = 600.75 gives 600, 601 gives
        // 450, -10 gives -7 and 7 gives 5. Without it the numbers stay as they were.
        EXPECT_EQ(form->WindowWidth(), c.autoSize ? 600 : 801);
        EXPECT_EQ(form->WindowHeight(), c.autoSize ? 450 : 601);
        EXPECT_EQ(form->PictureLeft(), c.autoSize ? -7 : -10);
        EXPECT_EQ(form->PictureTop(), c.autoSize ? 5 : 7);
        FreePictureGlobals();
    }
}

TEST_F(PictureWindow, StretchPictureAlwaysDrawsFromTheSource) {
    WriteFile("p.bmp", PatternBmp(100, 100));
    auto form = OpenPicture(Path("p.bmp"));
    struct Step {
        float factor;
        int w;
    } steps[] = {{0.75f, 75}, {1.25f, 93}, {0.0f, 0}, {1.25f, 0}};
    for (const auto& s : steps) {
        GraphUtil->StretchPicture(form->imgMainPict, s.factor);
        EXPECT_EQ(form->imgMainPict->Width(), s.w);
        EXPECT_EQ(form->imgMainPict->Height(), s.w);
    }
    WriteFile("q.bmp", PatternBmp(33, 7));
    auto small = OpenPicture(Path("q.bmp"));
    GraphUtil->StretchPicture(small->imgMainPict, 1.25f);
    // 33 × 1.25 = 41.25 and 7 × 1.25 = 8.75 are both cut, not rounded, so the height is 8 and not
    // 9.
    EXPECT_EQ(small->imgMainPict->Width(), 41);
    EXPECT_EQ(small->imgMainPict->Height(), 8);
}

// Only the left button's double click enlarges the picture.
TEST_F(PictureWindow, OnlyALeftDoubleClickEnlarges) {
    WriteFile("p.bmp", PatternBmp(100, 100));
    const struct {
        Qt::MouseButton button;
        int width;
    } rows[] = {{Qt::MiddleButton, 100}, {Qt::LeftButton, 125}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.button));
        auto form = OpenPicture(Path("p.bmp"));
        form->show();
        QTest::mouseDClick(form->imgMainPict, r.button, {}, QPoint(50, 50));
        // One step of enlarging takes 100 to 125, and the window grows with the picture. The
        // middle button must leave both at 100.
        EXPECT_EQ(form->PictureWidth(), r.width);
        EXPECT_EQ(form->WindowWidth(), r.width);
        FreePictureGlobals();
    }
}

}  // namespace
