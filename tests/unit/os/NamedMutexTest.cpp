/*
 * Checks that a named mutex belongs to one process at a time, becomes free when its holder ends,
 * and lives in a directory that only its user controls. Ownership is a matter between processes,
 * so the tests fork children: AttemptInChild makes one attempt and ends, while StartHolder leaves
 * a process holding the mutex until it is killed. The fixture redirects XDG_RUNTIME_DIR before
 * each test, and the children inherit that setting. The last tests examine the choice of directory
 * and the conditions it must meet.
 */
#include "platform/os/NamedMutex.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "TempDir.h"
#include "platform/core/Exception.h"

namespace {

using os::MutexResult;

// Points XDG_RUNTIME_DIR at a private directory of the test, so that the tests neither
// see nor disturb real instances, and restores it afterwards.
class NamedMutex : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is saved before anything can fail, because TearDown runs even after a
        // failed SetUp. An empty optional records that the variable was not set, which differs
        // from set but empty.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        ASSERT_FALSE(dir_.Path().empty());
        ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    TempDir dir_;
    std::optional<std::string> saved_;
};

// The result of one attempt made by a fresh child process (exit status 0/1/2 = enum).
MutexResult AttemptInChild(const std::string& name) {
    // The attempt ends with its process, so a mutex obtained here is free again once this function
    // returns.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Status 3 lies outside the enum and remains if the attempt throws, so an exception is not
        // mistaken for a result.
        int code = 3;
        try {
            code = static_cast<int>(os::TryAcquireNamedMutex(name));
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_LT(WEXITSTATUS(status), 3) << "the child's attempt raised";
    return static_cast<MutexResult>(WEXITSTATUS(status));
}

// A child that obtains the mutex, says so through a pipe and then sleeps until killed.
pid_t StartHolder(const std::string& name) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        // The child keeps the mutex simply by staying alive. The caller has to kill and reap the
        // process whose id is returned.
        char r = os::TryAcquireNamedMutex(name) == MutexResult::Obtained ? 'y' : 'n';
        (void)!::write(p[1], &r, 1);
        for (;;) ::pause();
    }
    ::close(p[1]);
    char r = 0;
    // Blocks until the child has made its attempt, so the mutex is already held when this function
    // returns.
    EXPECT_EQ(::read(p[0], &r, 1), 1);
    EXPECT_EQ(r, 'y');
    ::close(p[0]);
    return pid;
}

TEST_F(NamedMutex, HeldWhileItsHolderLivesAndObtainedOnceItHasEnded) {
    const std::string name = "Glasswing_Mutex01";
    pid_t holder = StartHolder(name);
    EXPECT_EQ(AttemptInChild(name), MutexResult::Held);
    EXPECT_EQ(os::TryAcquireNamedMutex(name), MutexResult::Held);

    // Killed without any chance to release: the abandoned mutex is obtained.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // From here on the test process itself is the holder, which is why the child below finds the
    // mutex held.
    EXPECT_EQ(os::TryAcquireNamedMutex(name), MutexResult::Obtained);
    EXPECT_EQ(AttemptInChild(name), MutexResult::Held);
}

// The holder starts a program and ends while that program keeps running. If the lock passed
// through exec, the sleeping program would still hold it and the attempt at the end would find it
// held.
TEST_F(NamedMutex, LockDoesNotOutliveItsHolderInAProgramItExecuted) {
    const std::string name = "Glasswing_ExecLeak";
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        ::close(p[0]);
        if (os::TryAcquireNamedMutex(name) != MutexResult::Obtained) ::_exit(1);
        // A plain fork and exec, as any library of the holder might do. Until its exec
        // the copy of the holder shares the lock legitimately; `execed` closes at exec.
        int execed[2];
        // Once the holder has closed its own write end, the sleeper has the last one, and
        // close-on-exec shuts that at the moment sleep takes over.
        if (::pipe2(execed, O_CLOEXEC) != 0) ::_exit(1);
        pid_t sleeper = ::fork();
        if (sleeper == 0) {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(execed[1]);
        char c;
        // Nothing is ever written to this pipe, so the read returns only at end of file, after the
        // exec. Reporting earlier could let the test try the mutex while the forked copy still
        // shares the lock.
        while (::read(execed[0], &c, 1) > 0) {
        }
        (void)!::write(p[1], &sleeper, sizeof sleeper);
        ::_exit(0);
    }
    ::close(p[1]);
    pid_t sleeper = 0;
    // A holder that failed early closes the pipe without writing, so this read comes up short and
    // the test stops here.
    ASSERT_EQ(::read(p[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(p[0]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(AttemptInChild(name), MutexResult::Obtained);
    ::kill(sleeper, SIGKILL);  // re-parented away from us; nothing to reap
}

// A name has to be a single entry inside the mutex directory, so empty names, the dot entries and
// slashes are rejected.
TEST_F(NamedMutex, InvalidNamesRaise) {
    for (const char* name : {"", ".", "..", "a/b", "/abs"})
        EXPECT_THROW(os::TryAcquireNamedMutex(name), Exception) << '"' << name << '"';
}

TEST_F(NamedMutex, DirectoryComesFromTheRuntimeDirOnlyWhenItIsOurs) {
    const std::string fallback = "/tmp/glasswing-" + std::to_string(::geteuid());
    TempDir other;
    const bool root = ::geteuid() == 0;
    // Only root can give a directory to another user. Run as an ordinary user, the last case
    // therefore describes a directory of our own, and it is expected to be accepted.
    if (root) {
        ASSERT_EQ(::chown(other.Path().c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* label;
        std::optional<std::string> runtimeDir;
        std::string expected;
    } cases[] = {
        {"own runtime dir", dir_.Path(), dir_.Path()},
        {"unset", std::nullopt, fallback},
        {"empty", std::string(), fallback},
        {"relative", std::string("run/user"), fallback},
        {"missing", dir_ / "missing", fallback},
        {"another user's", other.Path(), root ? fallback : other.Path()},
    };
    for (const Case& c : cases) {
        if (c.runtimeDir)
            ::setenv("XDG_RUNTIME_DIR", c.runtimeDir->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(os::NamedMutexDirectory(), c.expected) << c.label;
    }
    struct stat st {};
    // lstat does not follow links, so a link in place of the fallback directory would not pass for
    // a private one.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutex, PrivateDirectoryRefusesWhatOthersCouldControl) {
    const std::string own = dir_ / "own";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    const std::string open = dir_ / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, for example from 0777 to 0755 with 022.
    // chmod sets it exactly.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string link = dir_ / "link";
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    const std::string file = dir_ / "file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    const std::string foreign = dir_ / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    // Changing the owner needs privileges, so the check on a foreign directory at the end runs
    // only where this succeeded.
    const bool canChown = ::chown(foreign.c_str(), 65534, 65534) == 0;

    // A missing directory is created, but its missing parents are not. The link is refused
    // although it leads to a directory that is itself accepted.
    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {
        {dir_ / "fresh", true}, {own, true},   {open, false},
        {link, false},          {file, false}, {dir_ / "no/such/parent", false},
    };
    for (const Case& c : cases) {
        if (c.accepted)
            EXPECT_EQ(os::EnsurePrivateDirectory(c.path), c.path);
        else
            EXPECT_THROW(os::EnsurePrivateDirectory(c.path), Exception) << c.path;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (canChown) {
        EXPECT_THROW(os::EnsurePrivateDirectory(foreign), Exception);
    }
}

}  // namespace
