// Saving the settings file when the process dies or the disk fills up half-way, and when
// the file is write-protected for the user: the old file stays whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "StoreFixture.h"
#include "app/unException.h"
#include "store/unSetting.h"

using namespace storetest;

namespace {

class SettingSave : public AppDir {
protected:
    fs::path File() const { return dir / "conf/Glasswing.xml"; }
    int Entries() const {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "conf")) ++n;
        return n;
    }
    // Runs `step` in a child process and returns its wait status; the child's exit code
    // is what `step` returns (99: it threw something unexpected).
    static int InChild(const std::function<int()>& step) {
        const pid_t pid = fork();
        if (pid == 0) {
            int code = 99;
            try {
                code = step();
            } catch (...) {
            }
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // 0 when saving failed with the write failure's text, else a code naming what went wrong.
    int SaveExpectingWriteFailure() const {
        try {
            SaveAutoSize(File().string(), false);
            return 1;  // saved
        } catch (const Exception& e) {
            return e.Message().find("設定ファイル書き込み失敗 Path=[") == std::string::npos ? 2 : 0;
        }
    }
};

}  // namespace

TEST_F(SettingSave, ADeathWhileWritingLeavesTheOldFile) {
    const std::string before = ReadBytes(File());
    // The kernel kills a process that writes past its file-size limit: a crash half-way
    // through writing the new file.
    const int status = InChild([&] {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        SaveAutoSize(File().string(), false);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(ReadBytes(File()), before);
    EXPECT_TRUE(TPctSetting(appDir).AutoSize);
}

TEST_F(SettingSave, AFullDiskFailsTheSaveAndLeavesTheOldFile) {
    const std::string before = ReadBytes(File());
    // Ignored, the limit makes write() fail (EFBIG) as a full disk does (ENOSPC).
    const int status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int failure = SaveExpectingWriteFailure();
        return failure != 0 ? failure : Entries() == 1 ? 0 : 3;  // 3: temporary file left
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(File()), before);
}

TEST_F(SettingSave, AFileTheUserMayNotWriteOrReadIsLeftAlone) {
    const std::string path = File().string();
    const struct {
        const char* what;
        mode_t ownMode;    // when the test runs as an ordinary user, who owns the file
        mode_t otherMode;  // when it runs as root: the child saves as nobody, an "other"
        std::string failure;
    } cases[] = {
        {"write-protected", 0444, 0644, "設定ファイル書き込み失敗 Path=["},
        {"unreadable", 0200, 0600, Exp::Format(5809, "設定ファイル読み込み失敗 Path=[" + path + "]")},
    };
    // Root may read and write anything: its child saves as an ordinary user instead.
    const bool root = geteuid() == 0;
    chmod(dir.c_str(), 0755);
    chmod((dir / "conf").c_str(), 0777);
    for (const auto& c : cases) {
        chmod(File().c_str(), 0644);
        const std::string before = ReadBytes(File());
        chmod(File().c_str(), root ? c.otherMode : c.ownMode);
        const int status = InChild([&] {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 4;
            try {
                SaveAutoSize(path, false);
                return 1;
            } catch (const Exception& e) {
                return e.Message().find(c.failure) == std::string::npos ? 2 : 0;
            }
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (1: saved, 2: another failure)";
        chmod(File().c_str(), 0644);
        EXPECT_EQ(ReadBytes(File()), before) << c.what;
        EXPECT_EQ(Entries(), 1) << c.what;
    }
}

// A file with other names (hard links) or of another owner is rewritten in place: a
// replacement would cut the links and take the file over.
TEST_F(SettingSave, AFileWithOtherLinksKeepsThemAndItsInode) {
    const fs::path other = dir / "linked.xml";
    fs::create_hard_link(File(), other);
    struct stat before {};
    stat(File().c_str(), &before);
    SaveAutoSize(File().string(), false);
    struct stat after {};
    stat(File().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(ReadBytes(other), ReadBytes(File()));
    EXPECT_FALSE(TPctSetting(appDir).AutoSize);
    EXPECT_EQ(Entries(), 1);
}

// What a killed save left beside the file (it holds the database password) goes with the
// next save; a save under way in a living process stays.
TEST_F(SettingSave, LeftoversOfKilledSavesAreRemoved) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string dead = File().string() + ".tmp~" + std::to_string(ended) + ".a1B2c3";
    const std::string alive = File().string() + ".tmp~" + std::to_string(getppid()) + ".a1B2c3";
    WriteBytes(dead, "<GLASSWING/>");
    WriteBytes(alive, "<GLASSWING/>");
    SaveAutoSize(File().string(), false);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_EQ(Entries(), 2);
}
