// The settings file: reading AutoSize, its failures, and saving one element back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "StoreFixture.h"
#include "app/unException.h"
#include "store/unSetting.h"

using namespace storetest;

namespace {

// The fixture's helpers work on one settings file and one log below dir. The tests overwrite,
// damage or delete both, so a case that needs a certain state has to set it up before it
// constructs a TPctSetting.
class Settings : public AppDir {
protected:
    fs::path File() const { return dir / "conf/Glasswing.xml"; }
    // Replaces the whole settings file, not just the one element, so whatever else the file held
    // is gone afterwards. The text goes in unescaped: a value with < or & would make the file
    // malformed instead of testing the value.
    void WriteAutoSize(const std::string& text) {
        WriteBytes(File(), "<?xml version=\"1.0\"?>\n<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>" + text +
                               "</FORM_AUTO_SIZE></PICTURE_BODY></GLASSWING>\n");
    }
    std::string LogText() const { return ReadBytes(dir / "log/Glasswing.log"); }
};

}  // namespace

// The comparison ignores case but takes the text whole and untrimmed, so " true" with its leading
// blank counts as false, as do "1" and the empty text.
TEST_F(Settings, OnlyTrueInAnyCaseMeansAutoSize) {
    const std::pair<std::string, bool> cases[] = {
        {"TRUE", true}, {"true", true}, {"True", true}, {"yes", false},
        {"1", false},   {"", false},    {" true", false}, {"false", false},
    };
    for (const auto& [text, expected] : cases) {
        WriteAutoSize(text);
        const TPctSetting setting(appDir);
        EXPECT_EQ(setting.AutoSize, expected) << "'" << text << "'";
    }
    // An unexpected value is an ordinary false, not a failed read, so it raises no dialog.
    EXPECT_TRUE(dialogs.shown.empty());
}

// Writes nothing first: the value comes from the file that the fixture has put in place.
TEST_F(Settings, ShippedFileTurnsAutoSizeOn) {
    EXPECT_TRUE(TPctSetting(appDir).AutoSize);
}

// A file that is absent, cut short or without the element gives the same numbered failure,
// reported once for each attempt to read. None of them lets an exception out of the constructor or
// LoadSettings.
TEST_F(Settings, UnreadableFileIsLoggedUnder9201AndLeavesAutoSizeFalse) {
    const std::string path = File().string();
    const struct {
        const char* what;
        std::optional<std::string> content;  // none: no file
        std::string inLog;
    } cases[] = {
        {"no file", std::nullopt, "||　5543\r\n *** 「設定ファイル読み込み失敗 Path=[" + path + "]」"},
        {"malformed", "<GLASSWING><PICTURE_BODY>", "||　5543\r\n *** 「設定ファイル読み込み失敗 Path=[" + path + "]」"},
        {"no element", "<GLASSWING><PICTURE_BODY/></GLASSWING>", "FORM_AUTO_SIZE"},
    };
    for (const auto& c : cases) {
        // The file and the log of the previous case must go, or a case could pass on leftovers;
        // the first case also needs the file to be absent. Removing a file that does not exist is
        // no error here.
        fs::remove(File());
        fs::remove(dir / "log/Glasswing.log");
        dialogs.shown.clear();
        if (c.content) WriteBytes(File(), *c.content);
        // The constructor already reads the file and reports its failure; LoadSettings below reads
        // it a second time. That makes the two dialogs expected further down.
        TPctSetting setting(appDir);
        EXPECT_FALSE(setting.AutoSize) << c.what;
        EXPECT_FALSE(setting.LoadSettings()) << c.what;
        const std::string logged = LogText();
        EXPECT_NE(logged.find(" :: エラーが発生しました :: MESSAGE_ID=9201 :: "), std::string::npos) << c.what;
        EXPECT_NE(logged.find(c.inLog), std::string::npos) << c.what << ": " << logged;
        // An assertion rather than an expectation, because the next line indexes the list.
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.what;
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(dialogs.shown[0].rfind("error:エラーが発生しました :: MESSAGE_ID=9201 :: ", 0), 0u);
    }
}

