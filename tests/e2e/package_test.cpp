// The Debian package, built from this tree by scripts/package.sh: lintian's verdict, its
// files, and the program unpacked into a temporary root (never installed) and run as two
// users with their own homes would run it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "E2E.h"
#include "store/unStoredDisplay.h"

namespace fs = std::filesystem;

namespace {

bool OnPath(const std::string& tool) {
    // The tool name goes in as an argument, which the shell sees as $0, so it is looked up as one
    // word and never parsed as shell code.
    return Run({"sh", "-c", "command -v \"$0\" >/dev/null", tool});
}

class Package : public ::testing::Test {
protected:
    // Runs once before the tests of the suite. A failure is only noted in problem_, and SetUp
    // turns it into a failure of each test with the reason as its text.
    static void SetUpTestSuite() {
        if (!OnPath("dpkg-deb") || !OnPath("dpkg-shlibdeps")) {
            problem_ = "dpkg-deb or dpkg-shlibdeps is missing (scripts/setup.sh test installs them)";
            return;
        }
        deb_ = BuiltPackage();
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/gw-package-XXXXXX";
        dir_ = mkdtemp(pattern);
        if (deb_.empty()) {
            problem_ = "scripts/package.sh failed";
        } else if (!::Run({"dpkg-deb", "-x", deb_.string(), (dir_ / "root").string()})) {
            problem_ = "the package could not be unpacked";
        }
    }
    // Each test runs in a process of its own: the package is made once, under a lock,
    // and again only when the program or what the package holds has changed since.
    static fs::path BuiltPackage() {
        const fs::path out = GW_BINARY_DIR "/package-test";
        fs::create_directories(out);
        // The lock belongs to the open file, so a program started below that inherited the
        // descriptor could keep it held after the close here. O_CLOEXEC prevents that.
        const int lock = open((out / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) return {};
        auto newest = fs::last_write_time(GW_BINARY_DIR "/app/Glasswing");
        // The walk also visits the directories below dist, so adding or removing a file in one of
        // them counts as a change through the directory's own time.
        for (const auto& e : fs::recursive_directory_iterator(GW_SOURCE_DIR "/dist"))
            newest = std::max(newest, e.last_write_time());
        newest = std::max(newest, fs::last_write_time(GW_SOURCE_DIR "/scripts/package.sh"));
        fs::path deb;
        // A package exactly as old as the newest input still counts as current; one even slightly
        // older leads to a new build.
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".deb" && e.last_write_time() >= newest) deb = e.path();
        if (deb.empty()) {
            // Old packages go first, so that the search after the build can find only what the
            // script has just made, even if a new version changed the file name.
            for (const auto& e : fs::directory_iterator(out))
                if (e.path().extension() == ".deb") fs::remove(e.path());
            if (::Run({"bash", GW_SOURCE_DIR "/scripts/package.sh", "--out", out.string()},
                    {"GW_BUILD_DIR=" GW_BINARY_DIR})) {
                for (const auto& e : fs::directory_iterator(out))
                    if (e.path().extension() == ".deb") deb = e.path();
            }
        }
        // Closing the descriptor releases the lock, after which a waiting process finds the
        // finished package. A failed build returns an empty path, which SetUpTestSuite reports.
        close(lock);
        return deb;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a package
        // that was not unpacked.
        ASSERT_EQ(problem_, "");
        root = dir_ / "root";
        // The program is started through its link in usr/bin, as a user's shell would find it, and
        // not by its real path in usr/lib.
        app.executable = root / "usr/bin/glasswing";
    }
    // The environment of a user whose home is `home`, with the XDG defaults.
    static std::vector<std::string> UserEnvironment(const fs::path& home) {
        // The entries without an equals sign name variables the user is to be without, so values
        // from the developer's own session cannot redirect the data or supply a password.
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                "GLASSWING_DB_PASSWORD"};
    }
    static TDataPlaces PlacesOf(const fs::path& home) {
        // These are the places that follow from HOME alone, in the order settings, data, state.
        // They must agree with UserEnvironment, or the tests would look where the program does not
        // write.
        return {(home / ".config/glasswing/").string(), (home / ".local/share/glasswing/").string(),
                (home / ".local/state/glasswing/").string()};
    }
    static std::string Version() {
        // glasswing_<version>_<arch>.deb
        const std::string name = deb_.filename().string();
        // For glasswing_X.Y_amd64.deb the underscores are at 9 and 13, so 3 characters from
        // position 10 are taken: X.Y.
        const auto first = name.find('_'), last = name.rfind('_');
        return name.substr(first + 1, last - first - 1);
    }

