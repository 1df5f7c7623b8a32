// The log writer and the failure type: line layout, the 4879 failure, boxes, concurrent
// writers, and the character set of the file.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/ui/Dialogs.h"
#include "app/unException.h"
#include "app/unLog.h"
#include "app/unLogCharset.h"

namespace fs = std::filesystem;

namespace {

// Runs the log writer against real files in a temporary directory, and checks failure messages and
// character sets without files. LogDir makes a new directory and routes the dialogs to a recorder
// before each of its tests, then undoes both, so no file or box carries over. The tests build
// their own TLog objects and read the raw bytes back through Contents() or Lines().
class LogDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-log-XXXXXX";
        dir = mkdtemp(pattern);
        fs::create_directories(dir / "log");
        SetDialogs(&dialogs);
    }
    void TearDown() override {
        // The recorder is a member of the fixture, so the global pointer is cleared before the
        // fixture is destroyed.
        SetDialogs(nullptr);
        fs::remove_all(dir);
    }
    // Ends in a slash, like the other directories these tests hand to TLog apart from the file
    // name.
    std::string LogDirPath() const { return (dir / "log").string() + "/"; }
    std::string Contents() const {
        std::ifstream in(dir / "log" / "Glasswing.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Contents());
        // getline removes the line feed only, so each line still ends in its carriage return and
        // expected line ends have to include it.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir;
    TRecordingDialogs dialogs;
};

// Builds the expected time stamp apart from the writer, in the date and time form of the
// environment's locale.
std::string NowAsLogged() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    // An environment naming a locale that is not installed gives null above; the C locale then
    // stands in.
    if (!loc) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char buffer[128];
    const size_t n = strftime_l(buffer, sizeof buffer, "%x %X", &local, loc);
    freelocale(loc);
    // strftime_l returns 0 when the result does not fit, which makes the stamp empty instead of
    // reading an undefined buffer.
    return std::string(buffer, n);
}

}  // namespace

// The text goes in as it is: an empty one leaves empty brackets, and a line break inside it stays.
TEST(Exp, MessageCarriesNumberAndTextInFixedLayout) {
    struct Case {
        int id;
        std::string text;
        std::string message;
    } cases[] = {
        {7117, "x", "||　7117\r\n *** 「x」\r\n"},
        {5543, "", "||　5543\r\n *** 「」\r\n"},
        {-1, "a\r\nb", "||　-1\r\n *** 「a\r\nb」\r\n"},
    };
    for (const auto& c : cases) {
        const Exp e(c.id, c.text);
        EXPECT_EQ(e.Message(), c.message) << c.id;
        EXPECT_STREQ(e.what(), c.message.c_str());
    }
}

// The expected text closes twice because the inner message brings its own bracket and line end
// along.
TEST(Exp, NestsInnerMessageInsideOuter) {
    const Exp inner(6159, "unable to open database file");
    const Exp outer(1766, inner.Message());
    EXPECT_EQ(outer.Message(),
              "||　1766\r\n *** 「||　6159\r\n *** 「unable to open database file」\r\n」\r\n");
    const Exception& base = outer;  // handlers catch the base type
    EXPECT_EQ(base.Message(), outer.Message());
}

