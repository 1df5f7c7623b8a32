// Database actions of a picture window, timed on a real encrypted database in /tmp:
// opening alone, one RecordDisplay and one ApplyStoredDisplay, each opening, running its
// statements and closing. TMdb derives the key once per process; a plain keyed open of the
// engine (the key derived from the password at every open) is timed beside it, and so is
// the first TMdb open of the process. Prints medians; asserts nothing.
//
//   bench_store [iterations]
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "app/unLog.h"
#include "store/unMdb.h"
#include "store/unMdbCreate.h"
#include "store/unSetting.h"
#include "store/unStoredDisplay.h"

namespace fs = std::filesystem;

namespace {

// Answers with fixed geometry and ignores every setter, so each timed run of RecordDisplay and
// ApplyStoredDisplay starts from the same window state, whatever the run before tried to change.
class Window : public IPictureDisplay {
public:
    int WindowTop() const override { return 20; }
    int WindowLeft() const override { return 10; }
    int WindowWidth() const override { return 400; }
    int WindowHeight() const override { return 300; }
    void SetWindowTop(int) override {}
    void SetWindowLeft(int) override {}
    void SetWindowWidth(int) override {}
    void SetWindowHeight(int) override {}
    int PictureTop() const override { return -40; }
    int PictureLeft() const override { return -50; }
    int PictureWidth() const override { return 800; }
    int PictureHeight() const override { return 600; }
    void SetPictureTop(int) override {}
    void SetPictureLeft(int) override {}
    bool StretchPicture(float) override { return true; }
    bool PlaceSizeGrips() override { return true; }
    std::string PicturePath() const override { return "/home/u/pictures/photo.png"; }
};

// Times each run separately and takes the middle of the sorted samples. There is no warm-up call,
// so a one-time cost lands in the first sample. n must be at least 1, or the index below has
// nothing to point at. With 21 runs it picks the 11th smallest; with an even count such as 4 it
// picks the upper middle one, ms[2].
double MedianMs(int n, const std::function<void()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Opens its own read-only connection, runs one statement and returns the first column of the first
// row as text. The result stays "?" if opening, keying, preparing or stepping fails.
std::string Pragma(const std::string& path, const std::string& password, const char* sql) {
    sqlite3* db = nullptr;
    std::string value = "?";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_key(db, password.data(), static_cast<int>(password.size())) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            // The text belongs to the statement, so it is copied into value before the finalize
            // below releases it.
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        // Does nothing when s is still null after a failed prepare. It has to come before the
        // close, which refuses while a statement is open.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi and is raised to 1, which keeps MedianMs within
    // its precondition.
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/gw-bench-store-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    // The trailing slash matters: the log path below is made by plain concatenation.
    const std::string appDir = dir.string() + "/";
    fs::create_directories(dir / "conf");
    fs::create_directories(dir / "db");
    fs::create_directories(dir / "log");
    fs::copy_file(GW_SOURCE_DIR "/dist/conf/Glasswing.xml", dir / "conf/Glasswing.xml");
    const std::string password = AppDatabasePassword(appDir);
    const std::string dbPath = AppDatabasePath(appDir);
    CreateDatabase(dbPath, password, {GW_SOURCE_DIR "/dist/db/schema.sql", GW_SOURCE_DIR "/dist/db/seed.sql"});
    TLog log(false, appDir + "log/", "Glasswing.log");
    AppLog = &log;
    TRecordingDialogs dialogs;
    SetDialogs(&dialogs);
    Window window;

    // Has to stay ahead of the next measurement, whose first run would otherwise pay for the key
    // derivation. With one run the median is that single sample.
    const double firstOpen = MedianMs(1, [&] { TMdb(dbPath, password).Close(); });
    const double open = MedianMs(n, [&] { TMdb(dbPath, password).Close(); });
    const double passwordOpen = MedianMs(n, [&] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_key(db, password.data(), static_cast<int>(password.size()));
        // SQLCipher derives the key only when a page is first needed, so this query brings the
        // derivation into the timed span.
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    const double settingsRead = MedianMs(n, [&] { (void)AppDatabasePassword(appDir); });
    const double record = MedianMs(n, [&] { RecordDisplay(window, appDir); });
    // Runs after the RecordDisplay rounds, so the database has already been through those updates.
    const double apply = MedianMs(n, [&] { ApplyStoredDisplay(window, appDir); });
    dialogs.shown.clear();

    std::printf("store: SQLCipher %s, KDF PBKDF2 %s iterations, page size %s\n",
                Pragma(dbPath, password, "PRAGMA cipher_version").c_str(),
                Pragma(dbPath, password, "PRAGMA kdf_iter").c_str(),
                Pragma(dbPath, password, "PRAGMA cipher_page_size").c_str());
    std::printf("store: median of %d runs\n", n);
    std::printf("  keyed open + close, key derived each time %6.2f ms\n", passwordOpen);
    std::printf("  TMdb open + close, first in the process  %8.2f ms\n", firstOpen);
    std::printf("  TMdb open + close, derived key reused    %8.2f ms   ratio to keyed open %.3f\n", open,
                open / passwordOpen);
    std::printf("  password from the settings file          %8.2f ms\n", settingsRead);
    std::printf("  RecordDisplay (open, count, update, close) %6.2f ms\n", record);
    // The ratio is the median over the 50 ms goal: 12.5 ms prints 0.25 and "met", while exactly 50
    // ms counts as "NOT met".
    std::printf("  ApplyStoredDisplay (open, select, close) %8.2f ms   goal < 50 ms: %s (ratio %.2f)\n", apply,
                apply < 50 ? "met" : "NOT met", apply / 50.0);
    std::printf("  record + recall cycle                     %8.2f ms\n", record + apply);
    std::printf("  share of recall spent opening             %8.0f %%\n", 100.0 * open / apply);

    // Both globals point at locals of main, so they are cleared before those objects are
    // destroyed.
    SetDialogs(nullptr);
    AppLog = nullptr;
    fs::remove_all(dir);
    return 0;
}