    // Shared by the whole suite and written only in SetUpTestSuite; root and app below are made
    // anew for each test.
    static inline fs::path dir_, deb_;
    static inline std::string problem_;
    fs::path root;
    AppRun app;
};

}  // namespace

TEST_F(Package, LintianFindsNoErrors) {
    if (!OnPath("lintian")) GTEST_SKIP() << "lintian is missing (scripts/setup.sh test installs it)";
    // Warnings are printed for the reader; only errors fail.
    EXPECT_TRUE(::Run({"lintian", "--fail-on", "error", "--allow-root", deb_.string()}));
}

TEST_F(Package, HoldsTheProgramItsTemplatesAndItsDescriptions) {
    // The text of the link itself is compared. It has to be relative: an absolute target would
    // lead out of the temporary root to the host's own /usr.
    EXPECT_EQ(fs::read_symlink(root / "usr/bin/glasswing"), "../lib/glasswing/Glasswing");
    EXPECT_TRUE(fs::is_regular_file(root / "usr/lib/glasswing/Glasswing"));
    std::vector<std::string> inAppDir;
    for (const auto& e : fs::directory_iterator(root / "usr/lib/glasswing")) inAppDir.push_back(e.path().filename());
    // A directory is listed in no defined order, and the comparison below is exact: one file too
    // many fails it as well as one too few.
    std::sort(inAppDir.begin(), inAppDir.end());
    EXPECT_EQ(inAppDir, (std::vector<std::string>{"Glasswing", "glasswing-formats.so"}))
        << "the program and its format readers, no data beside a system-wide program";
    EXPECT_EQ(FileText(root / "usr/share/glasswing/Glasswing.xml"), FileText(GW_BINARY_DIR "/app/conf/Glasswing.xml"));
    EXPECT_EQ(FileText(root / "usr/share/glasswing/Glasswing.wlv"), FileText(GW_BINARY_DIR "/app/db/Glasswing.wlv"));
    for (const char* file : {"usr/share/man/man1/glasswing.1.gz", "usr/share/doc/glasswing/copyright",
                             "usr/share/doc/glasswing/changelog.gz", "usr/share/icons/hicolor/scalable/apps/glasswing.svg",
                             "usr/share/icons/hicolor/48x48/apps/glasswing.png"}) {
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    }
    const fs::path entry = root / "usr/share/applications/glasswing.desktop";
    // The newlines on both sides make this match the whole line, so extra arguments or a path
    // before the program name would fail.
    EXPECT_NE(FileText(entry).find("\nExec=glasswing %f\n"), std::string::npos);
    if (OnPath("desktop-file-validate")) {
        EXPECT_TRUE(::Run({"desktop-file-validate", entry.string()}));
    }
}

