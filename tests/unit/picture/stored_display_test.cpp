// The picture window's record and recall commands against a real database, through a
// stand-in picture window that records what was applied, in which order.
#include <gtest/gtest.h>

#include <cmath>

#include "app/unException.h"
#include "picture/unPictBodyStored.h"
#include "unit/store/StoreFixture.h"

using namespace storetest;

namespace {

// Each setter stores its value and then adds its name to `applied`, so a test can check the order
// of the calls as well as the final geometry. The fields are public so that tests can set the
// starting state directly.
class FakeWindow : public IPictureDisplay {
public:
    int WindowTop() const override { return wTop; }
    int WindowLeft() const override { return wLeft; }
    int WindowWidth() const override { return wWidth; }
    int WindowHeight() const override { return wHeight; }
    void SetWindowTop(int v) override { wTop = v, applied.push_back("WindowTop"); }
    void SetWindowLeft(int v) override { wLeft = v, applied.push_back("WindowLeft"); }
    void SetWindowWidth(int v) override { wWidth = v, applied.push_back("WindowWidth"); }
    void SetWindowHeight(int v) override { wHeight = v, applied.push_back("WindowHeight"); }
    int PictureTop() const override { return pTop; }
    int PictureLeft() const override { return pLeft; }
    int PictureWidth() const override { return pWidth; }
    int PictureHeight() const override { return pHeight; }
    void SetPictureTop(int v) override { pTop = v, applied.push_back("PictureTop"); }
    void SetPictureLeft(int v) override { pLeft = v, applied.push_back("PictureLeft"); }
    bool StretchPicture(float f) override {
        // Thrown before anything changes, so a failed stretch leaves the size as it was and no
        // "Stretch" in `applied`.
        if (stretchFails) throw Exp(3479, "(StretchPicture)out of memory");
        factor = f;
        // The product is formed in double and cut, not rounded, so a factor slightly too small
        // loses a whole pixel. The recall test below depends on this.
        pWidth = static_cast<int>(std::trunc(pWidth * static_cast<double>(f)));
        pHeight = static_cast<int>(std::trunc(pHeight * static_cast<double>(f)));
        applied.push_back("Stretch");
        return true;
    }
    bool PlaceSizeGrips() override {
        applied.push_back("Grips");
        return true;
    }
    std::string PicturePath() const override { return path; }

    std::string path = "/pictures/photo.png";
    int wTop = 100, wLeft = 200, wWidth = 640, wHeight = 480;
    int pTop = 0, pLeft = 0, pWidth = 640, pHeight = 480;
    bool stretchFails = false;
    float factor = 0;
    std::vector<std::string> applied;
};

class StoredDisplay : public AppDir {
protected:
    std::string LogText() const { return ReadBytes(dir / "log/Glasswing.log"); }
    // The stored row of a path, as "column=value" texts; empty when none.
    std::vector<std::string> Row(const std::string& path) {
        auto db = Db();
        std::vector<std::string> values;
        // The path is bound as a parameter, so an apostrophe in it, as in O'Brien.jpg, needs no
        // escaping.
        if (!db->SelectExists("SELECT * FROM t_SaveHow WHERE FilePath = ?", {path})) return values;
        // This order is part of what the tests compare, and FileName has to stay first because one
        // test reads it as element 0.
        for (const char* c : {"FileName", "F_Top", "F_Left", "F_Height", "F_Width", "P_Top", "P_Left",
                              "P_Height", "P_Width"}) {
            values.push_back(std::string(c) + "=" + db->FieldByName(c));
        }
        return values;
    }
    int Rows(const std::string& path) {
        auto db = Db();
        db->SelectSql("SELECT COUNT(*) FROM t_SaveHow WHERE FilePath = ?", {path});
        return std::stoi(db->FieldByIndex(0));
    }
    // Records a default window first and then overwrites columns by SQL, which can plant values
    // that recording an integer geometry would not, such as 'abc' or NULL. `set` goes into the
    // statement as text and must be a valid assignment list; when empty, the default geometry
    // stays. The dialogs of the recording are cleared so that a test sees just those of the
    // recall. A failed ASSERT here leaves this helper, not the calling test.
    void Store(const std::string& path, const std::string& set) {
        FakeWindow w;
        w.path = path;
        ASSERT_TRUE(RecordDisplay(w, appDir));
        if (!set.empty()) Db()->ExecuteSql("UPDATE t_SaveHow SET " + set + " WHERE FilePath = ?", {path});
        dialogs.shown.clear();
    }
};

}  // namespace