// Reload answers true even when the read fails, so its result does not tell whether the value is
// fresh. LoadSettings is the call that reports failure.
TEST_F(Settings, ReloadReportsTrueAndKeepsTheValueWhenTheFileIsGone) {
    TPctSetting setting(appDir);
    ASSERT_TRUE(setting.AutoSize);
    WriteAutoSize("false");
    EXPECT_TRUE(setting.Reload());
    EXPECT_FALSE(setting.AutoSize);
    // Back to true before the file goes: had the value stayed false, a failed read that reset it
    // to false would look the same as one that kept it.
    WriteAutoSize("true");
    setting.Reload();
    fs::remove(File());
    EXPECT_TRUE(setting.Reload());
    EXPECT_TRUE(setting.AutoSize) << "a failed read leaves the value as it was";
}

// The comparison is byte for byte, so the declaration, the comment, the attributes, the
// indentation and the &amp; entity all have to survive the save.
TEST_F(Settings, SavingChangesOnlyTheElementsText) {
    const std::string before =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- 設定 -->\n"
        "<GLASSWING version=\"2\">\n"
        "  <PICTURE_BODY>\n"
        "    <FORM_AUTO_SIZE>true</FORM_AUTO_SIZE>\n"
        "    <OTHER a=\"b\">keep &amp; this</OTHER>\n"
        "  </PICTURE_BODY>\n"
        "</GLASSWING>\n";
    WriteBytes(File(), before);
    // Set after writing, so that the mode is a known one. A save that puts a new file in the old
    // one's place has to carry it over.
    chmod(File().c_str(), 0600);
    SaveSettingText(File().string(), kAutoSizeXPath, "false", 5809);
    std::string expected = before;
    // The angle brackets are part of the match, so the six characters >true< become >false< and no
    // other "true" in the file could be hit.
    expected.replace(expected.find(">true<"), 6, ">false<");
    EXPECT_EQ(ReadBytes(File()), expected);

    struct stat st{};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permission and
    // special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file keeps its permissions";
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "conf")) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file left behind";
}

TEST_F(Settings, SavingKeepsTheDocumentsOwnEncoding) {
    // Shift_JIS bytes: the comment 設定 is 90 DD 92 E8.
    const std::string before =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
        "<!-- \x90\xdd\x92\xe8 -->\n"
        "<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>false</FORM_AUTO_SIZE></PICTURE_BODY></GLASSWING>\n";
    WriteBytes(File(), before);
    SaveSettingText(File().string(), kAutoSizeXPath, "true", 5809);
    // Only the element's text may differ. Converting the document to UTF-8 on the way would change
    // the four comment bytes or the declaration and fail the comparison.
    std::string expected = before;
    expected.replace(expected.find(">false<"), 7, ">true<");
    EXPECT_EQ(ReadBytes(File()), expected);
    EXPECT_TRUE(TPctSetting(appDir).AutoSize);
}

// The caller passes and receives plain text: < and & are escaped on writing and turned back on
// reading, so the same seven characters return.
TEST_F(Settings, SavedTextIsEscapedNotParsed) {
    SaveSettingText(File().string(), kDatabasePasswordXPath, "a<b&c'd", 5809);
    EXPECT_EQ(ReadSettingText(File().string(), kDatabasePasswordXPath, 5809), "a<b&c'd");
    // A raw < in the password would leave the file malformed, and AutoSize would then come back
    // false.
    EXPECT_TRUE(TPctSetting(appDir).AutoSize) << "the rest of the file still reads";
}

