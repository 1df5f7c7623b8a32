// The database engine, opened at first use: the store reaches the very library linked
// here and its functions work; a library or function that cannot be loaded is a numbered
// store failure like a missing file, and the next use tries again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/unException.h"
#include "store/unMdb.h"
#include "store/unMdbCreate.h"
#include "store/unSqlEngine.h"

namespace {

std::string Hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Nested(int outer, int inner) {
    return "||　" + std::to_string(outer) + "\r\n *** 「||　" + std::to_string(inner) + "\r\n *** 「";
}

TEST(SqlEngine, IsTheLinkedSqlCipherAndItsFunctionsWork) {
    const TSqlEngine& engine = SqlEngine();
    // A second copy of the engine in the process would keep file locks of its own and
    // break the other's; the same static text proves it is one library.
    EXPECT_EQ(static_cast<const void*>(engine.errstr(SQLITE_NOTADB)),
              static_cast<const void*>(sqlite3_errstr(SQLITE_NOTADB)));

    // RFC 6070, 2 iterations.
    unsigned char key[20] = {};
    ASSERT_EQ(engine.PKCS5_PBKDF2_HMAC_SHA1("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 2,
                                            sizeof key, key),
              1);
    EXPECT_EQ(Hex(key, sizeof key), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");

    sqlite3* db = nullptr;
    ASSERT_EQ(engine.open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(engine.prepare_v2(db, "PRAGMA cipher_version", -1, &s, nullptr), SQLITE_OK);
    EXPECT_EQ(engine.step(s), SQLITE_ROW) << "not an engine that encrypts";
    EXPECT_GT(engine.column_bytes(s, 0), 0);
    engine.finalize(s);
    EXPECT_EQ(engine.close(db), SQLITE_OK);
}

struct LoadFailure {
    const char* what;
    const char* sqlcipher;  // "": the build's
    const char* crypto;
    const char* text;        // the failure's text begins so
    const char* loaderText;  // and carries the system loader's words
};

// Runs in a fresh process (the engine is loaded once per process). Returns the number of
// faults, each described on standard error.
int FailingLoad(const LoadFailure& c) {
    int faults = 0;
    auto fault = [&](std::string text) {
        for (size_t at; (at = text.find_first_of("\r\n")) != std::string::npos;) {
            text.replace(at, 1, text[at] == '\r' ? "\\r" : "\\n");
        }
        std::fprintf(stderr, "%s: %s\n", c.what, text.c_str());
        ++faults;
    };
    char pattern[] = "/tmp/gw-engine-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string db = dir + "/Glasswing.wlv";
    SetSqlEngineLibraries(c.sqlcipher, c.crypto);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            TMdb mdb(db, "MoraLine");
            fault("opened");
        } catch (const Exp& e) {
            if (!StartsWith(e.Message(), Nested(1766, 6159) + c.text) ||
                e.Message().find(c.loaderText) == std::string::npos) {
                fault("attempt " + std::to_string(attempt) + ": " + e.Message());
            }
        } catch (...) {
            fault("not the store's failure type");
        }
    }
    PrepareDatabaseKey(db, "MoraLine");  // leaves the failure to the open
    try {
        CreateDatabase(db, "MoraLine", {});
        fault("created");
    } catch (const Exception& e) {
        if (!StartsWith(e.Message(), c.text)) fault("create: " + e.Message());
    }

    // Nothing stays broken: with the build's libraries the next use works.
    SetSqlEngineLibraries("", "");
    try {
        CreateDatabase(db, "MoraLine", {GW_SOURCE_DIR "/dist/db/schema.sql"});
        TMdb mdb(db, "MoraLine");
        mdb.SelectSql("SELECT COUNT(*) FROM t_SaveHow");
        if (mdb.FieldByIndex(0) != "0") fault("a new database with rows");
        mdb.Close();
    } catch (const Exception& e) {
        fault("after the failure: " + e.Message());
    }
    std::filesystem::remove_all(dir);
    return faults;
}

TEST(SqlEngineLoad, FailsAsAStoreFailureNamingWhatIsMissing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, the engine not yet loaded
    const LoadFailure cases[] = {
        {"no engine library", "libgw-no-such-engine.so.0", "", "cannot load libgw-no-such-engine.so.0: ",
         "cannot open shared object file"},
        {"no crypto library", "", "libgw-no-such-crypto.so.3", "cannot load libgw-no-such-crypto.so.3: ",
         "cannot open shared object file"},
        {"engine function missing", "libm.so.6", "", "libm.so.6 has no sqlite3_open_v2: ", "undefined symbol"},
        {"crypto function missing", "", "libm.so.6", "libm.so.6 has no PKCS5_PBKDF2_HMAC_SHA1: ",
         "undefined symbol"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                const int faults = FailingLoad(c);
                std::fflush(stderr);
                std::_Exit(faults == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}

}  // namespace
