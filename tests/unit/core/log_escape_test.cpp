// Text from outside (paths, file contents) cannot start a log line of its own: its control
// characters are written as visible escapes, while the program's own multi-line texts keep
// their line breaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui/Dialogs.h"
#include "app/unException.h"
#include "app/unLog.h"

namespace fs = std::filesystem;

// Feeds EscapeLogText a table of texts, then sends a path holding a line break through a real TLog
// and counts the line ends that reach the file. The table mixes texts that must come back
// unchanged, such as nested failure messages, with texts whose control characters must turn into
// escapes. One row holds both: the breaks of the failure layout stay, while the one inside the
// quoted path is escaped.
TEST(LogEscape, OutsideControlsAreEscapedOwnLineBreaksStay) {
    // The inner message becomes the text of the outer one, so here the line breaks between the
    // brackets are the program's own and must stay.
    const std::string nested = Exp(1766, Exp(6159, "file is encrypted or is not a database").Message()).Message();
    const struct {
        const char* what;
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain", "File Path=/tmp/a.png", "File Path=/tmp/a.png"},
        {"CR LF in a path", "File Path=/tmp/x\r\n12/15/26 09:00:00 :: fake/a.png",
         "File Path=/tmp/x\\r\\n12/15/26 09:00:00 :: fake/a.png"},
        {"lone LF, lone CR, tab, escape, DEL", std::string("a\nb\rc\td\x1b" "e\x7f" "f\x01"),
         "a\\nb\\rc\\td\\x1be\\x7ff\\x01"},
        {"a trailing CR LF of a path", "File Path=/tmp/x\r\n", "File Path=/tmp/x\\r\\n"},
        {"the failure layout", Exp(7117, "x").Message(), Exp(7117, "x").Message()},
        {"nested failures", nested, nested},
        {"a path inside a failure", Exp(7158, "Cannot open file \"/tmp/d\r\nfake\". No such file").Message(),
         "||　7158\r\n *** 「Cannot open file \"/tmp/d\\r\\nfake\". No such file」\r\n"},
        {"the PNG reader's two-line text",
         "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
         "first)",
         "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
         "first)"},
        {"the inflate failure", "invalid compressed data.\r\n Description: data error (-3)",
         "invalid compressed data.\r\n Description: data error (-3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.text), c.logged) << c.what;
}

TEST(LogEscape, PathWithCrLfWritesOneLinePerEntry) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/gw-logesc-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    fs::create_directories(dir / "log");
    TRecordingDialogs dialogs;
    SetDialogs(&dialogs);
    TLog log(true, (dir / "log").string() + "/", "Glasswing.log");
    // The part after the line break imitates a whole entry with its time and number, which would
    // pass for a separate line if written raw.
    const std::string path = "/tmp/pictures\r\n12/15/26 09:00:00 :: エラーが発生しました :: MESSAGE_ID=5152 :: fake/a.png";
    log.WriteMessage(7158, "Cannot open file \"" + path + "\". No such file or directory");
    log.WriteMessage(4572, "File Path=" + path);
    // The recorder is a local variable, so the global pointer must not outlast it.
    SetDialogs(nullptr);

    std::ifstream in(dir / "log/Glasswing.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string contents = s.str();
    size_t lines = 0;
    // Stepping two characters on counts each pair once. Two messages give 2; with the path's own
    // break written raw they would give 4.
    for (size_t at = contents.find("\r\n"); at != std::string::npos; at = contents.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 2u) << contents;
    // The first line feed must be the second half of the first pair: with the pair at 80, it has
    // to stand at 81.
    EXPECT_EQ(contents.find('\n'), contents.find("\r\n") + 1) << "no bare line feed before the first line end";
    EXPECT_NE(contents.find("MESSAGE_ID=4572 :: File Path=/tmp/pictures\\r\\n12/15/26"), std::string::npos) << contents;
    // The box shows the text as it is; only the file must keep one entry per line.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    fs::remove_all(dir);
}
