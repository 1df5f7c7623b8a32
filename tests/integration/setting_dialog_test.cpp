// The settings dialog: its initial choice, saving with its confirmation, "適用", and the
// failures that leave the file as it was and the dialog open.
#include <QFontMetrics>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Fixture.h"
#include "app/unException.h"
#include "app/unSysParam.h"
#include "menu/unSettingDialog.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "store/unSetting.h"

namespace fs = std::filesystem;

namespace {

// Everything a save must keep: declaration, comments, attributes, other elements.
std::string RichSettings(const std::string& autoSize) {
    // Only the text of FORM_AUTO_SIZE varies, and it goes in unescaped. Two results can therefore
    // be compared as whole files, where a lost comment, attribute or `&amp;` shows as a
    // difference.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- 枠なしピクチャの設定 -->\n"
           "<GLASSWING build=\"7\">\n"
           "  <PICTURE_BODY mode=\"x\">\n"
           "    <!-- true / false -->\n"
           "    <FORM_AUTO_SIZE note=\"keep\">" + autoSize + "</FORM_AUTO_SIZE>\n"
           "    <OTHER>a &amp; b</OTHER>\n"
           "  </PICTURE_BODY>\n"
           "  <DATABASE><PASSWORD>MoraLine</PASSWORD></DATABASE>\n"
           "</GLASSWING>\n";
}

// Gives each test a settings file with auto-size off, and helpers to replace that file, load it
// into the global PctSetting and open the dialog on it. The usual order is Write, LoadSetting,
// Open.
class SettingDialog : public AppDirFixture {
protected:
    // The base fixture comes first, because the file is written into the directory it prepares.
    void SetUp() override {
        AppDirFixture::SetUp();
        Write(RichSettings("false"));
    }
    void TearDown() override {
        delete PctSetting;
        PctSetting = nullptr;
        AppDirFixture::TearDown();
    }
    std::string File() const { return Path("conf/Glasswing.xml"); }
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the next call reads it. Binary mode keeps the bytes as given.
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary | std::ios::trunc) << text; }
    // An absent file gives nullopt and an empty one gives an empty string, so the tests can tell
    // "not created" from "emptied".
    std::optional<std::string> Read() const {
        if (!fs::exists(File())) return std::nullopt;
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the global object, so a dialog opened earlier would still have been given the old
    // pointer. Call it before Open; deleting null on the first call does nothing.
    void LoadSetting() {
        delete PctSetting;
        PctSetting = new TPctSetting(SysParam->AppDir);
    }
    // The dialog as its opener shows it; the tests drive it by clicking.
    std::unique_ptr<TfrmSetting> Open() {
        // The dialog gets whatever PctSetting is at this moment, null included; one test relies on
        // that.
        auto form = std::make_unique<TfrmSetting>(PctSetting);
        form->show();
        return form;
    }
    static void Choose(TfrmSetting& form, bool autoSize) {
        QTest::mouseClick(autoSize ? form.rbtAutoSize : form.rbtNonAuto, Qt::LeftButton);
    }
    // The beginning of a log line as LogLines returns it, up to the message's own text.
    static std::string Logged(int id) { return " :: エラーが発生しました :: MESSAGE_ID=" + std::to_string(id) + " :: "; }
};

}  // namespace

