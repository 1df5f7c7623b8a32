// Faults of the picture window and its settings, each shown by the smallest case that has it.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <filesystem>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "store/unMdbCreate.h"
#include "store/unSetting.h"

namespace {

// Adds to the application fixture what these cases share: opening a picture by its name in the
// test directory, freeing the picture globals, and searching the log by message number.
class PictureFaults : public AppDirFixture {
protected:
    std::unique_ptr<TfrmPictBody> Open(const std::string& name) { return OpenPicture(Path(name)); }
    // The picture globals are freed before the base fixture takes down what it set up, so they do
    // not outlive it into the next test.
    void TearDown() override {
        FreePictureGlobals();
        AppDirFixture::TearDown();
    }
    // The space after the number makes the match exact: looking for 479 does not find a line with
    // "MESSAGE_ID=4798 ".
    bool LogHas(int id) const {
        for (const auto& line : LogLines())
            if (line.find("MESSAGE_ID=" + std::to_string(id) + " ") != std::string::npos) return true;
        return false;
    }
};

// A picture that loads but cannot be copied, so the graphics utility's construction fails
// (4968) and creation stops after the picture has been sized.
class UncopyablePicture : public TGraphic {
public:
    void Draw(TCanvas* canvas, const TRect& rect) override {
        canvas->BrushColor = 0x808080;
        canvas->FillRect(rect);
    }
    bool GetEmpty() const override { return false; }
    // Both sizes are odd, so halving and scaling leave fractions and the expected values show how
    // these are dropped: 121 / 2 gives 60, 91 / 2 gives 45.
    int GetWidth() const override { return 121; }
    int GetHeight() const override { return 91; }
    // Reads nothing, so the single byte written as the picture file is enough for a successful
    // load.
    void LoadFromStream(TStream&) override {}
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<UncopyablePicture>(); }
};

TEST_F(PictureFaults, AfterAnInterruptedCreationTheWindowIsWhatItRecordsAndCommandsActOnIt) {
    // The registration is static and outlasts the window, so it is taken back as soon as the
    // picture is open; other tests then do not meet this format.
    TPicture::RegisterFileFormat("uncopyable", "test", [] { return std::make_unique<UncopyablePicture>(); });
    WriteFile("p.uncopyable", {'x'});
    auto form = Open("p.uncopyable");
    TPicture::UnregisterFileFormat("uncopyable");
    ASSERT_FALSE(form->FormReady);
    ASSERT_TRUE(LogHas(4798));
    // The natural size, centred (each half truncated), and the toolkit shows exactly that.
    EXPECT_EQ(QRect(form->WindowLeft(), form->WindowTop(), form->WindowWidth(), form->WindowHeight()),
              QRect(960 - 60, 540 - 45, 121, 91));
    EXPECT_EQ(form->geometry(), QRect(900, 495, 121, 91));
    // The corner label sits 33 pixels in from the right and bottom edges, here at (88, 58), which
    // shows that the layout ran for the recorded size.
    EXPECT_EQ(form->lblSizeRB->pos(), QPoint(121 - 33, 91 - 33));

    // One wheel step moves the window itself up by 20 pixels, from 495 to 475; the size stays.
    form->FormMouseWheelDown();
    EXPECT_EQ(form->geometry(), QRect(900, 475, 121, 91));
    // The fractions are cut, not rounded: 121 × 1.25 = 151.25 gives 151, and 91 × 1.25 = 113.75
    // gives 113. Left and top stay where the wheel put them.
    form->ScaleWindow(1.25f);  // still creating: the layout always follows
    EXPECT_EQ(form->geometry(), QRect(900, 475, 151, 113));
    EXPECT_EQ(form->WindowWidth(), 151);
}