// Three refusals: no file, no element to change, and a file whose mode forbids writing. After each
// one the disk must be as it was before.
TEST_F(Settings, SavingFailsWithoutWritingAnything) {
    fs::remove(File());
    try {
        SaveSettingText(File().string(), kAutoSizeXPath, "true", 5809);
        FAIL();
    } catch (const Exp& e) {
        // The number in the message is the one handed to SaveSettingText as its last argument, so
        // the caller decides which code a failure carries.
        EXPECT_EQ(e.Message(), Exp::Format(5809, "設定ファイル読み込み失敗 Path=[" + File().string() + "]"));
    }
    EXPECT_FALSE(fs::exists(File()));

    const std::string noElement = "<GLASSWING><PICTURE_BODY/></GLASSWING>\n";
    WriteBytes(File(), noElement);
    EXPECT_THROW(SaveSettingText(File().string(), kAutoSizeXPath, "true", 5809), Exception);
    EXPECT_EQ(ReadBytes(File()), noElement);

    // Also for root, to whom every file is writable: the mode says the user protected it.
    WriteAutoSize("false");
    chmod(File().c_str(), 0400);
    EXPECT_THROW(SaveSettingText(File().string(), kAutoSizeXPath, "true", 5809), Exception);
    // The file still holds the false written above, not the true that the save tried to store.
    // Mode 0400 leaves it readable, so this is a real read and not a fallback.
    EXPECT_FALSE(TPctSetting(appDir).AutoSize);
}

// The default is the reverse of AutoSize: just the word false, in any case, turns it off, and "no"
// leaves it on.
TEST_F(Settings, OnlyFalseTurnsColourManagementOff) {
    const std::string path = File().string();
    EXPECT_TRUE(ColorManagementSetting(path)) << "shipped file";
    const std::pair<std::string, bool> cases[] = {
        {"<COLOR_MANAGEMENT>false</COLOR_MANAGEMENT>", false},
        {"<COLOR_MANAGEMENT>FALSE</COLOR_MANAGEMENT>", false},
        {"<COLOR_MANAGEMENT>true</COLOR_MANAGEMENT>", true},
        {"<COLOR_MANAGEMENT>no</COLOR_MANAGEMENT>", true},
        {"", true},  // element missing
    };
    for (const auto& [element, expected] : cases) {
        WriteBytes(File(), "<?xml version=\"1.0\"?>\n<GLASSWING><PICTURE_BODY>" + element +
                               "</PICTURE_BODY></GLASSWING>\n");
        EXPECT_EQ(ColorManagementSetting(path), expected) << element;
    }
    // Unlike TPctSetting, this function answers true for a malformed or absent file and shows no
    // dialog.
    WriteBytes(File(), "<GLASSWING>");  // malformed
    EXPECT_TRUE(ColorManagementSetting(path));
    fs::remove(File());
    EXPECT_TRUE(ColorManagementSetting(path));
    EXPECT_TRUE(dialogs.shown.empty());
}

// A missing element gives its default: not on top, opacity 100, show through. Opacity 10 is
// accepted while 5, 101, "50%" and an empty element are refused; these fall back to 100 and make
// the read count as failed.
TEST_F(Settings, ThePictureWindowsStartStateHasDefaultsForAFileWithoutIt) {
    const struct {
        const char* elements;
        bool onTop;
        int opacity;
        bool showThrough;
        bool readFails;
    } cases[] = {
        {"", false, 100, true, false},  // a file written before these settings existed
        {"<ALWAYS_ON_TOP>TRUE</ALWAYS_ON_TOP><OPACITY>40</OPACITY><SHOW_THROUGH>false</SHOW_THROUGH>", true, 40,
         false, false},
        {"<ALWAYS_ON_TOP>no</ALWAYS_ON_TOP><SHOW_THROUGH>whatever</SHOW_THROUGH>", false, 100, true, false},
        {"<OPACITY>10</OPACITY>", false, 10, true, false},
        {"<OPACITY>5</OPACITY>", false, 100, true, true},
        {"<OPACITY>101</OPACITY>", false, 100, true, true},
        {"<OPACITY>50%</OPACITY>", false, 100, true, true},
        {"<OPACITY></OPACITY>", false, 100, true, true},
    };
    for (const auto& c : cases) {
        // The last check looks for OPACITY in the log, so an entry from an earlier case must not
        // remain.
        fs::remove(dir / "log/Glasswing.log");
        WriteBytes(File(), std::string("<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>true</FORM_AUTO_SIZE>") + c.elements +
                               "</PICTURE_BODY></GLASSWING>");
        TPctSetting setting(appDir);
        // A refused opacity does not spoil the other settings: AutoSize is still taken from the
        // same file.
        EXPECT_TRUE(setting.AutoSize) << c.elements;
        EXPECT_EQ(setting.Window.AlwaysOnTop, c.onTop) << c.elements;
        EXPECT_EQ(setting.Window.Opacity, c.opacity) << c.elements;
        EXPECT_EQ(setting.Window.ShowThrough, c.showThrough) << c.elements;
        EXPECT_EQ(setting.LoadSettings(), !c.readFails) << c.elements;
        EXPECT_EQ(LogText().find("OPACITY") != std::string::npos, c.readFails) << c.elements;
    }
}

