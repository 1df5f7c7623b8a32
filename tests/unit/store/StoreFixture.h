#pragma once
// A fresh application directory in /tmp: conf/Glasswing.xml as shipped, a new database
// made from the shipped scripts, an empty log/; the log and the dialogs point at it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/ui/Dialogs.h"
#include "app/unLog.h"
#include "store/unMdb.h"
#include "store/unMdbCreate.h"
#include "store/unSetting.h"

namespace storetest {

namespace fs = std::filesystem;

inline const std::string kShippedPassword = "MoraLine";

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class AppDir : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("GLASSWING_DB_PASSWORD");
        char pattern[] = "/tmp/gw-store-XXXXXX";
        dir = mkdtemp(pattern);
        appDir = dir.string() + "/";
        fs::create_directories(dir / "log");
        fs::create_directories(dir / "conf");
        fs::create_directories(dir / "db");
        fs::copy_file(fs::path(GW_SOURCE_DIR) / "dist/conf/Glasswing.xml", dir / "conf/Glasswing.xml");
        CreateDatabase(DbPath(), kShippedPassword,
                       {GW_SOURCE_DIR "/dist/db/schema.sql", GW_SOURCE_DIR "/dist/db/seed.sql"});
        log = std::make_unique<TLog>(true, appDir + "log/", "Glasswing.log");
        AppLog = log.get();
        SetSettingReport(WriteMessage);
        SetDialogs(&dialogs);
    }
    void TearDown() override {
        SetDialogs(nullptr);
        SetSettingReport(nullptr);
        AppLog = nullptr;
        fs::remove_all(dir);
    }

    std::string DbPath() const { return appDir + "db/Glasswing.wlv"; }
    std::unique_ptr<TMdb> Db() const { return std::make_unique<TMdb>(DbPath(), kShippedPassword); }

    // The log lines after the date and time, without CR LF.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadBytes(dir / "log/Glasswing.log"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto at = line.find(" :: ");
            lines.push_back(at == std::string::npos ? line : line.substr(at));
        }
        return lines;
    }

    // Each store function, without its database: the failure of a missing one (1766 over
    // 6159), no database made, nothing logged or shown (the store only raises).
    void ExpectEachFailsWithoutItsDatabase(const std::vector<std::function<void()>>& actions) {
        fs::remove(DbPath());
        for (const auto& action : actions) {
            try {
                action();
                ADD_FAILURE() << "no failure without a database";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message().rfind("||　1766\r\n *** 「||　6159", 0), 0u) << e.Message();
            }
        }
        EXPECT_FALSE(fs::exists(DbPath())) << "the database is never created";
        EXPECT_FALSE(fs::exists(dir / "log/Glasswing.log"));
        EXPECT_TRUE(dialogs.shown.empty());
    }

    fs::path dir;
    std::string appDir;
    std::unique_ptr<TLog> log;
    TRecordingDialogs dialogs;
};

}  // namespace storetest