TEST_F(StoredDisplay, AnswerNoStoresAndShowsNothing) {
    dialogs.confirmAnswer = false;
    FakeWindow w;
    EXPECT_FALSE(RecordDisplay(w, appDir));
    // The question alone is shown; the message that confirms a save must not follow.
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"confirm:この表示方法を保存しますか？"});
    EXPECT_EQ(Rows(w.path), 0);
}

TEST_F(StoredDisplay, RecordingTwiceKeepsOneRowWithTheSecondGeometryAndTheFirstFileName) {
    FakeWindow w;
    w.path = "/home/u/my pictures/O'Brien.jpg";
    ASSERT_TRUE(RecordDisplay(w, appDir));
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"confirm:この表示方法を保存しますか？",
                                                       "message:この画像の表示方法を保存しました。"}));
    EXPECT_EQ(Row(w.path)[0], "FileName=O'Brien.jpg");
    // The marker differs from the real file name, so it survives only if the second recording
    // updates the geometry columns and leaves FileName alone. Replacing the whole row would bring
    // O'Brien.jpg back.
    Db()->ExecuteSql("UPDATE t_SaveHow SET FileName = 'first' WHERE FilePath = ?", {w.path});

    w.wTop = 20, w.wLeft = 10, w.wWidth = 400, w.wHeight = 300;
    w.pTop = -40, w.pLeft = -50, w.pWidth = 900, w.pHeight = 700;
    ASSERT_TRUE(RecordDisplay(w, appDir));
    EXPECT_EQ(Rows(w.path), 1);
    EXPECT_EQ(Row(w.path), (std::vector<std::string>{"FileName=first", "F_Top=20", "F_Left=10", "F_Height=300",
                                                     "F_Width=400", "P_Top=-40", "P_Left=-50", "P_Height=700",
                                                     "P_Width=900"}));
    // No log file means that neither recording reported an error, despite the space and the
    // apostrophe in the path.
    EXPECT_FALSE(fs::exists(dir / "log/Glasswing.log"));
}

TEST_F(StoredDisplay, RecordingWithoutDatabaseLogs2762Then1754) {
    fs::remove(DbPath());
    FakeWindow w;
    EXPECT_FALSE(RecordDisplay(w, appDir));
    const std::string logged = LogText();
    const auto first = logged.find("MESSAGE_ID=2762 :: ||　1766\r\n *** 「||　6159");
    const auto second = logged.find("MESSAGE_ID=1754 :: DbPath=" + DbPath() + "\r\n");
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_NE(second, std::string::npos) << logged;
    // Both positions come from the same log text, so the smaller one was written earlier.
    EXPECT_LT(first, second);
    EXPECT_EQ(dialogs.shown.size(), 3u) << "the confirmation and two error boxes";
    EXPECT_FALSE(fs::exists(DbPath())) << "the database is never created";
}

TEST_F(StoredDisplay, RecallWithoutRowSaysSoAndChangesNothing) {
    FakeWindow w;
    EXPECT_FALSE(ApplyStoredDisplay(w, appDir));
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"message:カスタマイズされた表示方法が保存されていません。"});
    EXPECT_TRUE(w.applied.empty());
}

