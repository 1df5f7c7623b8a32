// Inputs an attacker or an unlucky user can hand a picture process: a path that tries to
// forge log lines, named pipes in place of the picture and of the settings file, an
// oversized settings file, and a picture whose header asks for more memory than allowed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "platform/graphics/PictureBudget.h"
#include "store/unSetting.h"

namespace {

// Creates the picture window on awkward files and judges the outcome mainly by the exact log lines
// and the state left behind. Open puts the path into the process-wide SysParam before the form is
// made, then runs FormCreate, which loads the picture and reads the settings. The failure of
// either is logged and creation still returns. The picture budget is process-wide too, so TearDown
// resets it for the tests that follow.
class HostileInput : public AppDirFixture {
protected:
    std::unique_ptr<TfrmPictBody> Open(const std::string& path) {
        SysParam->PicturePath = path;
        auto form = std::make_unique<TfrmPictBody>();
        // A blocking open would hang here for good; the alarm ends the test instead.
        alarm(5);
        form->FormCreate();
        // Cancels the pending signal, whose default action would end the whole test process during
        // a later test.
        alarm(0);
        return form;
    }
    void TearDown() override {
        SetPictureBudget(0);
        FreePictureGlobals();
        AppDirFixture::TearDown();
    }
    const std::string kEntry = " :: エラーが発生しました :: MESSAGE_ID=";
};

TEST_F(HostileInput, PathWithCrLfCannotForgeALogEntry) {
    const std::string folder = "pics\r\n2026-12-15 09:00:00 :: エラーが発生しました :: MESSAGE_ID=5152 :: forged";
    // The folder must exist, so that the missing picture is what fails and its path reaches the
    // log.
    std::filesystem::create_directory(dir / folder);
    const std::string path = Path(folder + "/missing.jpg");
    auto form = Open(path);
    const auto lines = LogLines();
    // A raw line break would put the forged text on a line of its own and raise the count above
    // two.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(kEntry + "7158 :: Cannot open file", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("pics\\r\\n2026-12-15 09:00:00"), std::string::npos) << lines[0];
    std::string escaped = path;
    // Two control characters become four visible ones, the form in which the log must show them.
    escaped.replace(escaped.find("\r\n"), 2, "\\r\\n");
    EXPECT_EQ(lines[1], kEntry + "4572 :: File Path=" + escaped);
}

TEST_F(HostileInput, NamedPipesFailAtOnceWithAClearMessage) {
    ASSERT_EQ(mkfifo(Path("f.png").c_str(), 0600), 0);
    // mkfifo fails if the name is taken, so any settings file goes first.
    std::filesystem::remove(dir / "conf/Glasswing.xml");
    ASSERT_EQ(mkfifo(Path("conf/Glasswing.xml").c_str(), 0600), 0);
    // Opening a pipe for reading waits for a writer, and none comes; the file type has to be
    // checked without such an open.
    auto form = Open(Path("f.png"));
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], kEntry + "7158 :: Cannot open file \"" + Path("f.png") + "\". not a regular file");
    EXPECT_EQ(lines[1], kEntry + "4572 :: File Path=" + Path("f.png"));
    EXPECT_EQ(lines[2], kEntry + "9201 :: ||　5543");
    EXPECT_EQ(lines[3], " *** 「設定ファイル読み込み失敗 Path=[" + Path("conf/Glasswing.xml") + "] : not a regular file」");
    // Neither failure stops the creation: the form is ready and the automatic size is off.
    EXPECT_TRUE(form->FormReady);
    EXPECT_FALSE(PctSetting->AutoSize);
}

TEST_F(HostileInput, OversizedSettingsFileIsRefusedBeforeParsing) {
    {
        std::ofstream out(dir / "conf/Glasswing.xml", std::ios::binary);
        // The setting comes first and says true, so the false expected below shows that not even
        // the start of the file was used.
        out << "<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>true</FORM_AUTO_SIZE></PICTURE_BODY>";
        // 120,000 × 14 bytes make 1,680,000, past the 1 MB limit. The enclosing block closes the
        // stream, so the whole file is on disk before it is read.
        for (int i = 0; i < 120000; ++i) out << "<a></a><b></b>";
        out << "</GLASSWING>";
    }
    WriteFile("a.bmp", PatternBmp(8, 8));
    auto form = Open(Path("a.bmp"));
    ASSERT_GE(LogLines().size(), 2u);
    EXPECT_EQ(LogLines()[0], kEntry + "9201 :: ||　5543");
    EXPECT_EQ(LogLines()[1], " *** 「設定ファイル読み込み失敗 Path=[" + Path("conf/Glasswing.xml") + "] : larger than 1 MB」");
    EXPECT_FALSE(PctSetting->AutoSize);
}

TEST_F(HostileInput, PictureOverTheBudgetIsRefusedThroughTheLoadingLines) {
    // 64 << 20 is 67,108,864 bytes, the 64 MB named in the message.
    SetPictureBudget(std::uint64_t(64) << 20);
    auto form = Open(GW_FIXTURES "/budget/gif_16000_frame_one_pixel.gif");
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(kEntry + "7158 :: The picture needs ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("more than the 64 MB a picture may use."), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], kEntry + "4572 :: File Path=" GW_FIXTURES "/budget/gif_16000_frame_one_pixel.gif");
    EXPECT_EQ(form->WindowWidth(), 0);
    // A refused load must give back what it reserved, or later pictures would find less room.
    EXPECT_EQ(PictureBytesReserved(), 0u);
}

TEST_F(HostileInput, SavingRemovesWhatKilledSavesLeftInTheFolder) {
    WriteFile("a.bmp", PatternBmp(8, 8));
    auto form = Open(Path("a.bmp"));
    std::filesystem::create_directory(dir / "out");
    // Yields a process number that has just been in use and is free again. _exit skips the exit
    // handlers and stream buffers copied from the parent, and waitpid matters because an ended
    // child keeps its number until it is collected.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string leftover = "shot.jpg.tmp~" + std::to_string(ended);
    WriteFile("out/" + leftover, {1, 2, 3});
    WriteFile("out/notes.txt", {1});
    dialogs.saveAnswer = Path("out/shot.jpg");
    form->btnSaveClick();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / leftover));
    // The cleanup must go by the temporary name, not empty the folder.
    EXPECT_TRUE(std::filesystem::exists(dir / "out/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/shot.jpg"));
}

}  // namespace
