// The real program's command line: the answers it gives without a display, several
// pictures opening one process each, and a picture whose name starts with '-'.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "E2E.h"

namespace fs = std::filesystem;

namespace {

// Pictures running the executable at `exe`, whoever started them.
std::vector<pid_t> Running(const fs::path& exe) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(e.path() / "exe", error);
        if (!error && target == exe) pids.push_back(std::stoi(e.path().filename().string()));
    }
    return pids;
}

}  // namespace

TEST(CommandLineAnswers, HelpVersionAndUnknownOptionsNeedNoDisplay) {
    AppRun app;
    const fs::path out = app.dir / "out", err = app.dir / "err";
    const std::vector<std::string> noDisplay{"DISPLAY", "WAYLAND_DISPLAY"};
    const struct {
        std::vector<std::string> args;
        int status;
        std::string inOut, inErr;
    } cases[] = {
        {{"--help"}, 0, "Usage: glasswing", ""},
        {{"-h"}, 0, (app.dir / "conf/Glasswing.xml").string(), ""},
        {{"--version"}, 0, "Glasswing " GW_PROJECT_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "glasswing: unknown option '--bogus'"},
        {{"-x", "--help"}, 2, "", "unknown option '-x'"},
        // Past the options, a display is needed after all.
        {{"--", "--help"}, 1, "", "Glasswing needs an X display"},
    };
    for (const auto& c : cases) {
        const int status = app.WaitExit(app.Start(c.args, noDisplay, err, out), 20000);
        const std::string o = FileText(out), e = FileText(err);
        EXPECT_EQ(status, c.status) << c.args[0];
        EXPECT_NE(o.find(c.inOut), std::string::npos) << c.args[0] << ": " << o;
        EXPECT_NE(e.find(c.inErr), std::string::npos) << c.args[0] << ": " << e;
        if (c.status == 2) {
            EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << "one line: " << e;
        }
        if (c.status == 0) {
            EXPECT_EQ(e, "") << c.args[0];
        }
    }
    // Only the start that needed a display left a line in the log.
    std::string log;
    for (const auto& entry : fs::directory_iterator(app.dir / "log")) log += FileText(entry.path());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Glasswing needs an X display"), std::string::npos) << log;
}

class SeveralPictures : public OnDisplay {
protected:
    void TearDown() override {
        for (const pid_t p : Running(app.dir / "Glasswing")) kill(p, SIGKILL);
    }
};

TEST_F(SeveralPictures, EachOpensInAProcessOfItsOwn) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteBytes(app.dir / name, JpegBytes(64, 48));
    // Relative paths, as a shell pattern gives them: the program's own folder is not ours.
    const fs::path here = fs::current_path();
    fs::current_path(app.dir);
    const pid_t pid = app.Start({"a.jpg", "b.jpg", "c.jpg"});
    fs::current_path(here);
    EXPECT_EQ(app.WaitExit(pid, 10000), 0) << "the starting process ends once all are started";
    WindowInfo w;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_TRUE(x.WaitForWindow(name, w)) << name;
    EXPECT_EQ(Running(app.dir / "Glasswing").size(), 3u);
}

TEST_F(SeveralPictures, APictureNamedLikeAnOptionOpensAfterTheDoubleDash) {
    const fs::path picture = app.dir / "-dash.jpg";
    WriteBytes(picture, JpegBytes(80, 60));
    const fs::path here = fs::current_path();
    fs::current_path(app.dir);
    const pid_t pid = app.Start({"--", "-dash.jpg"});
    fs::current_path(here);
    WindowInfo w;
    EXPECT_TRUE(x.WaitForWindow("-dash.jpg", w));
    EXPECT_EQ(w.width, 80);
    EXPECT_EQ(app.WaitExit(pid, 100), -1) << "one picture: this process shows it";
}