TEST_F(Settings, SavingTheStartStateAddsMissingElementsAndKeepsTheRest) {
    // OPACITY is present and the other two window elements are missing, so one save has to both
    // replace a text and add elements.
    WriteBytes(File(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GLASSWING><!-- mine -->\n<PICTURE_BODY>"
                       "<FORM_AUTO_SIZE>false</FORM_AUTO_SIZE><OPACITY>30</OPACITY></PICTURE_BODY></GLASSWING>\n");
    SavePictureWindowSettings(File().string(), TPictureWindowSettings{true, 70, false});
    const TPctSetting setting(appDir);
    EXPECT_FALSE(setting.AutoSize);
    EXPECT_TRUE(setting.Window.AlwaysOnTop);
    EXPECT_EQ(setting.Window.Opacity, 70);
    EXPECT_FALSE(setting.Window.ShowThrough);
    const std::string saved = ReadBytes(File());
    EXPECT_NE(saved.find("<!-- mine -->"), std::string::npos);
    EXPECT_EQ(saved.find("<OPACITY>30"), std::string::npos);
    // The first and the last occurrence are at the same place only if there is just one.
    EXPECT_EQ(saved.find("<OPACITY>"), saved.rfind("<OPACITY>")) << "one element, not a second one";
    EXPECT_NE(saved.find("<OPACITY>70</OPACITY>"), std::string::npos);

    // Defaults need no element: a file without them is saved as it was.
    const std::string indented = "<GLASSWING>\n  <PICTURE_BODY>\n    <FORM_AUTO_SIZE>true</FORM_AUTO_SIZE>\n  </PICTURE_BODY>\n</GLASSWING>\n";
    WriteBytes(File(), indented);
    SavePictureWindowSettings(File().string(), TPictureWindowSettings{});
    // The declaration line is the one addition, as the file had none; the default values
    // themselves add no element.
    EXPECT_EQ(ReadBytes(File()), "<?xml version=\"1.0\"?>\n" + indented);
    // One that differs is added in the file's own indentation.
    SavePictureWindowSettings(File().string(), TPictureWindowSettings{false, 100, false});
    // Of the three values only ShowThrough differs from its default, so it alone is written, on a
    // line of its own with the four blanks its neighbour has.
    EXPECT_NE(ReadBytes(File()).find("</FORM_AUTO_SIZE>\n    <SHOW_THROUGH>false</SHOW_THROUGH>\n  </PICTURE_BODY>"),
              std::string::npos)
        << ReadBytes(File());

    // A file without its PICTURE_BODY is not ours to reshape: the save fails, the file stays.
    WriteBytes(File(), "<GLASSWING/>");
    EXPECT_THROW(SavePictureWindowSettings(File().string(), TPictureWindowSettings{true, 100, true}), Exception);
    EXPECT_EQ(ReadBytes(File()), "<GLASSWING/>");
}