TEST_F(SettingDialog, HasTheDesignedControls) {
    LoadSetting();
    const auto form = Open();
    EXPECT_EQ(form->objectName(), "frmSetting");
    EXPECT_EQ(form->windowTitle(), "各種設定");
    EXPECT_EQ(form->size(), QSize(266, 401));  // the picture window's group below the designed ones
    EXPECT_EQ(form->grpWindowAutoSize->geometry(), QRect(24, 16, 217, 81));
    EXPECT_EQ(form->grpWindowAutoSize->title(), "ウィンドウサイズ自動調整");
    EXPECT_EQ(form->rbtAutoSize->text(), "画像サイズに自動的に合わせる");
    EXPECT_EQ(form->rbtNonAuto->text(), "自動調整しない");
    // Designed places; wider only where the text would otherwise be cut.
    for (const auto& [radio, place] : {std::pair{form->rbtAutoSize, QRect(16, 24, 185, 17)},
                                       std::pair{form->rbtNonAuto, QRect(16, 48, 97, 25)}}) {
        EXPECT_EQ(radio->pos(), place.topLeft());
        EXPECT_EQ(radio->height(), place.height());
        // The designed width is a minimum: for the 97 pixels of rbtNonAuto, a size hint of 90
        // leaves 97 and a hint of 130 gives 130.
        EXPECT_EQ(radio->width(), std::max(place.width(), radio->sizeHint().width()));
    }
    // Texts in pixels, as the places they were laid out for: the group's title fits at any DPI.
    EXPECT_GT(form->font().pixelSize(), 0);
    // The title may take 217 - 16 = 201 pixels, which leaves room for the frame beside it.
    EXPECT_LE(QFontMetrics(form->grpWindowAutoSize->font()).horizontalAdvance(form->grpWindowAutoSize->title()),
              form->grpWindowAutoSize->width() - 16);
    EXPECT_EQ(form->btnApprove->geometry(), QRect(120, 120, 121, 41));
    EXPECT_EQ(form->btnSave->geometry(), QRect(120, 176, 121, 41));
    // The dialog has been shown, so this is false because the button itself is hidden, not because
    // its window is.
    EXPECT_FALSE(form->btnClose->isVisible());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

TEST_F(SettingDialog, OpensWithTheChoiceInForce) {
    // "TRUE" counts as true, so case does not matter, and without a file the choice is off.
    const struct {
        const char* what;
        std::optional<std::string> file;  // none: no settings file
        bool autoSize;
    } cases[] = {
        {"true", RichSettings("true"), true},
        {"false", RichSettings("false"), false},
        {"TRUE", RichSettings("TRUE"), true},
        {"no settings file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        if (c.file) Write(*c.file);
        else fs::remove(File());
        // The file must be in its final state before this, and the dialog opened after it, since
        // the choice travels from file to PctSetting to radio button.
        LoadSetting();
        const auto form = Open();
        EXPECT_EQ(form->rbtAutoSize->isChecked(), c.autoSize) << c.what;
        EXPECT_EQ(form->rbtNonAuto->isChecked(), !c.autoSize) << c.what;
    }
    // The dialogs of the loop are gone by now, so none is left holding the deleted object.
    delete PctSetting;
    PctSetting = nullptr;
    EXPECT_TRUE(Open()->rbtNonAuto->isChecked()) << "no settings object at all";
}

TEST_F(SettingDialog, SavingWritesTheChoiceKeepsTheRestAndTakesEffect) {
    for (const bool choice : {true, false}) {
        // The file starts with the opposite value, so a save that wrote nothing would be noticed
        // in both rounds.
        Write(RichSettings(choice ? "false" : "true"));
        LoadSetting();
        dialogs.shown.clear();
        {
            // The inner block destroys this dialog before another is opened below, so the reopened
            // one cannot take its choice from it.
            const auto form = Open();
            Choose(*form, choice);
            QTest::mouseClick(form->btnSave, Qt::LeftButton);
            EXPECT_TRUE(form->isVisible()) << "saving does not close the dialog";
        }
        EXPECT_EQ(Read(), RichSettings(choice ? "true" : "false")) << choice;
        EXPECT_EQ(PctSetting->AutoSize, choice) << "the running process follows";
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"confirm-ok:設定内容を保存します", "message:設定を保存しました。"}));
        EXPECT_EQ(Open()->rbtAutoSize->isChecked(), choice) << "reopening shows the saved choice";
        // A fresh process reads the saved choice too.
        EXPECT_EQ(TPctSetting(SysParam->AppDir).AutoSize, choice);
    }
    EXPECT_TRUE(LogLines().empty());
    struct stat st{};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    int entries = 0;
    // Only Glasswing.xml may be in the directory; a second file written beside it during the save
    // would make the count 2.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "conf")) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file left behind";
}

TEST_F(SettingDialog, CancellingTheConfirmationChangesNothing) {
    LoadSetting();
    const std::string before = *Read();
    // The fixture's dialogs answer the confirmation with no, and the save must stop there: the
    // question is the only text shown.
    dialogs.confirmAnswer = false;
    const auto form = Open();
    Choose(*form, true);
    QTest::mouseClick(form->btnSave, Qt::LeftButton);
    EXPECT_EQ(Read(), before);
    EXPECT_FALSE(PctSetting->AutoSize);
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"confirm-ok:設定内容を保存します"}));
    EXPECT_TRUE(form->isVisible());
}