TEST_F(Package, HelpAndVersionAnswerWithoutADisplayAndCreateNothing) {
    const fs::path home = dir_ / "help-home", out = dir_ / "out";
    fs::create_directories(home);
    std::vector<std::string> env = UserEnvironment(home);
    // Without these two names the program could still reach the display of the session that runs
    // the tests.
    env.push_back("DISPLAY");
    env.push_back("WAYLAND_DISPLAY");
    ASSERT_EQ(app.WaitExit(app.Start({"--help"}, env, {}, out), 20000), 0);
    const std::string help = FileText(out);
    for (const fs::path& file : {home / ".config/glasswing/Glasswing.xml", home / ".local/share/glasswing/Glasswing.wlv",
                                 home / ".local/state/glasswing/Glasswing.log"}) {
        EXPECT_NE(help.find(file.string()), std::string::npos) << file << " in\n" << help;
    }
    ASSERT_EQ(app.WaitExit(app.Start({"--version"}, env, {}, out), 20000), 0);
    // The version comes from the package's file name, so this ties the program's own answer to
    // what the package claims. Reading the first line relies on the second run having replaced the
    // help text in the file.
    EXPECT_EQ(FileText(out).substr(0, FileText(out).find('\n')), "Glasswing " + Version());
    // Covers both runs: not even an empty settings or data directory may have been made.
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(Package, EachUserGetsTheirOwnDataAtTheFirstStartAndKeepsIt) {
    REQUIRE_XVFB();
    // Has to come before XView is made and before any start, since UserEnvironment says nothing
    // about the display. A platform forced through QT_QPA_PLATFORM could keep the window off this
    // X server.
    setenv("DISPLAY", XvfbServer::Shared().Display().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    XView x;
    ASSERT_NE(x.dpy, nullptr);
    const fs::path picture = dir_ / "kept.jpg";
    WriteBytes(picture, JpegBytes(64, 48));
    // Read before the first start, so the comparison at the end can tell whether any of the starts
    // wrote to the templates.
    const std::string settingsTemplate = FileText(root / "usr/share/glasswing/Glasswing.xml");
    const std::string databaseTemplate = FileText(root / "usr/share/glasswing/Glasswing.wlv");
    // Shows the picture as the user of `home`, then ends it.
    auto showAs = [&](const fs::path& home) {
        const pid_t pid = app.Start({picture.string()}, UserEnvironment(home));
        WindowInfo w;
        const bool shown = x.WaitForWindow("kept.jpg", w);
        kill(pid, SIGTERM);
        // A negative result means the process has not ended in time. The second wait collects the
        // killed process, so that the next start does not overlap with this one.
        if (app.WaitExit(pid, 5000) < 0) kill(pid, SIGKILL), app.WaitExit(pid, 5000);
        // The result is handed back instead of asserted here, so the process is ended even when
        // its window never came.
        return shown;
    };
    const fs::path alice = dir_ / "alice", bob = dir_ / "bob";
    fs::create_directories(alice);
    fs::create_directories(bob);

    ASSERT_TRUE(showAs(alice));
    const TDataPlaces a = PlacesOf(alice);
    EXPECT_EQ(FileText(a.SettingsFile()), settingsTemplate);
    EXPECT_EQ(FileText(a.DatabaseFile()), databaseTemplate);
    EXPECT_TRUE(fs::is_directory(a.LogDir));
    struct stat s{};
    ASSERT_EQ(stat(a.SettingsFile().c_str(), &s), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(s.st_mode & 0777, 0600u) << "the settings hold the database password";

    // A record of Alice's survives her next start.
    WriteStoredDisplay(a, picture.string(), {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(showAs(alice));
    const auto kept = ReadStoredDisplay(a, picture.string());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->windowTop + " " + kept->pictureWidth, "1 8");

    // Bob's first start gives him a database of his own, without her record.
    ASSERT_TRUE(showAs(bob));
    // Looks up the same picture path in both databases, so only their being separate can explain
    // the different answers.
    EXPECT_FALSE(ReadStoredDisplay(PlacesOf(bob), picture.string()));
    EXPECT_TRUE(ReadStoredDisplay(a, picture.string()));

    // The unpacked tree belongs to the user running the test, so file permissions alone would not
    // have stopped a write to the templates.
    EXPECT_EQ(FileText(root / "usr/share/glasswing/Glasswing.xml"), settingsTemplate) << "templates unchanged";
    EXPECT_EQ(FileText(root / "usr/share/glasswing/Glasswing.wlv"), databaseTemplate) << "templates unchanged";
}
