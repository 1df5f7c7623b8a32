// The settings file: reading AutoSize, its failures, and saving one element back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "StoreFixture.h"
#include "app/unException.h"
#include "store/unSetting.h"

using namespace storetest;

namespace {

class Settings : public AppDir {
protected:
    fs::path File() const { return dir / "conf/Glasswing.xml"; }
    void WriteAutoSize(const std::string& text) {
        WriteBytes(File(), "<?xml version=\"1.0\"?>\n<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>" + text +
                               "</FORM_AUTO_SIZE></PICTURE_BODY></GLASSWING>\n");
    }
    std::string LogText() const { return ReadBytes(dir / "log/Glasswing.log"); }
};

}  // namespace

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
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Settings, ShippedFileTurnsAutoSizeOn) {
    EXPECT_TRUE(TPctSetting(appDir).AutoSize);
}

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
        fs::remove(File());
        fs::remove(dir / "log/Glasswing.log");
        dialogs.shown.clear();
        if (c.content) WriteBytes(File(), *c.content);
        TPctSetting setting(appDir);
        EXPECT_FALSE(setting.AutoSize) << c.what;
        EXPECT_FALSE(setting.LoadSettings()) << c.what;
        const std::string logged = LogText();
        EXPECT_NE(logged.find(" :: エラーが発生しました :: MESSAGE_ID=9201 :: "), std::string::npos) << c.what;
        EXPECT_NE(logged.find(c.inLog), std::string::npos) << c.what << ": " << logged;
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.what;
        EXPECT_EQ(dialogs.shown[0].rfind("error:エラーが発生しました :: MESSAGE_ID=9201 :: ", 0), 0u);
    }
}

TEST_F(Settings, ReloadReportsTrueAndKeepsTheValueWhenTheFileIsGone) {
    TPctSetting setting(appDir);
    ASSERT_TRUE(setting.AutoSize);
    WriteAutoSize("false");
    EXPECT_TRUE(setting.Reload());
    EXPECT_FALSE(setting.AutoSize);
    WriteAutoSize("true");
    setting.Reload();
    fs::remove(File());
    EXPECT_TRUE(setting.Reload());
    EXPECT_TRUE(setting.AutoSize) << "a failed read leaves the value as it was";
}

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
    chmod(File().c_str(), 0600);
    SaveSettingText(File().string(), kAutoSizeXPath, "false", 5809);
    std::string expected = before;
    expected.replace(expected.find(">true<"), 6, ">false<");
    EXPECT_EQ(ReadBytes(File()), expected);

    struct stat st{};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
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
    std::string expected = before;
    expected.replace(expected.find(">false<"), 7, ">true<");
    EXPECT_EQ(ReadBytes(File()), expected);
    EXPECT_TRUE(TPctSetting(appDir).AutoSize);
}

TEST_F(Settings, SavedTextIsEscapedNotParsed) {
    SaveSettingText(File().string(), kDatabasePasswordXPath, "a<b&c'd", 5809);
    EXPECT_EQ(ReadSettingText(File().string(), kDatabasePasswordXPath, 5809), "a<b&c'd");
    EXPECT_TRUE(TPctSetting(appDir).AutoSize) << "the rest of the file still reads";
}

TEST_F(Settings, SavingFailsWithoutWritingAnything) {
    fs::remove(File());
    try {
        SaveSettingText(File().string(), kAutoSizeXPath, "true", 5809);
        FAIL();
    } catch (const Exp& e) {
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
    EXPECT_FALSE(TPctSetting(appDir).AutoSize);
}
