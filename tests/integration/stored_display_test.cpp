// Recording a picture's display method in one picture window and recalling it in another,
// through the real database file.
#include <fstream>

#include "Fixture.h"
#include "picture/unPictBody.h"

namespace {

class StoredDisplay : public DatabaseFixture {};

TEST_F(StoredDisplay, RecordedInOneWindowIsAppliedInAnother) {
    WriteFile("O'Brien photo.bmp", PatternBmp(700, 500));
    const std::string path = Path("O'Brien photo.bmp");
    {
        auto first = OpenPicture(path);
        first->SetWindowLeft(10), first->SetWindowTop(20), first->SetWindowWidth(400), first->SetWindowHeight(300);
        first->SetPictureLeft(-50), first->SetPictureTop(-40);
        first->StretchPicture(300.0f / 700.0f);
        ASSERT_EQ(first->PictureWidth(), 300);
        EXPECT_TRUE(first->RecordDisplay());
        EXPECT_EQ(dialogs.shown.back(), "message:この画像の表示方法を保存しました。");
    }
    WriteSettings("false");  // recall applies the window even with auto-size off
    auto second = OpenPicture(path);
    EXPECT_TRUE(second->ApplyStoredDisplay());
    EXPECT_EQ(second->WindowLeft(), 10);
    EXPECT_EQ(second->WindowTop(), 20);
    EXPECT_EQ(second->WindowWidth(), 400);
    EXPECT_EQ(second->WindowHeight(), 300);
    EXPECT_EQ(second->PictureLeft(), -50);
    EXPECT_EQ(second->PictureTop(), -40);
    EXPECT_EQ(second->PictureWidth(), 300);
    EXPECT_EQ(second->lblSizeRB->pos(), QPoint(400 - 33, 300 - 33));
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(StoredDisplay, RecallWithoutARowSaysSoAndChangesNothing) {
    WriteFile("p.bmp", PatternBmp(64, 64));
    auto form = OpenPicture(Path("p.bmp"));
    EXPECT_FALSE(form->ApplyStoredDisplay());
    EXPECT_EQ(dialogs.shown.back(), "message:カスタマイズされた表示方法が保存されていません。");
    EXPECT_EQ(form->WindowWidth(), 64);
}

// A log that cannot be written while a failure is reported reaches the user as the
// default error box, and the action ends as it would have: false, nothing raised.
TEST_F(StoredDisplay, ALogThatCannotBeWrittenGoesToTheDefaultBoxAndTheActionEnds) {
    WriteFile("p.bmp", PatternBmp(64, 64));
    auto form = OpenPicture(Path("p.bmp"));
    std::filesystem::remove(dir / "db" / "Glasswing.wlv");
    std::filesystem::remove_all(dir / "log");
    const std::string logFailure = "error:Log_ID=[4879]: Logファイルアクセスに失敗しました。Log_File_Path = [" +
                                   Path("log/Glasswing.log") + "] : ";
    const struct {
        const char* what;
        bool (TfrmPictBody::*action)();
        size_t logFailures;  // one per failure: its second entry is not attempted
    } cases[] = {{"record (2762, 1754)", &TfrmPictBody::RecordDisplay, 1},
                 {"recall (3868)", &TfrmPictBody::ApplyStoredDisplay, 1}};
    for (const auto& c : cases) {
        dialogs.shown.clear();
        bool result = true;
        EXPECT_NO_THROW(result = (form.get()->*c.action)()) << c.what;
        EXPECT_FALSE(result) << c.what;
        size_t boxes = 0;
        for (const auto& shown : dialogs.shown) {
            if (shown.rfind("confirm:", 0) == 0) continue;
            EXPECT_EQ(shown.rfind(logFailure, 0), 0u) << c.what << ": " << shown;
            ++boxes;
        }
        EXPECT_EQ(boxes, c.logFailures) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

}  // namespace