TEST_F(LogDir, FirstWriteCreatesFileWithOneLineLaterWritesAppend) {
    TLog log(false, LogDirPath(), "Glasswing.log");
    const std::string before = NowAsLogged();
    log.WriteLine("first");
    const std::string after = NowAsLogged();
    const std::string one = Contents();
    // The clock may move to the next second during the write, so the stamp taken before and the
    // one taken after are both accepted.
    EXPECT_TRUE(one == before + " :: first\r\n" || one == after + " :: first\r\n") << one;

    log.WriteLine("second 日本語");
    const std::string two = Contents();
    // The later write must leave the first line's bytes alone. Stopping here also protects the
    // next substr, which throws if the file became shorter than the first line.
    ASSERT_EQ(two.substr(0, one.size()), one);
    const std::string added = two.substr(one.size());
    EXPECT_NE(added.find(" :: second 日本語\r\n"), std::string::npos);
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(LogDir, WriteMessageLineAndBoxFollowShowErrors) {
    for (const bool show : {true, false}) {
        dialogs.shown.clear();
        TLog log(show, LogDirPath(), "Glasswing.log");
        log.WriteMessage(5152, "x");
        const auto lines = Lines();
        ASSERT_FALSE(lines.empty());
        // Both rounds write to the same file, so this round's entry is the last one.
        const std::string& last = lines.back();
        const std::string tail = " :: エラーが発生しました :: MESSAGE_ID=5152 :: x\r";
        // Sizes are unsigned: for a line shorter than the tail the subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(last.size(), tail.size());
        EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << show;
        if (show) {
            EXPECT_EQ(dialogs.shown, std::vector<std::string>{"error:エラーが発生しました :: MESSAGE_ID=5152 :: x"});
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
    }
}

TEST_F(LogDir, MissingDirectoryFailsWith4879NamingThePathAndShowsNothing) {
    const std::string missing = (dir / "nolog").string() + "/";
    TLog log(true, missing, "Glasswing.log");
    // The handler for Exp has to stand before the one for its base. In the other order an Exp
    // would land in the base handler and the wrong type would go unnoticed.
    try {
        log.WriteMessage(2762, "lost");
        FAIL() << "no failure";
    } catch (const Exp&) {
        FAIL() << "the log failure is a plain one, not an Exp";
    } catch (const Exception& e) {
        const std::string prefix = "Log_ID=[4879]: Logファイルアクセスに失敗しました。Log_File_Path = [" + missing +
                                   "Glasswing.log] : ";
        EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
        // Only the presence of the cause is checked, not its wording.
        EXPECT_GT(e.Message().size(), prefix.size()) << "the cause is missing";
    }
    EXPECT_TRUE(dialogs.shown.empty());
    // The failed write must not have created the directory either.
    EXPECT_FALSE(fs::exists(dir / "nolog"));
}

// The program's reporting never raises: a log that cannot be written shows its own failure
// in the default error box, and the caller goes on.
TEST_F(LogDir, ReportingWithALogThatCannotBeWrittenShowsTheLogFailureAndReturns) {
    const std::string missing = (dir / "nolog").string() + "/";
    TLog log(true, missing, "Glasswing.log");
    // The free WriteMessage reports through this global pointer, which is reset below while the
    // local log still exists.
    AppLog = &log;
    EXPECT_NO_THROW(WriteMessage(2762, "lost"));
    AppLog = nullptr;
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].rfind("error:Log_ID=[4879]: Logファイルアクセスに失敗しました。Log_File_Path = [" + missing +
                                         "Glasswing.log] : ",
                                     0),
              0u)
        << dialogs.shown[0];

    dialogs.shown.clear();
    WriteMessage(9201, "before start-up");  // no log yet: the box alone
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"error:エラーが発生しました :: MESSAGE_ID=9201 :: before start-up"});
}

TEST_F(LogDir, ConcurrentProcessesLoseAndInterleaveNothing) {
    constexpr int kWriters = 3;
    constexpr int kLines = 400;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Built after the fork, so the writers share no TLog object and have only the file in
            // common.
            TLog log(false, LogDirPath(), "Glasswing.log");
            try {
                // Long lines make a torn or interleaved write visible.
                for (int i = 0; i < kLines; ++i) {
                    log.WriteLine("writer" + std::to_string(w) + " line" + std::to_string(i) + " " +
                                  std::string(300, static_cast<char>('a' + w)));
                }
            } catch (...) {
                _exit(1);
            }
            // _exit ends the child on the spot. Returning would run TearDown in the child,
            // deleting the directory the others still write to, and then go on with the remaining
            // tests.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> seen;
    const auto lines = Lines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    for (const auto& line : lines) {
        const auto at = line.find(" :: writer");
        ASSERT_NE(at, std::string::npos) << line;
        // Skips the four characters of the separator, so the text begins with "writer" and the
        // writer's digit stands at index 6; writer 2 filled its lines with 'c'. This reading holds
        // for one-digit writers only.
        const std::string text = line.substr(at + 4);
        const char fill = static_cast<char>('a' + (text[6] - '0'));
        ASSERT_EQ(text.substr(text.size() - 301), std::string(300, fill) + "\r") << line;
        // The search starts at 10, past the blank at index 7, so the key is for instance "writer1
        // line37". A line written twice would share a key and leave fewer than the 1200 expected.
        ++seen[text.substr(0, text.find(' ', 10))];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

// An empty result means that no conversion takes place. ISO-8859-1 is a real set but has no
// Japanese characters, so it gets the same answer as an unknown name.
TEST(LogCharset, LocaleSetIsUsedOnlyWhenItHoldsTheTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"UTF-8", ""},        {"ANSI_X3.4-1968", ""},        {"", ""},
        {"ISO-8859-1", ""},   {"SHIFT_JIS", "SHIFT_JIS"},     {"EUC-JP", "EUC-JP"},
        {"no-such-set", ""},
    };
    for (const auto& [locale, expected] : cases) EXPECT_EQ(LogCharsetFor(locale), expected) << locale;
}

// In the first case the two bars stay single bytes while each wide character becomes two: the wide
// blank is 81 40 and エ is 83 47.
TEST(LogCharset, ConvertsTextAndKeepsBytesItCannotConvert) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"||　エラー", "||\x81\x40\x83\x47\x83\x89\x81\x5B"},
        // A path already in Shift_JIS (ア is 83 41) passes unchanged.
        {"P=/\x83\x41.jpg", "P=/\x83\x41.jpg"},
        // A character Shift_JIS lacks stays in UTF-8 rather than being dropped.
        {"a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeLogText(c.in, "SHIFT_JIS"), c.out) << c.in;
    // With no set named, the text stays in UTF-8.
    EXPECT_EQ(EncodeLogText("エラー", ""), "エラー");
}
