// The command line: options answered before anything starts, "--", and when the
// arguments are several pictures rather than a picture and its window name.
#include <gtest/gtest.h>

#include <set>

#include "app/unCommandLine.h"

namespace {

// Stands in for the disk: a path outside this set, such as "missing.png", does not exist for the
// parser.
const std::set<std::string> kFiles = {"a.jpg", "b.png", "-dash.gif", "Glasswing_3.jpg"};
bool IsFile(const std::string& path) { return kFiles.count(path) > 0; }

using A = TCommandAction;
using Args = std::vector<std::string>;

}  // namespace

// With two operands the second decides: an existing file means several pictures, other text is a
// window name. Three operands open each, even if one is missing. The first option met settles the
// action, so "--version --help" is Version and "-x --help" is BadOption. The first "--" ends the
// options and is dropped; a later one is an operand, as is a lone "-".
TEST(CommandLine, ReadsOptionsOperandsAndSeveralPictures) {
    const struct {
        Args args;
        A action;
        Args operands;
    } cases[] = {
        {{}, A::Start, {}},
        {{"a.jpg"}, A::Start, {"a.jpg"}},
        {{"/p/x.png", "Glasswing_3"}, A::Start, {"/p/x.png", "Glasswing_3"}},
        {{"a.jpg", "a.jpg"}, A::OpenEach, {"a.jpg", "a.jpg"}},
        {{"a.jpg", "Glasswing_3.jpg"}, A::OpenEach, {"a.jpg", "Glasswing_3.jpg"}},
        {{"a.jpg", "missing.png", "b.png"}, A::OpenEach, {"a.jpg", "missing.png", "b.png"}},
        {{"--help"}, A::Help, {}},
        {{"-h"}, A::Help, {}},
        {{"a.jpg", "--help"}, A::Help, {}},
        {{"--version"}, A::Version, {}},
        {{"--version", "--help"}, A::Version, {}},
        {{"--"}, A::Start, {}},
        {{"--", "-dash.gif"}, A::Start, {"-dash.gif"}},
        {{"--", "--help"}, A::Start, {"--help"}},
        {{"--", "-dash.gif", "--"}, A::Start, {"-dash.gif", "--"}},
        {{"a.jpg", "--", "-dash.gif"}, A::OpenEach, {"a.jpg", "-dash.gif"}},
        {{"-"}, A::Start, {"-"}},
        {{"-x"}, A::BadOption, {}},
        {{"--helpme"}, A::BadOption, {}},
        {{"--version=2"}, A::BadOption, {}},
        {{"a.jpg", "-dash.gif"}, A::BadOption, {}},
        {{"-x", "--help"}, A::BadOption, {}},
    };
    for (const auto& c : cases) {
        const TCommandLine line = ReadCommandLine(c.args, IsFile);
        std::string shown;
        // Brackets keep argument boundaries visible in a failure message, also for arguments with
        // spaces.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(line.Action, c.action) << shown;
        EXPECT_EQ(line.Arguments, c.operands) << shown;
        // A problem text must be present exactly when the action is BadOption.
        EXPECT_EQ(line.Problem.empty(), c.action != A::BadOption) << shown;
    }
}

TEST(CommandLine, AnUnknownOptionIsOneLineNamingIt) {
    const TCommandLine line = ReadCommandLine({"--frobnicate"}, IsFile);
    EXPECT_NE(line.Problem.find("'--frobnicate'"), std::string::npos) << line.Problem;
    EXPECT_EQ(line.Problem.find('\n'), std::string::npos);
}

// /proc/self/exe is Linux's link to the running program, so it names a file that exists whenever
// the test runs. The last name is relative and is looked up from the working folder, which must
// not hold a file called that.
TEST(CommandLine, TheSecondArgumentIsAFileOnlyWhenItExistsAndIsNoFolder) {
    EXPECT_TRUE(NamesExistingFile("/proc/self/exe"));
    EXPECT_FALSE(NamesExistingFile("/tmp"));
    EXPECT_FALSE(NamesExistingFile("/no/such/file.jpg"));
    EXPECT_FALSE(NamesExistingFile("Glasswing_1"));
}

// The path is joined, not normalised: a slash is added only when the folder lacks one, and ".."
// and double slashes stay as typed. An absolute path ignores the folder.
TEST(CommandLine, RelativePathsBecomeAbsoluteAgainstTheWorkingFolder) {
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"a.jpg", "/home/u"}, "/home/u/a.jpg"},
        {{"a.jpg", "/home/u/"}, "/home/u/a.jpg"},
        {{"sub/../b c.png", "/"}, "/sub/../b c.png"},
        {{"-dash.gif", "/w"}, "/w/-dash.gif"},
        {{"/abs//x.gif", "/w"}, "/abs//x.gif"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(AbsolutePath(in.first, in.second), out) << in.first;
}

// The help text has to follow the places it is given. Beside the executable the files sit in conf,
// db and log; in the per-user layout each sits directly in its own folder.
TEST(CommandLine, HelpNamesTheFilesWhereTheyLive) {
    const TDataPlaces beside("/opt/gw/");
    const std::string text = UsageText(beside);
    for (const char* part : {"/opt/gw/conf/Glasswing.xml", "/opt/gw/db/Glasswing.wlv", "/opt/gw/log/Glasswing.log",
                             "--help", "--version", "WINDOW-NAME", "right-click"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    TDataPlaces own("/c/glasswing/", "/d/glasswing/", "/s/glasswing/");
    own.PerUser = true;
    const std::string perUser = UsageText(own);
    for (const char* part : {"/c/glasswing/Glasswing.xml", "/d/glasswing/Glasswing.wlv", "/s/glasswing/Glasswing.log"}) {
        EXPECT_NE(perUser.find(part), std::string::npos) << part;
    }
}