TEST_F(StoredDisplay, RecallAppliesWindowExactlyThenScalesThePictureByWidth) {
    const struct {
        int currentWidth, currentHeight, storedWidth;
        float factor;
        int newWidth, newHeight;
    } cases[] = {
        {700, 350, 300, 0.42857143f, 300, 150},
        {800, 600, 101, 0.12625f, 100, 75},  // the float 0.12625 is 0.1262499988...
    };
    for (const auto& c : cases) {
        // P_Height=1 fits neither case, so a recall that used it would fail the height check. The
        // second pass finds the row of the first one already there, and recording then updates it.
        Store("/p.png", "F_Top=20, F_Left=10, F_Width=400, F_Height=300, P_Top=-40, P_Left=-50, P_Height=1, "
                        "P_Width=" + std::to_string(c.storedWidth));
        FakeWindow w;
        w.path = "/p.png";
        w.pWidth = c.currentWidth, w.pHeight = c.currentHeight;
        ASSERT_TRUE(ApplyStoredDisplay(w, appDir));
        // The position and size of the window come before those of the picture, and the grips are
        // placed last, when the picture has its final size.
        EXPECT_EQ(w.applied, (std::vector<std::string>{"WindowTop", "WindowLeft", "WindowHeight", "WindowWidth",
                                                       "PictureTop", "PictureLeft", "Stretch", "Grips"}));
        EXPECT_EQ((std::vector<int>{w.wTop, w.wLeft, w.wWidth, w.wHeight, w.pTop, w.pLeft}),
                  (std::vector<int>{20, 10, 400, 300, -40, -50}));
        // Compared exactly, so the division must yield this very float; a factor kept in double
        // would turn 101 / 800 into 101 pixels instead of 100.
        EXPECT_EQ(w.factor, c.factor);
        EXPECT_EQ(w.pWidth, c.newWidth);
        EXPECT_EQ(w.pHeight, c.newHeight) << "height follows the picture, not P_Height";
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

// The cases show when each value is checked. A NULL stops the recall before the first setter, even
// though P_Top is applied fifth, so NULLs are found up front. Text that is no integer fails at its
// own step: F_Width='abc' comes after top, left and height have been applied, and these are not
// undone.
TEST_F(StoredDisplay, RecallFailureKeepsWhatWasAppliedAndLogs3868) {
    const struct {
        const char* what;
        std::string set;
        int currentWidth;
        bool stretchFails;
        std::vector<std::string> applied;
        std::string inLog;
    } cases[] = {
        {"window width not an integer", "F_Width='abc'", 640, false,
         {"WindowTop", "WindowLeft", "WindowHeight"}, "'abc' is not a valid integer value"},
        {"picture 0 wide", "", 0, false,
         {"WindowTop", "WindowLeft", "WindowHeight", "WindowWidth", "PictureTop", "PictureLeft"}, "division"},
        {"stretch fails", "", 640, true,
         {"WindowTop", "WindowLeft", "WindowHeight", "WindowWidth", "PictureTop", "PictureLeft"},
         "||　3479\r\n *** 「(StretchPicture)out of memory」"},
        {"null value", "P_Top=NULL", 640, false, {}, "||　3815"},
    };
    for (const auto& c : cases) {
        // Every case logs the same message number, so a log left from the case before could
        // satisfy the search below.
        fs::remove(dir / "log/Glasswing.log");
        Db()->ExecuteSql("DELETE FROM t_SaveHow");
        Store("/p.png", c.set);
        FakeWindow w;
        w.path = "/p.png";
        // The stored width is the default 640, so a current width of 0 makes the factor 640 / 0,
        // which has to be reported as an error and not passed on to the stretch.
        w.pWidth = c.currentWidth;
        w.stretchFails = c.stretchFails;
        EXPECT_FALSE(ApplyStoredDisplay(w, appDir)) << c.what;
        EXPECT_EQ(w.applied, c.applied) << c.what;
        const std::string logged = LogText();
        EXPECT_NE(logged.find("MESSAGE_ID=3868 :: "), std::string::npos) << c.what;
        EXPECT_NE(logged.find(c.inLog), std::string::npos) << c.what << ": " << logged;
        // ASSERT and not EXPECT, because the next line reads element 0 and must not run on an
        // empty list.
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.what;
        // rfind with position 0 can match at the very start alone, so this tests how the text
        // begins and leaves the rest of it open.
        EXPECT_EQ(dialogs.shown[0].rfind("error:エラーが発生しました :: MESSAGE_ID=3868 :: ", 0), 0u) << c.what;
        dialogs.shown.clear();
    }
}