TEST_F(SettingDialog, ApplyingChangesThisProcessOnlyAndTheWindowFollows) {
    WriteFile("pattern.bmp", PatternBmp(100, 80));
    // Set before FormCreate, which opens the picture named here.
    SysParam->PicturePath = Path("pattern.bmp");
    TfrmPictBody picture;
    // LoadSetting is not called in this test: FormCreate creates PctSetting, and the dialog opened
    // below works on that same object, which is how applying reaches the picture window.
    picture.FormCreate();  // reads the settings: false
    ASSERT_NE(PctSetting, nullptr);
    ASSERT_FALSE(PctSetting->AutoSize);
    const std::string before = *Read();

    const auto form = Open();
    Choose(*form, true);
    QTest::mouseClick(form->btnApprove, Qt::LeftButton);
    EXPECT_TRUE(PctSetting->AutoSize);
    EXPECT_EQ(Read(), before) << "not saved";
    EXPECT_TRUE(dialogs.shown.empty());
    picture.FvExpand();
    EXPECT_GT(picture.WindowWidth(), 100) << "the window now follows the picture";

    Choose(*form, false);
    QTest::mouseClick(form->btnApprove, Qt::LeftButton);
    EXPECT_FALSE(PctSetting->AutoSize);
    // Measured after the first enlargement, since the window has already grown past 100; with the
    // choice off, enlarging the picture must leave this width alone.
    const int width = picture.WindowWidth();
    picture.FvExpand();
    EXPECT_EQ(picture.WindowWidth(), width);
    // This fixture's teardown frees PctSetting but not GraphUtil, so the latter is freed here.
    delete GraphUtil;
    GraphUtil = nullptr;
}

TEST_F(SettingDialog, FailuresAreLoggedUnder7932AndLeaveTheFileAsItWas) {
    const std::string path = File();
    const std::string loadFailure = Exp::Format(5809, "設定ファイル読み込み失敗 Path=[" + path + "]");
    // inText must turn up both in the log and in the error box. The unreadable bytes are given
    // with their length, 4, because the zero byte among them would otherwise end the string.
    const struct {
        const char* what;
        std::optional<std::string> file;  // none: no file
        bool writeProtected;
        std::string inText;
    } cases[] = {
        {"missing file", std::nullopt, false, loadFailure},
        {"malformed file", "<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>false", false, loadFailure},
        {"unreadable bytes", std::string("\xFF\xFE\x00<", 4), false, loadFailure},
        {"missing element", "<GLASSWING><PICTURE_BODY/></GLASSWING>\n", false, "FORM_AUTO_SIZE"},
        {"write-protected file", RichSettings("false"), true, "設定ファイル書き込み失敗 Path=[" + path + "]"},
    };
    for (const auto& c : cases) {
        // Root writes anyway; tests/unit/store covers this case under another user.
        if (c.writeProtected && geteuid() == 0) continue;
        // A good file is loaded first and damaged afterwards, so the dialog opens normally and the
        // failure happens while saving, not while loading.
        Write(RichSettings("false"));
        LoadSetting();
        if (c.file) Write(*c.file);
        else fs::remove(File());
        // Comes after the writing, which the protection would block; 0400 leaves the owner able to
        // read, so the content can still be compared.
        if (c.writeProtected) chmod(File().c_str(), 0400);
        // With the old log gone, the first line read below belongs to this case.
        fs::remove(dir / "log/Glasswing.log");
        dialogs.shown.clear();

        const auto form = Open();
        Choose(*form, true);
        QTest::mouseClick(form->btnSave, Qt::LeftButton);

        EXPECT_TRUE(form->isVisible()) << c.what << ": the dialog stays open";
        // Both sides are optional, so for the absent file this also says that a failed save
        // creates none.
        EXPECT_EQ(Read(), c.file) << c.what;
        EXPECT_FALSE(PctSetting->AutoSize) << c.what;
        const auto lines = LogLines();
        // Stops the test here if nothing was logged, as the next check reads the first entry.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0].rfind(Logged(7932), 0), 0u) << c.what << ": " << lines[0];
        std::string logged;
        for (const auto& l : lines) logged += l + "\n";
        // The log is read line by line and joined with "\n", so a text containing "\r\n" is
        // compared only up to that break; without one, substr takes the whole text.
        EXPECT_NE(logged.find(c.inText.substr(0, c.inText.find("\r\n"))), std::string::npos) << c.what << ": " << logged;
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.what;
        EXPECT_EQ(dialogs.shown[0], "confirm-ok:設定内容を保存します");
        EXPECT_EQ(dialogs.shown[1].rfind("error:エラーが発生しました :: MESSAGE_ID=7932 :: ", 0), 0u) << dialogs.shown[1];
        EXPECT_NE(dialogs.shown[1].find(c.inText), std::string::npos) << c.what << ": " << dialogs.shown[1];
        // Makes the file writable again for the next round's Write; where the file is absent,
        // chmod fails and nothing changes.
        chmod(File().c_str(), 0600);
    }
}
