// One path's stored geometry: written and read back as plain values, its failures, and
// two processes storing the same new path at once.
#define SQLITE_HAS_CODEC 1
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StoreFixture.h"
#include "platform/core/Exception.h"
#include "store/unStoredDisplay.h"

using namespace storetest;

namespace {

TDisplayGeometry Geometry(int base) {
    TDisplayGeometry g;
    g.windowTop = base, g.windowLeft = base + 1, g.windowHeight = base + 2, g.windowWidth = base + 3;
    g.pictureTop = -base, g.pictureLeft = -base - 1, g.pictureHeight = base + 6, g.pictureWidth = base + 7;
    return g;
}

std::vector<std::string> Texts(const TStoredGeometry& s) {
    return {s.windowTop,  s.windowLeft,  s.windowHeight,  s.windowWidth,
            s.pictureTop, s.pictureLeft, s.pictureHeight, s.pictureWidth};
}

class StoredGeometry : public AppDir {
protected:
    int Rows(const std::string& path) {
        auto db = Db();
        db->SelectSql("SELECT COUNT(*) FROM t_SaveHow WHERE FilePath = ?", {path});
        return std::stoi(db->FieldByIndex(0));
    }
    std::string FileName(const std::string& path) {
        auto db = Db();
        db->SelectSql("SELECT FileName FROM t_SaveHow WHERE FilePath = ?", {path});
        return db->FieldByIndex(0);
    }
};

}  // namespace

TEST_F(StoredGeometry, WrittenTwiceKeepsOneRowWithTheSecondGeometryAndTheFirstName) {
    const std::string path = "/home/u/my pictures/O'Brien.jpg";
    EXPECT_FALSE(ReadStoredDisplay(appDir, path));
    WriteStoredDisplay(appDir, path, Geometry(10));
    EXPECT_EQ(FileName(path), "O'Brien.jpg");
    Db()->ExecuteSql("UPDATE t_SaveHow SET FileName = 'first' WHERE FilePath = ?", {path});

    WriteStoredDisplay(appDir, path, Geometry(20));
    EXPECT_EQ(Rows(path), 1);
    EXPECT_EQ(FileName(path), "first");
    const auto stored = ReadStoredDisplay(appDir, path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Texts(*stored), (std::vector<std::string>{"20", "21", "22", "23", "-20", "-21", "26", "27"}));
    EXPECT_FALSE(ReadStoredDisplay(appDir, path + "x")) << "paths are matched whole";
    EXPECT_FALSE(fs::exists(dir / "log/Glasswing.log"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(StoredGeometry, FailuresRaiseAndNothingIsLoggedShownOrCreated) {
    WriteStoredDisplay(appDir, "/null.png", Geometry(1));
    Db()->ExecuteSql("UPDATE t_SaveHow SET P_Top = NULL WHERE FilePath = ?", {"/null.png"});
    try {
        ReadStoredDisplay(appDir, "/null.png");
        ADD_FAILURE() << "a NULL column was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("||　3815", 0), 0u) << e.Message();
    }

    ExpectEachFailsWithoutItsDatabase({[&] { WriteStoredDisplay(appDir, "/p.png", Geometry(1)); },
                                       [&] { ReadStoredDisplay(appDir, "/p.png"); }});
}

// Two processes storing the same new path: this test holds the write lock while both
// open the database and count no row, so both go on to insert; the unique path makes
// the second insert fail, and that one must become an update rather than an error.
// (Should a process be slower than the second of grace, it merely counts the other's row.)
TEST_F(StoredGeometry, TwoProcessesStoringTheSameNewPathEndWithOneRowAndNoError) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char b;
            if (read(go[0], &b, 1) != 1) _exit(3);
            try {
                WriteStoredDisplay(appDir, "/pictures/photo.png", Geometry(1000 + i));
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // Opened only after the fork: a child must not inherit this connection's locks.
    sqlite3* lock = nullptr;
    EXPECT_EQ(sqlite3_open_v2(DbPath().c_str(), &lock, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(lock, kShippedPassword.data(), int(kShippedPassword.size())), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(write(go[1], "gg", 2), 2);
    usleep(1000 * 1000);  // both open and count meanwhile, then wait for the lock
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a recording failed";
    }
    close(go[0]), close(go[1]);
    EXPECT_EQ(Rows("/pictures/photo.png"), 1);
    EXPECT_FALSE(fs::exists(dir / "log/Glasswing.log"));
}
