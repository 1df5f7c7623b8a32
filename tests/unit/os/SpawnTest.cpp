/*
 * Checks the two ways of starting a detached program: SpawnDetached, which executes it directly,
 * and TForkServer, which has a helper process fork it. The tests start this test program in a mode
 * that records what it received, or a small shell command, and then wait for the file it writes.
 * StateOf, OurZombies and Gone read /proc to see whose child a process is and whether it has
 * ended. The started signal is a pipe whose write end goes to the new program and whose hang-up is
 * seen by the test.
 */
#include "platform/os/Spawn.h"

#include "platform/os/ForkServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "TempDir.h"

namespace {

// What a child started in --gw-dump-args mode recorded (see ChildModes.cpp).
struct Dump {
    // The file holds this field, then the descriptors, then the arguments, and each of them ends
    // with a zero byte.
    std::string cwd;
    std::string descriptors;
    std::vector<std::string> args;
};

std::optional<Dump> AwaitDump(const std::string& file) {
    // Waits up to ten seconds, 1000 times 10 ms. The file is read as soon as it exists, so its
    // writer must make it appear complete.
    for (int i = 0; i < 1000 && ::access(file.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    size_t start = 0;
    // Splitting at the terminators keeps empty fields. The bytes "/tmp", 0, 0, "a", 0 give the
    // directory /tmp, no descriptors and the single argument "a".
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            fields.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    if (fields.size() < 2) return std::nullopt;
    return Dump{fields[0], fields[1], {fields.begin() + 2, fields.end()}};
}

// The defaults remain for a process that no longer exists, so a state of 0 means gone.
struct ProcState {
    char state = 0;
    pid_t parent = -1;
};

ProcState StateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ..."; comm may hold blanks, so start after the last ')'.
    ProcState st;
    size_t close = stat.rfind(')');
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %c %d", &st.state, &st.parent);
    return st;
}

// Our children that have ended without being reaped. Other tests of this process may
// have children of their own (the X server), so look for zombies rather than children.
std::vector<pid_t> OurZombies() {
    std::vector<pid_t> zombies;
    DIR* dir = ::opendir("/proc");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        // Names in /proc that are not numbers, such as "self", become 0 and are skipped.
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        ProcState st = StateOf(pid);
        if (st.parent == ::getpid() && st.state == 'Z') zombies.push_back(pid);
    }
    if (dir) ::closedir(dir);
    return zombies;
}

TEST(SpawnDetached, ArgumentsWorkingDirectoryAndDescriptorsArriveAsGiven) {
    TempDir dir;
    const std::string out = dir / "dump";
    // Blanks, quotes, wildcards, a variable and an empty string would be changed or lost if a
    // shell or a joined command line came in between.
    const std::vector<std::string> given = {
        "/home/user/My Pictures/photo 1.png", "Glasswing_12", "\"quoted\"", "it's",
        "", "tab\there", "*", "$HOME", "a\\b", "写真.jpg"};
    // Leaked on purpose, as a careless library would: the child must not get it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    std::vector<std::string> args = {"--gw-dump-args", out};
    args.insert(args.end(), given.begin(), given.end());
    // /proc/self/exe leads to the running test program, which is thus its own test subject.
    os::SpawnResult r = os::SpawnDetached("/proc/self/exe", args, dir.Path());
    ::close(leaked);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_GT(r.Pid, 0);

    std::optional<Dump> d = AwaitDump(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->args, given);
    EXPECT_EQ(d->cwd, dir.Path());
    EXPECT_EQ(d->descriptors, "");
}

// The started signal: the program holds the pipe's write end as descriptor 3, named in its
// environment; its closing (while the program goes on) hangs up our end.
TEST(SpawnDetached, TheStartedSignalArrivesAsDescriptorThreeAndHangsUpWhenClosed) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The shell checks its descriptor, closes it and then turns into sleep. If a check fails, the
    // shell ends instead, which hangs up the pipe as well, so the hang-up alone does not prove
    // success.
    os::SpawnResult r = os::SpawnDetached(
        "/bin/sh", {"-c", "[ \"$GLASSWING_STARTED_FD\" = 3 ] && [ -p /dev/fd/3 ] && exec 3>&- && exec sleep 30"}, "",
        ends[1]);
    ::close(ends[1]);
    ASSERT_TRUE(r.Ok) << r.Error;
    // Only POLLIN is asked for, but poll reports a hang-up in any case. It can come only after the
    // last copy of the write end has closed, which is why our own was closed above.
    pollfd p{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the end never hung up";
    // Gives a shell whose check failed the time to end, so that the state read next tells the two
    // cases apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ProcState st = StateOf(r.Pid);
    EXPECT_TRUE(st.state != 0 && st.state != 'Z') << "the program did not find its descriptor 3 and ended";
    ::kill(r.Pid, SIGKILL);
    ::close(ends[0]);
}

TEST(SpawnDetached, LeavesNoChildOfOurs) {
    os::SpawnResult r = os::SpawnDetached("/bin/sleep", {"30"}, "");
    ASSERT_TRUE(r.Ok) << r.Error;
    // The intermediate process is reaped and the program re-parented.
    EXPECT_EQ(OurZombies(), std::vector<pid_t>{});
    // The new parent is whichever process adopts orphans, so the test only requires that it is not
    // this one.
    EXPECT_NE(StateOf(r.Pid).parent, ::getpid());
    EXPECT_NE(::getsid(r.Pid), ::getsid(0)) << "runs in a session of its own";
    ::kill(r.Pid, SIGKILL);
}

// The program starts with no signal blocked and SIGPIPE at its default, whatever the
// launcher blocks or ignores, and another ignored signal stays ignored as exec keeps it.
TEST(SpawnDetached, ProgramStartsWithTheDefaultSignalState) {
    TempDir dir;
    const std::string out = dir / "signals";
    // SIGUSR1 is blocked, and SIGPIPE and SIGUSR2 are ignored, just for the duration of the start.
    // Blocked and ignored signals both pass through fork and exec unless something resets them.
    sigset_t block, old;
    ::sigemptyset(&block);
    ::sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    struct sigaction ignore {}, oldPipe {}, oldUsr2 {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    ::sigaction(SIGUSR2, &ignore, &oldUsr2);
    // The shell writes to a .part file and then renames it, so the wait below cannot catch a
    // half-written result.
    os::SpawnResult r = os::SpawnDetached("/bin/sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status > " + out + ".part && mv " + out + ".part " + out}, "");
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGUSR2, &oldUsr2, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The test process has its own signal state back by now, so a failed check does not leave the
    // altered one to later tests.
    ASSERT_TRUE(r.Ok) << r.Error;
    for (int i = 0; i < 1000 && ::access(out.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    // The file has two lines, SigBlk and then SigIgn, each a label followed by a mask in
    // hexadecimal.
    std::string key, blocked, ignored;
    in >> key >> blocked >> key >> ignored;
    ASSERT_FALSE(ignored.empty());
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
    const unsigned long long ign = std::stoull(ignored, nullptr, 16);
    // Signal n is bit n - 1 of the mask. With SIGPIPE as 13 that is bit 12, or 0x1000, which must
    // be clear here.
    EXPECT_EQ(ign & (1ull << (SIGPIPE - 1)), 0u) << ignored;
    EXPECT_NE(ign & (1ull << (SIGUSR2 - 1)), 0u) << ignored;
}

TEST(SpawnDetached, FailuresCarryTheSystemsReason) {
    TempDir dir;
    const std::string plainFile = dir / "not-a-program";
    // The temporary stream closes at the end of the statement. The file gets no execute
    // permission, so starting it is refused.
    std::ofstream(plainFile) << "data";
    struct Case {
        std::string exe;
        std::string workingDir;
        std::string reason;
    } cases[] = {
        {"/nonexistent/program", "", "No such file or directory"},
        {"/bin/true", dir / "missing", "No such file or directory (working directory " + dir / "missing" + ")"},
        {plainFile, "", "Permission denied"},
    };
    // The reason has to travel back from the process that failed to change directory or to
    // execute, since the fork itself succeeds.
    for (const Case& c : cases) {
        os::SpawnResult r = os::SpawnDetached(c.exe, {}, c.workingDir);
        EXPECT_FALSE(r.Ok) << c.exe;
        EXPECT_EQ(r.Error, c.reason) << c.exe;
    }
    EXPECT_EQ(OurZombies(), std::vector<pid_t>{}) << "failed starts leave nothing behind either";
}


// A fork server is this test program started as one; each process it starts is a fork of it
// that goes on as the test program would with the arguments asked for.
std::string AwaitText(const std::string& file) {
    for (int i = 0; i < 1000 && ::access(file.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits up to five seconds. A zombie counts as gone, because it has stopped running even if its
// parent has not reaped it yet.
bool Gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        const char state = StateOf(pid).state;
        if (state == 0 || state == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ForkServer, AStartedProcessHasItsArgumentsDirectoryAndCommandLineAsIfExecuted) {
    const std::unique_ptr<os::TForkServer> server = os::TForkServer::Start("/proc/self/exe");
    ASSERT_TRUE(server);
    TempDir dir;
    const std::vector<std::string> given = {"/home/user/My Pictures/photo 1.png", "\"quoted\"", "", "tab\there",
                                            "$HOME", "写真.jpg"};
    // Two starts from one server: the second must not find anything of the first.
    for (const std::string name : {"first", "second"}) {
        // Both starts get the same arguments apart from the file, so leftovers of the first would
        // show in the second dump.
        std::vector<std::string> args = {"--gw-dump-args", dir / name};
        args.insert(args.end(), given.begin(), given.end());
        // The last argument is the write end for the started signal, and -1 means there is none.
        const os::SpawnResult r = server->Spawn(args, dir.Path(), -1);
        ASSERT_TRUE(r.Ok) << r.Error;
        // Read from its /proc command line, as ps shows it.
        const std::optional<Dump> d = AwaitDump(dir / name);
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(d->args, given) << name;
        EXPECT_EQ(d->cwd, dir.Path()) << name;
        EXPECT_EQ(d->descriptors, "") << name << ": the server's socket must not be inherited";
    }
}

// The server has its own environment from the time it was started. A variable set afterwards
// reaches the new process only if it is passed along with the request. The two descriptor
// variables must not reach a process started without a signal.
TEST(ForkServer, AStartedProcessHasTheStartersEnvironmentOfTheMoment) {
    const std::unique_ptr<os::TForkServer> server = os::TForkServer::Start("/proc/self/exe");
    ASSERT_TRUE(server);
    ::setenv("GW_FORK_SERVER_TEST", "set after the server started", 1);
    TempDir dir;
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"GW_FORK_SERVER_TEST", "set after the server started"},
                 {"GLASSWING_FORK_SERVER_FD", "(unset)"},
                 {"GLASSWING_STARTED_FD", "(unset)"}};
    for (const auto& c : cases) {
        const os::SpawnResult r = server->Spawn({"--gw-dump-env", dir / c.name, c.name}, "", -1);
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(AwaitText(dir / c.name), c.value) << c.name;
    }
    ::unsetenv("GW_FORK_SERVER_TEST");
}

// Unlike a direct start, this one involves a second process that receives the write end. The pipe
// hangs up only if the server has closed its copy and the started process has ended.
TEST(ForkServer, TheStartedSignalArrivesAsDescriptorThreeAndHangsUpWhenTheProcessEnds) {
    const std::unique_ptr<os::TForkServer> server = os::TForkServer::Start("/proc/self/exe");
    ASSERT_TRUE(server);
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const os::SpawnResult r = server->Spawn({"--gw-dump-args", dir / "dump"}, "", ends[1]);
    ::close(ends[1]);
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::optional<Dump> d = AwaitDump(dir / "dump");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->descriptors, "3");
    pollfd p{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the end never hung up: the server kept a copy";
    ::close(ends[0]);
}

TEST(ForkServer, ProcessesAreDetachedAndTheServerEndsWithItsStarter) {
    std::unique_ptr<os::TForkServer> server = os::TForkServer::Start("/proc/self/exe");
    ASSERT_TRUE(server);
    const pid_t serverPid = server->Pid();
    TempDir dir;
    const os::SpawnResult r = server->Spawn({"--gw-dump-args", dir / "missing/dump"}, "", -1);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_NE(StateOf(r.Pid).parent, ::getpid());
    EXPECT_NE(::getsid(r.Pid), ::getsid(serverPid)) << "runs in a session of its own";
    // A missing working directory is reported through the server in the same words as by
    // SpawnDetached.
    const os::SpawnResult missing = server->Spawn({"--gw-dump-args", dir / "x"}, dir / "missing", -1);
    EXPECT_FALSE(missing.Ok);
    EXPECT_EQ(missing.Error, "No such file or directory (working directory " + dir / "missing" + ")");
    EXPECT_EQ(OurZombies(), std::vector<pid_t>{});
    // Destroying the object must end the server process as well, which the next line waits for.
    server.reset();
    EXPECT_TRUE(Gone(serverPid)) << "the server outlived its starter";
}

// A server that has gone says so with no reason: its starter executes the program instead.
TEST(ForkServer, AStartAfterTheServerDiedFailsWithoutAReason) {
    const std::unique_ptr<os::TForkServer> server = os::TForkServer::Start("/proc/self/exe");
    ASSERT_TRUE(server);
    ::kill(server->Pid(), SIGKILL);
    // The request may go out only when the server is really dead, or it might still be answered.
    ASSERT_TRUE(Gone(server->Pid()));
    const os::SpawnResult r = server->Spawn({"--gw-dump-args", "/dev/null"}, "", -1);
    EXPECT_FALSE(r.Ok);
    // The empty text sets this failure apart from one with a system reason, such as a missing
    // directory.
    EXPECT_EQ(r.Error, "");
}

}  // namespace
