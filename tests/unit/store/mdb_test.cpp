// Database access against real encrypted files: cursor behaviour, text values, numbered
// failures, transactions, and files that are missing or not ours.
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "app/unException.h"

using namespace storetest;

namespace {

class Mdb : public AppDir {
protected:
    // Leaves F_Left unset and therefore null, which the null-value case relies on. A path can be
    // stored once; a second insert of it raises.
    void Insert(TMdb& db, const std::string& path, std::int64_t top) {
        db.ExecuteSql("INSERT INTO t_SaveHow (FileName, FilePath, F_Top) VALUES (?, ?, ?)",
                      {std::string("n"), path, top});
    }
};

// "||　outer CR LF *** 「||　inner CR LF *** 「" begins every engine failure.
std::string Nested(int outer, int inner) {
    // The outer number is that of the called operation, the inner one that of the failure beneath
    // it: Nested(1766, 6159) is the start of a failed open.
    return "||　" + std::to_string(outer) + "\r\n *** 「||　" + std::to_string(inner) + "\r\n *** 「";
}

// A text shorter than the prefix compares unequal; position 0 is valid even in an empty string, so
// compare does not throw.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Reaching the end closes the record set. The first call reports that with false; a further call
// is a mistake by the caller and raises 7117.
TEST_F(Mdb, EmptyResultThenNextRecordIsFalseAndClosesTheRecordSet) {
    auto db = Db();
    db->SelectSql("SELECT * FROM t_SaveHow WHERE FilePath = ?", {std::string("/none")});
    EXPECT_FALSE(db->NextRecord());
    try {
        db->NextRecord();
        FAIL() << "a closed record set must fail";
    } catch (const Exp& e) {
        EXPECT_TRUE(StartsWith(e.Message(), "||　7117\r\n")) << e.Message();
    }
}

// The first NextRecord gives the first row, not the second, so a reading loop can call it before
// each row. Numbers come back as text, sign included.
TEST_F(Mdb, TwoRowsAreReadInTurnAsText) {
    auto db = Db();
    Insert(*db, "/a.jpg", 10);
    Insert(*db, "/b.jpg", -20);
    db->SelectSql("SELECT FilePath, F_Top FROM t_SaveHow ORDER BY FilePath");
    ASSERT_TRUE(db->NextRecord());
    EXPECT_EQ(db->FieldByName("FilePath"), "/a.jpg");
    EXPECT_EQ(db->FieldByName("f_top"), "10");  // column names match without regard to case
    ASSERT_TRUE(db->NextRecord());
    EXPECT_EQ(db->FieldByName("FilePath"), "/b.jpg");
    EXPECT_EQ(db->FieldByIndex(1), "-20");
    EXPECT_FALSE(db->NextRecord());
}

// No NextRecord is needed between a true answer and reading a field. The second call also shows
// that a new query may replace a record set still open.
TEST_F(Mdb, SelectExistsStandsOnTheFirstRow) {
    auto db = Db();
    Insert(*db, "/a.jpg", 1);
    EXPECT_TRUE(db->SelectExists("SELECT * FROM t_SaveHow WHERE FilePath = ?", {std::string("/a.jpg")}));
    EXPECT_EQ(db->FieldByName("F_Top"), "1");
    EXPECT_FALSE(db->SelectExists("SELECT * FROM t_SaveHow WHERE FilePath = ?", {std::string("/b.jpg")}));
}

// A field can be read straight after SelectSql, without NextRecord, which suits queries that give
// exactly one row.
TEST_F(Mdb, CountIsReadAtPositionZero) {
    auto db = Db();
    db->SelectSql("SELECT COUNT(*) FROM t_SaveHow WHERE FilePath = ?", {std::string("/a.jpg")});
    EXPECT_EQ(db->FieldByIndex(0), "0");
    db->SelectSql("SELECT COUNT(*) FROM T_APPLI_SETTING WHERE CATEGORY = 'MENU'");
    EXPECT_EQ(db->FieldByIndex(0), "12");
}

TEST_F(Mdb, UpdateMatchingNothingSucceedsAndChangesNothing) {
    auto db = Db();
    // No row has this name, so nothing is updated and no failure is raised. The count below works
    // because no shipped row holds 1 in this column.
    db->ExecuteSql("UPDATE T_APPLI_SETTING SET VALUE_INT_01 = 1 WHERE CATEGORY = 'MENU' AND NAME = 'POS_none'");
    db->SelectSql("SELECT COUNT(*) FROM T_APPLI_SETTING WHERE VALUE_INT_01 = 1");
    EXPECT_EQ(db->FieldByIndex(0), "0");
}

TEST_F(Mdb, PathWithApostropheTravelsAsParameter) {
    // Pasted into the SQL text, the apostrophe would end the string literal early; as a parameter
    // it comes back unchanged.
    const std::string path = "/home/u/my pictures/O'Brien.jpg";
    auto db = Db();
    Insert(*db, path, 5);
    ASSERT_TRUE(db->SelectExists("SELECT * FROM t_SaveHow WHERE FilePath = ?", {path}));
    EXPECT_EQ(db->FieldByName("FilePath"), path);
}

// All cases share one connection, so each failure must also leave it usable for the next case.
// Engine failures carry two numbers, misuse of a record set just one.
TEST_F(Mdb, FailuresCarryTheirNumbers) {
    auto db = Db();
    Insert(*db, "/a.jpg", 1);  // F_Left stays null
    const struct {
        const char* what;
        std::function<void()> run;
        std::string prefix;
    } cases[] = {
        {"SelectSql, bad SQL", [&] { db->SelectSql("SELECT * FROM no_such_table"); }, Nested(1058, 5224)},
        {"SelectExists, bad SQL", [&] { db->SelectExists("SELEC 1"); }, Nested(3562, 4470)},
        {"ExecuteSql, bad SQL", [&] { db->ExecuteSql("UPDATE t_SaveHow SET nope = 1"); }, Nested(1865, 4773)},
        {"ExecuteSql, duplicate path", [&] { Insert(*db, "/a.jpg", 2); }, Nested(1865, 4773)},
        {"two statements in one text", [&] { db->SelectSql("SELECT 1; DROP TABLE t_SaveHow"); },
         Nested(1058, 5224)},
        {"fewer parameters than placeholders", [&] { db->SelectSql("SELECT ?, ?", {std::string("x")}); },
         Nested(1058, 5224)},
        {"FieldByName, no such column",
         [&] {
             // Moves to the existing row first, so that the unknown column name is the only thing
             // wrong.
             db->SelectSql("SELECT * FROM t_SaveHow");
             db->NextRecord();
             db->FieldByName("Nope");
         },
         "||　3815\r\n"},
        {"FieldByName, null value",
         [&] {
             // F_Left is null in the one row. A null raises instead of reading as empty text, so
             // callers must expect the failure.
             db->SelectExists("SELECT * FROM t_SaveHow");
             db->FieldByName("F_Left");
         },
         "||　3815\r\n"},
        {"FieldByIndex, past the last column",
         [&] {
             // The result has one column, so index 0 is the last valid one and 1 lies just past
             // it.
             db->SelectSql("SELECT COUNT(*) FROM t_SaveHow");
             db->FieldByIndex(1);
         },
         "||　6596\r\n"},
        {"FieldByIndex, after the last row",
         [&] {
             // The query gives one row: the first NextRecord stands on it, the second returns
             // false, and then even index 0 has nothing to read.
             db->SelectSql("SELECT 1");
             db->NextRecord();
             db->NextRecord();
             db->FieldByIndex(0);
         },
         "||　6596\r\n"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const Exp& e) {
            EXPECT_TRUE(StartsWith(e.Message(), c.prefix)) << c.what << ": " << e.Message();
        }
    }
    // One row proves two things: the DROP after the semicolon never ran, and the refused duplicate
    // added nothing.
    db->SelectSql("SELECT COUNT(*) FROM t_SaveHow");
    EXPECT_EQ(db->FieldByIndex(0), "1") << "the table survives";
}

TEST_F(Mdb, FailedStatementLeavesNoTransactionOpen) {
    // Stays open until the end of the test, so a lock it kept after the failed insert would block
    // the second connection's write.
    auto first = Db();
    Insert(*first, "/a.jpg", 1);
    EXPECT_THROW(Insert(*first, "/a.jpg", 2), Exp);
    // An open transaction would hold the write lock and make this wait, then fail.
    auto second = Db();
    Insert(*second, "/b.jpg", 3);
    // The first connection must also see the row the second one wrote: /a.jpg and /b.jpg make 2.
    first->SelectSql("SELECT COUNT(*) FROM t_SaveHow");
    EXPECT_EQ(first->FieldByIndex(0), "2");
    first->Close();
    second->Close();
}

TEST_F(Mdb, OpenFailsOnFilesThatAreNotOursAndLeavesThemUntouched) {
    // Taken before any case runs, as the reference for the wrong-password case and the source of
    // the truncated file.
    const std::string shipped = ReadBytes(DbPath());
    const std::string missing = appDir + "db/missing.wlv";
    // The quote and comment marks in the wrong password would change the meaning of an SQL text it
    // was pasted into. The empty file matters because SQLite by itself takes one for a new, empty
    // database.
    const struct {
        const char* what;
        std::string path;
        std::string password;
        std::optional<std::string> bytes;  // written to the path first; none: no file
    } cases[] = {
        {"missing file", missing, kShippedPassword, std::nullopt},
        {"another password", DbPath(), "NotTheKey'; --", shipped},
        {"not a database", appDir + "db/text.wlv", kShippedPassword, std::string("just some text\n")},
        {"truncated", appDir + "db/cut.wlv", kShippedPassword, shipped.substr(0, 100)},
        {"empty file", appDir + "db/empty.wlv", kShippedPassword, std::string()},
    };
    for (const auto& c : cases) {
        if (c.bytes) WriteBytes(c.path, *c.bytes);
        try {
            TMdb db(c.path, c.password);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const Exp& e) {
            EXPECT_TRUE(StartsWith(e.Message(), Nested(1766, 6159))) << c.what << ": " << e.Message();
            // Messages can end up in the log or a dialog, so the password must not appear in them.
            EXPECT_EQ(e.Message().find(c.password), std::string::npos) << c.what << ": password in the text";
        }
        if (c.bytes) {
            EXPECT_EQ(ReadBytes(c.path), *c.bytes) << c.what << ": file changed";
        } else {
            // SQLite's default open creates a missing file; here a mistyped path must not leave an
            // empty database behind.
            EXPECT_FALSE(fs::exists(c.path)) << c.what << ": file created";
        }
        // A rollback journal beside the file would mean that a write had been started.
        EXPECT_FALSE(fs::exists(c.path + "-journal")) << c.what;
    }
}

TEST_F(Mdb, PasswordComesFromTheEnvironmentOrTheSettingsFile) {
    // SetUp removed the variable, so this value does not come from the environment.
    EXPECT_EQ(AppDatabasePassword(appDir), kShippedPassword);
    // The environment wins over the settings file, which is still in place here. The variable
    // belongs to the whole process, hence its removal before the file is tried again.
    setenv("GLASSWING_DB_PASSWORD", "FromEnv", 1);
    EXPECT_EQ(AppDatabasePassword(appDir), "FromEnv");
    unsetenv("GLASSWING_DB_PASSWORD");

    // Like the auto-size choice, the password has a default: no element, or no file.
    WriteBytes(dir / "conf/Glasswing.xml", "<GLASSWING><PICTURE_BODY/></GLASSWING>");
    EXPECT_EQ(AppDatabasePassword(appDir), kShippedPassword) << "no element";
    fs::remove(dir / "conf/Glasswing.xml");
    EXPECT_EQ(AppDatabasePassword(appDir), kShippedPassword) << "no file";

    // The default covers an absent element or file only. An element that is there but empty, or a
    // file that does not parse, raises instead of falling back.
    const std::pair<const char*, std::string> broken[] = {
        {"empty element", "<GLASSWING><DATABASE><PASSWORD></PASSWORD></DATABASE></GLASSWING>"},
        {"malformed file", "<GLASSWING><DATABASE>"},
    };
    for (const auto& [what, xml] : broken) {
        WriteBytes(dir / "conf/Glasswing.xml", xml);
        try {
            AppDatabasePassword(appDir);
            ADD_FAILURE() << what;
        } catch (const Exp& e) {
            EXPECT_TRUE(StartsWith(e.Message(), "||　1766\r\n")) << what << ": " << e.Message();
        }
    }
}

TEST_F(Mdb, APreparedKeyDecidesNothing) {
    // Prepared ahead (another thread, before the first open), the key must neither let a
    // wrong password in nor keep the right one out, and a file that is not there or not a
    // regular file must not hold the caller.
    const std::string fifo = appDir + "db/pipe.wlv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PrepareDatabaseKey(appDir + "db/missing.wlv", kShippedPassword);
    PrepareDatabaseKey(fifo, kShippedPassword);
    // The wrong key is prepared before the right one for the same file, so neither may stand in
    // for the other when the two opens below give their own passwords.
    PrepareDatabaseKey(DbPath(), "NotTheKey");
    PrepareDatabaseKey(DbPath(), kShippedPassword);
    EXPECT_THROW(TMdb(DbPath(), "NotTheKey"), Exp);
    TMdb db(DbPath(), kShippedPassword);
    // Bound as an integer, 1 equals 1 and the rows match. Bound as text it would match none, since
    // SQLite converts neither side when no column is involved.
    EXPECT_TRUE(db.SelectExists("SELECT * FROM T_APPLI_SETTING WHERE 1 = ?", {std::int64_t(1)}));
    db.Close();
}