// A transparent PNG: a 40 × 40 picture, transparent but for an opaque red 20 × 20 centre.
std::vector<std::uint8_t> TransparentPng() {
    QImage image(40, 40, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the transparent ground has to be filled in before the
    // red centre is painted.
    image.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is saved.
    QPainter(&image).fillRect(10, 10, 20, 20, QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

TEST_F(PictureFaults, TransparentPartsShowBlackAtEverySize) {
    WriteFile("t.png", TransparentPng());
    auto form = Open("t.png");
    ASSERT_EQ(form->PictureWidth(), 40);
    // One window goes through the steps in turn, each starting from the size before it, so their
    // order matters. The sizes fit factors of 1.25 and 0.75 with the fraction cut: 40, 50, 62
    // (from 62.5), 46 (from 46.5).
    struct Step {
        const char* command;
        int size;
    } steps[] = {{"loaded", 40}, {"expand", 50}, {"expand", 62}, {"reduce", 46}, {"original", 40}};
    for (const auto& s : steps) {
        const std::string command = s.command;
        if (command == "expand") form->FvExpand();
        if (command == "reduce") form->FvReduce();
        if (command == "original") form->btnOrgSizeClick();
        ASSERT_EQ(form->PictureWidth(), s.size) << command;
        const auto shown = form->CaptureDisplay();
        // The mask keeps the three colour bytes. The red centre covers the middle half of each
        // side, so at size 40 the points (1, 1) and (38, 38) are in the transparent border and
        // (20, 20) is in the red.
        const auto at = [&](int x, int y) { return gdi::GetPixel(shown->Canvas()->Handle(), x, y) & 0xFFFFFF; };
        EXPECT_EQ(at(1, 1), 0x000000u) << command << " " << s.size;
        EXPECT_EQ(at(s.size - 2, s.size - 2), 0x000000u) << command << " " << s.size;
        EXPECT_EQ(at(s.size / 2, s.size / 2), 0x0000FFu) << command << " " << s.size;  // COLORREF red
    }
}

// Dragging with no window manager: the window follows the mouse from the press, however far
// the mouse went before the first motion arrived.
TEST_F(PictureFaults, DragIsAnchoredAtThePressWhateverTheFirstStep) {
    WriteFile("p.bmp", PatternBmp(200, 150));
    for (const int firstStep : {1, 30}) {
        auto form = Open("p.bmp");
        const QRect start(form->WindowLeft(), form->WindowTop(), 200, 150);
        const QPoint local(40, 40);
        const QPoint press = start.topLeft() + local;
        // The local position stays at (40, 40) in every event while the global one changes, so the
        // expected movement can come only from the global positions.
        auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
            QApplication::sendEvent(form->imgMainPict, &e);
        };
        // Delivered inside the move's own loop, which the first motion starts.
        QMetaObject::invokeMethod(
            form.get(),
            [&] {
                // Queued before the press but run after the first motion: sendEvent delivers
                // directly, while a queued call waits for an event loop. The release must be in
                // the same call, as nothing else here would end the move.
                send(QEvent::MouseMove, press + QPoint(150, 90), Qt::NoButton, Qt::LeftButton);
                send(QEvent::MouseButtonRelease, press + QPoint(150, 90), Qt::LeftButton, Qt::NoButton);
            },
            Qt::QueuedConnection);
        send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(form->WindowLeft(), start.left()) << "a press alone moves nothing";
        // Both first steps must end at the same (150, 90). Anchored at the first motion instead,
        // the window would end at (149, 89) for step 1 and (120, 60) for step 30.
        send(QEvent::MouseMove, press + QPoint(firstStep, firstStep), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(QRect(form->WindowLeft(), form->WindowTop(), form->WindowWidth(), form->WindowHeight()),
                  start.translated(150, 90))
            << "first step " << firstStep;
        // The comma runs left to right: delete, then null. The next round's window thus starts
        // without the objects of this one, and the teardown meets no dangling pointer.
        delete GraphUtil, GraphUtil = nullptr;
        delete PctSetting, PctSetting = nullptr;
    }
}

// The database password is a setting with a default, as the auto-size choice is.
TEST_F(PictureFaults, WithoutThePasswordSettingTheDatabaseOpensWithTheDefault) {
    CreateDatabase(Path("db/Glasswing.wlv"), "MoraLine",
                   {GW_SOURCE_DIR "/dist/db/schema.sql", GW_SOURCE_DIR "/dist/db/seed.sql"});
    WriteFile("p.bmp", PatternBmp(64, 48));
    struct Case {
        const char* what;
        bool settingsFile;  // the fixture's file has no password element
        // Null leaves the variable unset, so that the default has to serve; "wrong" must win over
        // it and keep the database closed.
        const char* environment;
        bool opens;
    } cases[] = {{"no password element", true, nullptr, true},
                 {"no settings file", false, nullptr, true},
                 {"the environment still decides", true, "wrong", false}};
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "log" / "Glasswing.log");
        // Removed before the window opens, so that no settings are there to be read; the settings
        // are written again at the end of each round.
        if (!c.settingsFile) std::filesystem::remove(dir / "conf" / "Glasswing.xml");
        if (c.environment) setenv("GLASSWING_DB_PASSWORD", c.environment, 1);
        auto form = Open("p.bmp");
        // Cleared after opening, so the last text below can come only from recording.
        dialogs.shown.clear();
        EXPECT_EQ(form->RecordDisplay(), c.opens) << c.what;
        EXPECT_EQ(!dialogs.shown.empty() && dialogs.shown.back() == "message:この画像の表示方法を保存しました。", c.opens)
            << c.what << ": " << (dialogs.shown.empty() ? "" : dialogs.shown.back());
        // Recall comes after recording because it needs the stored row; in the reverse order the
        // first case would have none to find.
        EXPECT_EQ(form->ApplyStoredDisplay(), c.opens) << c.what;
        // The environment belongs to the whole process, so a value left behind would decide the
        // password in later rounds and tests.
        unsetenv("GLASSWING_DB_PASSWORD");
        WriteSettings("true");
        delete GraphUtil, GraphUtil = nullptr;
        delete PctSetting, PctSetting = nullptr;
    }
}

}  // namespace
