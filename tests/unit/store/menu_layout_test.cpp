// The menu's button layout as plain values: read in the table's order, written back over
// the existing rows, and the rows that end the reading.
#include <gtest/gtest.h>

#include <optional>

#include "StoreFixture.h"
#include "platform/core/Exception.h"
#include "store/unMenuLayout.h"

using namespace storetest;

namespace {

// Puts each place on one line, so that whole layouts compare in order and print readably. An empty
// panel leaves a trailing space, as in "btnSave x 7a ".
std::vector<std::string> Texts(const std::vector<TStoredButtonPlace>& layout) {
    std::vector<std::string> texts;
    for (const TStoredButtonPlace& p : layout) texts.push_back(p.button + " " + p.top + " " + p.left + " " + p.panel);
    return texts;
}

class MenuLayoutStore : public AppDir {
protected:
    // A missing value is written as the word NULL and takes no parameter. With left missing, the
    // row becomes VALUES (?, ?, ?, NULL, ?) with four parameters.
    void Insert(const std::string& category, const std::string& name, std::optional<std::string> top,
                std::optional<std::string> left, std::optional<std::string> panel) {
        auto value = [](const std::optional<std::string>& v) { return v ? "?" : "NULL"; };
        // Parameters must follow the order of the placeholders: category, name, then whichever of
        // top, left and panel are present.
        TSqlParams params{category, name};
        for (const auto& v : {top, left, panel})
            if (v) params.emplace_back(*v);
        Db()->ExecuteSql(std::string("INSERT INTO T_APPLI_SETTING VALUES (?, ?, ") + value(top) + ", " +
                             value(left) + ", " + value(panel) + ")",
                         params);
    }
    // Counts the rows in the table itself, so it also sees rows at which ReadMenuLayout would
    // stop.
    int MenuRows() {
        auto db = Db();
        db->SelectSql("SELECT COUNT(*) FROM T_APPLI_SETTING WHERE CATEGORY = 'MENU'");
        return std::stoi(db->FieldByIndex(0));
    }
};

}  // namespace

TEST_F(MenuLayoutStore, TheShippedLayoutReadsBackAndWritingReplacesOnlyExistingRows) {
    const auto shipped = Texts(ReadMenuLayout(appDir));
    // Must stop the test on a mismatch, because front() and back() of an empty vector are
    // undefined.
    ASSERT_EQ(shipped.size(), 12u);
    EXPECT_EQ(shipped.front(), "btnSave 46 8 pnlMenuMain");
    EXPECT_EQ(shipped.back(), "btnVersion 46 120 pnlMenuSub1");

    // Changes the first and last rows and names one button that has no row. Places are written as
    // numbers but read back as text, so -3 returns as "-3".
    WriteMenuLayout(appDir, {{"btnSave", 46, 64, "pnlMenuSub1"},
                             {"btnVersion", -3, 7, "pnlMenuMain"},
                             {"btnNowhere", 1, 2, "pnlMenuMain"}});
    // Only the two ends differ from the shipped layout, so the comparison also proves that the ten
    // rows between them kept their values and their order.
    auto expected = shipped;
    expected.front() = "btnSave 46 64 pnlMenuSub1";
    expected.back() = "btnVersion -3 7 pnlMenuMain";
    EXPECT_EQ(Texts(ReadMenuLayout(appDir)), expected);
    EXPECT_EQ(MenuRows(), 12) << "a button without a row gets none";
    EXPECT_FALSE(fs::exists(dir / "log/Glasswing.log"));
    EXPECT_TRUE(dialogs.shown.empty());
}

// Rows put in the table (in this order) → the places read. Values stay text, for the
// menu to take as numbers when it applies them.
TEST_F(MenuLayoutStore, ReadingEndsBeforeTheFirstRowThatNamesNoPlace) {
    struct Row {
        const char* category;
        const char* name;
        std::optional<std::string> top, left, panel;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::string> read;
    };
    // The first four characters of a name are cut off whatever they are: "ABC_btnSave" gives
    // "btnSave" and "POS_" gives an empty button. "POS" is too short and ends the reading, so the
    // valid btnExpand row after it is lost too.
    const Case cases[] = {
        {"no rows", {}, {}},
        {"other categories are not read; order and repeats are kept",
         {{"MENU", "POS_btnSave", "1", "2", "pnlA"},
          {"OTHER", "POS_btnExpand", "3", "4", "pnlB"},
          {"MENU", "POS_btnSave", "5", "6", "pnlC"}},
         {"btnSave 1 2 pnlA", "btnSave 5 6 pnlC"}},
        {"values that are not numbers stay as they are",
         {{"MENU", "POS_btnSave", "x", "7a", ""}, {"MENU", "POS_btnExpand", "1.5", "2", "pnlB"}},
         {"btnSave x 7a ", "btnExpand 1.5 2 pnlB"}},
        {"the prefix's letters are not checked", {{"MENU", "ABC_btnSave", "1", "2", "p"}, {"MENU", "POS_", "1", "2", "p"}},
         {"btnSave 1 2 p", " 1 2 p"}},
        {"a name too short", {{"MENU", "POS_btnSave", "1", "2", "p"}, {"MENU", "POS", "1", "2", "p"},
                              {"MENU", "POS_btnExpand", "1", "2", "p"}},
         {"btnSave 1 2 p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the shipped rows as well, so that each case reads nothing but its own.
        Db()->ExecuteSql("DELETE FROM T_APPLI_SETTING");
        for (const Row& r : c.rows) Insert(r.category, r.name, r.top, r.left, r.panel);
        EXPECT_EQ(Texts(ReadMenuLayout(appDir)), c.read);
    }
    // Each column in turn is null in the middle of three rows. The reading must stop there, not
    // skip it: the complete third row is not returned either.
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE("NULL in column " + std::to_string(column));
        Db()->ExecuteSql("DELETE FROM T_APPLI_SETTING");
        Insert("MENU", "POS_btnSave", "1", "2", "p");
        std::optional<std::string> values[3] = {"3", "4", "q"};
        values[column].reset();
        Insert("MENU", "POS_btnExpand", values[0], values[1], values[2]);
        Insert("MENU", "POS_btnSetting", "5", "6", "r");
        EXPECT_EQ(Texts(ReadMenuLayout(appDir)), (std::vector<std::string>{"btnSave 1 2 p"}));
    }
}

// Both functions find the database through the application directory, so deleting the file is
// enough to make them fail. Writing must raise as reading does, not start a new database.
TEST_F(MenuLayoutStore, WithoutADatabaseBothRaiseAndNothingIsCreated) {
    ExpectEachFailsWithoutItsDatabase({[&] { ReadMenuLayout(appDir); },
                                       [&] { WriteMenuLayout(appDir, {{"btnSave", 1, 2, "pnlMenuMain"}}); }});
}
