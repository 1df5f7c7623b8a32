// Each user's own data for a system install: folders made, templates copied whole and
// never over what the user already has, also when several starts race.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/unUserData.h"
#include "platform/core/Exception.h"

namespace fs = std::filesystem;

namespace {

// Reads raw bytes, so comparing a copy with its template is exact.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file on return.
// An existing file is replaced.
void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

mode_t Mode(const fs::path& p) {
    struct stat s{};
    stat(p.c_str(), &s);
    // The mask drops the file type bits and leaves the permissions, which can then be compared
    // with values such as 0700.
    return s.st_mode & 07777;
}

// Gives each test a fresh temporary root holding only the templates. The user's home below it does
// not exist yet, so the code under test has to create the whole chain of folders.
class UserData : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-userdata-XXXXXX";
        dir = mkdtemp(pattern);
        fs::create_directories(dir / "share");
        Write(dir / "share" / "Glasswing.xml", "<GLASSWING>settings</GLASSWING>\n");
        // 3 << 20 is 3 MiB; a copy that stops after a partial write would show up as a shorter
        // file.
        Write(dir / "share" / "Glasswing.wlv", std::string(3 << 20, 'd'));  // larger than one write
    }
    void TearDown() override { fs::remove_all(dir); }
    // Names other than the expected ones: temporary files left behind.
    std::vector<std::string> Strays(const fs::path& folder, const std::string& expected) const {
        std::vector<std::string> strays;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename() != expected) strays.push_back(e.path().filename());
        }
        return strays;
    }
    TDataPlaces PerUser() const {
        TDataPlaces p((dir / "home/.config/glasswing/").string(), (dir / "home/.local/share/glasswing/").string(),
                      (dir / "home/.local/state/glasswing/").string());
        // This flag is what makes PrepareUserData act; with it off nothing is created, as the test
        // of the layout beside the executable shows.
        p.PerUser = true;
        p.TemplateSettings = (dir / "share/Glasswing.xml").string();
        p.TemplateDatabase = (dir / "share/Glasswing.wlv").string();
        return p;
    }
    fs::path dir;
};

}  // namespace

TEST_F(UserData, TheFirstStartMakesThePrivateFoldersAndCopiesTheTemplates) {
    const TDataPlaces p = PerUser();
    PrepareUserData(p);
    for (const std::string& folder : {p.ConfDir, p.DbDir, p.LogDir}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(Mode(folder), 0700u) << folder;
    }
    EXPECT_EQ(Read(p.SettingsFile()), Read(p.TemplateSettings));
    EXPECT_EQ(Read(p.DatabaseFile()), Read(p.TemplateDatabase));
    EXPECT_EQ(Mode(p.SettingsFile()), 0600u);
    EXPECT_EQ(Mode(p.DatabaseFile()), 0600u);
    // Logs have no template, so the folder starts out empty.
    EXPECT_TRUE(fs::is_empty(p.LogDir));
    EXPECT_EQ(Strays(p.ConfDir, "Glasswing.xml"), std::vector<std::string>{});

    // A later start keeps what the user has made of them.
    Write(p.SettingsFile(), "mine");
    // Only the database is removed, which shows that each file is decided by itself: the edited
    // settings stay while the database is copied again.
    fs::remove(p.DatabaseFile());
    PrepareUserData(p);
    EXPECT_EQ(Read(p.SettingsFile()), "mine");
    EXPECT_EQ(Read(p.DatabaseFile()), Read(p.TemplateDatabase)) << "a lost database comes back";
}

TEST_F(UserData, BesideTheExecutableNothingIsMade) {
    const TDataPlaces beside((dir / "app/").string());
    PrepareUserData(beside);
    EXPECT_FALSE(fs::exists(dir / "app"));
}

TEST_F(UserData, FailuresNameWhatFailedAndLeaveNoHalfFile) {
    TDataPlaces p = PerUser();
    // Only the settings template is missing, so the error has to name that path.
    p.TemplateSettings = (dir / "share/missing.xml").string();
    try {
        PrepareUserData(p);
        ADD_FAILURE() << "a missing template must fail";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("missing.xml"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(fs::exists(p.SettingsFile()));
    // No file is expected here, so a temporary left by the failed copy would be listed. The folder
    // itself must exist, or iterating it would throw.
    EXPECT_EQ(Strays(p.ConfDir, ""), std::vector<std::string>{});

    Write(dir / "blocker", "a file where a folder should be");
    try {
        // "blocker" is a regular file, so no folder can be made beneath it.
        MakeDirectories((dir / "blocker/sub/").string(), 0700);
        ADD_FAILURE() << "a file in the way must fail";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("blocker"), std::string::npos) << e.Message();
    }
}

// Uses real processes, not threads, because the race is between separate starts of the program.
TEST_F(UserData, RacingStartsCopyOnceAndWhole) {
    const TDataPlaces p = PerUser();
    // Made beforehand, so that the children compete for the copy and not for the folder.
    MakeDirectories(p.DbDir, 0700);
    constexpr int kStarts = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                // The exit code carries the outcome: 10 for copied, 11 for already there, 12 for
                // an exception. _exit ends the child at once, so it never reaches TearDown and
                // cannot delete the folder its siblings are using.
                _exit(CopyIfAbsent(p.TemplateDatabase, p.DatabaseFile(), 0600) ? 10 : 11);
            } catch (...) {
                // An exception must not leave the child's branch, or the child would carry on as a
                // second copy of the test run.
                _exit(12);
            }
        }
        children.push_back(pid);
    }
    int copied = 0, found = 0;
    for (const pid_t pid : children) {
        int status = 0;
        // Waiting for each child in turn ensures that the copies are finished before the file is
        // compared.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        copied += WEXITSTATUS(status) == 10;
        found += WEXITSTATUS(status) == 11;
    }
    EXPECT_EQ(copied, 1);
    // A child that threw is in neither count, so this sum falls short if one fails.
    EXPECT_EQ(found, kStarts - 1);
    EXPECT_EQ(Read(p.DatabaseFile()), Read(p.TemplateDatabase));
    // The starts that lost the race must have cleared away their temporary files too.
    EXPECT_EQ(Strays(p.DbDir, "Glasswing.wlv"), std::vector<std::string>{});
}
