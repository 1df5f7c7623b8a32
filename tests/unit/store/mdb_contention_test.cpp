// The database under load and in odd places: many processes recording at once, the key
// derived once and handed on as a raw key, and a named pipe in the database's place.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>
#include <sys/stat.h>

#include "StoreFixture.h"
#include "app/unException.h"
#include "store/unSetting.h"
#include "store/unStoredDisplay.h"
#include "unit/TimedChild.h"

using namespace storetest;

namespace {

// A picture window with fixed answers: path and top come from the constructor, the rest are
// constants. The setters do nothing, so what gets recorded depends on the constructor's two values
// alone.
class Display : public IPictureDisplay {
public:
    Display(std::string path, int top) : path_(std::move(path)), top_(top) {}
    int WindowTop() const override { return top_; }
    int WindowLeft() const override { return 10; }
    int WindowWidth() const override { return 400; }
    int WindowHeight() const override { return 300; }
    void SetWindowTop(int) override {}
    void SetWindowLeft(int) override {}
    void SetWindowWidth(int) override {}
    void SetWindowHeight(int) override {}
    int PictureTop() const override { return 0; }
    int PictureLeft() const override { return 0; }
    int PictureWidth() const override { return 400; }
    int PictureHeight() const override { return 300; }
    void SetPictureTop(int) override {}
    void SetPictureLeft(int) override {}
    bool StretchPicture(float) override { return true; }
    bool PlaceSizeGrips() override { return true; }
    std::string PicturePath() const override { return path_; }

private:
    std::string path_;
    int top_;
};

// A count read with a plain keyed connection of the engine, as any other program would.
std::string CountWithPassword(const std::string& path, const std::string& password) {
    // The close stands outside the condition because SQLite can hand back a connection even when
    // the open fails; closing null does nothing.
    sqlite3* db = nullptr;
    // No count reads as this word, so a step that fails shows up in the caller's comparison.
    std::string value = "failed";
    // The key must be set before the first statement. Setting it does not prove it right: a wrong
    // password shows when the prepare below first reads the file.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_key(db, password.data(), int(password.size())) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t_SaveHow", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            // Copied before the finalize, since the text belongs to the statement.
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

}  // namespace

// Each process keeps recording over its own path, so 1000 recordings must leave 20 rows, none of
// them refused because another process held the write lock.
TEST_F(AppDir, TwentyProcessesRecordingFiftyTimesEachAllSucceed) {
    dialogs.confirmAnswer = true;
    constexpr int kProcesses = 20, kRecords = 50;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The test body opens no database before the forks, since an SQLite connection must not be
        // carried into a child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Display display("/pictures/" + std::to_string(p) + ".png", 0);
            int failed = 0;
            for (int i = 0; i < kRecords; ++i) {
                // The top tells the recordings of one path apart: they run from 0 to 49, so 49
                // must be what remains.
                Display step(display.PicturePath(), i);
                if (!RecordDisplay(step, appDir)) ++failed;
            }
            // _exit skips the fixture's TearDown, which would delete the directory the other
            // processes still use. An exit status keeps eight bits, so the cap stops a count of
            // 256 from reading as 0.
            _exit(failed > 99 ? 99 : failed);
        }
        children.push_back(child);
    }
    int failures = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        failures += WEXITSTATUS(status);
    }
    EXPECT_EQ(failures, 0) << "recordings refused; the log says:\n" << ReadBytes(dir / "log/Glasswing.log");
    EXPECT_EQ(CountWithPassword(DbPath(), kShippedPassword), std::to_string(kProcesses));
    auto db = Db();
    db->SelectSql("SELECT F_Top FROM t_SaveHow WHERE FilePath = ?", {std::string("/pictures/7.png")});
    ASSERT_TRUE(db->NextRecord());
    EXPECT_EQ(db->FieldByName("F_Top"), std::to_string(kRecords - 1));
    db->Close();
}

// Later connections open with the key derived by the first; the file stays readable by a
// plain keyed open, opening changes none of its bytes, and another password still fails.
TEST_F(AppDir, DerivedKeyOpensLikeThePasswordAndChangesNothing) {
    const std::string before = ReadBytes(DbPath());
    for (int i = 0; i < 3; ++i) Db()->Close();
    EXPECT_EQ(ReadBytes(DbPath()), before);
    {
        auto db = Db();
        // Written through a connection opened after several others, then counted below with the
        // password itself: both ways must lead to the same encryption key.
        db->ExecuteSql("INSERT INTO t_SaveHow (FileName, FilePath, F_Top) VALUES ('a', '/a', 1)");
        db->Close();
    }
    EXPECT_EQ(CountWithPassword(DbPath(), kShippedPassword), "1");
    EXPECT_THROW(TMdb(DbPath(), "NotTheKey"), Exp);
    Db()->Close();  // the right key is still known after a wrong one
}

TEST_F(AppDir, NamedPipesInPlaceOfTheDatabaseOrTheSettingsFailAtOnce) {
    const std::string pipe = appDir + "db/pipe.wlv";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes. A child with a time limit
    // keeps such a wait from hanging the whole test run.
    const auto database = testutil::RunInChild(
        [&] {
            try {
                TMdb db(pipe, kShippedPassword);
                // Exit codes: 0 is the expected refusal, 1 means the pipe was opened, 2 means it
                // failed with another message.
                return 1;
            } catch (const Exp& e) {
                return e.Message().find(pipe + ": not a regular file") != std::string::npos ? 0 : 2;
            }
        },
        std::chrono::seconds(1));
    EXPECT_TRUE(database.finished) << "the database open waited on the pipe";
    EXPECT_EQ(database.exitCode, 0);

    // The shipped file has to go first, because mkfifo fails on a name that exists.
    fs::remove(dir / "conf/Glasswing.xml");
    ASSERT_EQ(mkfifo((dir / "conf/Glasswing.xml").c_str(), 0600), 0);
    const auto settings = testutil::RunInChild(
        [&] {
            try {
                ReadSettingText(SettingsPath(appDir), kAutoSizeXPath, 5543);
                return 1;
            } catch (const Exp& e) {
                return e.Message().find("not a regular file") != std::string::npos ? 0 : 2;
            }
        },
        std::chrono::seconds(1));
    EXPECT_TRUE(settings.finished) << "the settings read waited on the pipe";
    EXPECT_EQ(settings.exitCode, 0);
}
