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
#include "app/unLogCharset.h"

namespace fs = std::filesystem;

// Equal text and logged values mark line breaks that must survive because they belong to the
// program's own layouts; elsewhere each control character becomes a visible escape. U+2027, just
// below the line separator U+2028, stays as it is and pins the edge of the escaped range.
TEST(LogEscape, OutsideControlsAreEscapedOwnLineBreaksStay) {
    // The inner failure's whole message, line breaks included, becomes the outer one's text. It
    // serves as both input and expected output, so neither layer may be escaped.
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
        {"the inflate failure",
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error "
         "(-3)",
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error "
         "(-3)"},
        {"C1 controls, line and paragraph separators", "a\u0085b\u0080c\u009fd\u2028e\u2029f\u2027g",
         "a\\u0085b\\u0080c\\u009fd\\u2028e\\u2029f\u2027g"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.text), c.logged) << c.what;
}

namespace {

// Line ends as a reader of the log's character set sees them: CR LF, a lone CR or LF, and
// NEL, LS and PS where the set has them.
size_t LineBreaks(const std::string& bytes, const std::string& charset) {
    size_t n = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The view from the current byte lets multi-byte line ends be matched by prefix; it is
        // empty at no point, since i stays below the size.
        const std::string_view rest = std::string_view(bytes).substr(i);
        if (c == '\r') {
            ++n;
            // Skipping the LF makes CR LF count as one line end instead of two.
            if (rest.starts_with("\r\n")) ++i;
        } else if (c == '\n') {
            // The LF of a CR LF pair was skipped above, so this one stands alone.
            ++n;
        } else if (charset.empty() && (rest.starts_with("\u0085") || rest.starts_with("\u2028") ||
                                       rest.starts_with("\u2029"))) {
            // In UTF-8 these three are sequences of two or three bytes. Their remaining bytes
            // match no branch here, so none is counted twice.
            ++n;
        } else if (charset == "EUC-JP" && c == 0x85) {
            // In EUC-JP the single byte 0x85 is NEL. SHIFT_JIS has no such branch because there
            // 0x85 is the first byte of a two-byte character.
            ++n;
        }
    }
    return n;
}

// A line as TLog::WriteLine makes it, less the date.
std::string Line(const std::string& text, const std::string& charset) {
    // The closing CR LF is added after escaping, otherwise it would be escaped as well. Encoding
    // comes last, so the escapes are made on the text before its conversion.
    return EncodeLogText(" :: " + EscapeLogText(text) + "\r\n", charset);
}

}  // namespace

// Runs each name through each place in each character set. The names imitate pieces of the
// program's own multi-line texts, because an escaper that recognises those layouts could mistake a
// path for one of them.
TEST(LogEscape, HostileNamesAddNoLineInAnyPlaceOrCharacterSet) {
    const struct {
        const char* what;
        std::string name;
        std::string escaped;  // as the log shows it, in UTF-8
    } names[] = {
        {"CR LF and a failure's text opening", "/p/d\r\n *** 「x", "/p/d\\r\\n *** 「x"},
        {"CR LF and a failure's close", "/p/d\r\n」x", "/p/d\\r\\n」x"},
        {"a failure's close and CR LF at the end", "/p/d」\r\n", "/p/d」\\r\\n"},
        {"CR LF and the PNG reader's second line", "/p/d\r\n(IHDR chunk is not the first)",
         "/p/d\\r\\n(IHDR chunk is not the first)"},
        {"CR LF and the inflate failure's second line", "/p/d\r\n Description: x", "/p/d\\r\\n Description: x"},
        {"a whole failure", "/p/||　7158\r\n *** 「x」\r\n", "/p/||　7158\\r\\n *** 「x」\\r\\n"},
        {"a whole two-line PNG text",
         "/p/This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not "
         "the first)",
         "/p/This \"Portable Network Graphics\" image is not supported or it might be invalid.\\r\\n(IHDR chunk is not "
         "the first)"},
        {"lone CR", "/p/d\rx", "/p/d\\rx"},
        {"lone LF", "/p/d\nx", "/p/d\\nx"},
        {"NEL", "/p/d\u0085x", "/p/d\\u0085x"},
        {"LS", "/p/d\u2028x", "/p/d\\u2028x"},
        {"PS", "/p/d\u2029x", "/p/d\\u2029x"},
    };
    const std::string ihdr =
        "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
        "first)";
    // Where a path goes into the log, and the program's own line ends there.
    const struct {
        const char* where;
        // A plain function pointer, so the lambdas cannot capture; that is why ihdr is passed to
        // each of them though one uses it.
        std::string (*text)(const std::string& name, const std::string& ihdr);
        // Counts the line end added by Line plus those of the layout. A failure has two of its
        // own, so 1 + 2 = 3; a failure inside a failure has four, so 5; the two-line PNG text has
        // one, so 2.
        size_t breaks;
    } places[] = {
        {"an entry's own text", [](const std::string& n, const std::string&) { return "File Path=" + n; }, 1},
        {"a failure",
         [](const std::string& n, const std::string&) {
             return Exp(7158, "Cannot open file \"" + n + "\". No such file").Message();
         },
         3},
        {"a failure inside a failure",
         [](const std::string& n, const std::string&) {
             return Exp(1766, Exp(6159, "Path=[" + n + "]").Message()).Message();
         },
         5},
        {"after a reader's two-line text",
         [](const std::string& n, const std::string& ihdr) { return ihdr + " File Path=" + n; }, 2},
        {"after an error line's head",
         [](const std::string& n, const std::string&) { return "エラーが発生しました :: MESSAGE_ID=4572 :: File Path=" + n; },
         1},
    };
    for (const std::string charset : {"", "EUC-JP", "SHIFT_JIS"}) {
        for (const auto& n : names) {
            for (const auto& p : places) {
                const std::string line = Line(p.text(n.name, ihdr), charset);
                // An exact count catches both directions: more means the name broke the line,
                // fewer means the program's own breaks were escaped.
                EXPECT_EQ(LineBreaks(line, charset), p.breaks) << n.what << ", " << p.where << ", " << charset;
                // The expected text is encoded the same way before searching, because the line is
                // already in the log's character set. The escapes are plain ASCII, so they can be
                // written even where the set lacks the character they stand for.
                EXPECT_NE(line.find(EncodeLogText(n.escaped, charset)), std::string::npos)
                    << n.what << ", " << p.where << ", " << charset << ": " << line;
            }
        }
    }
}

// A path already in the locale's own encoding passes unconverted: its bytes stay, but never
// as a line end of the set.
TEST(LogEscape, NamesInTheLogsOwnCharacterSet) {
    const struct {
        const char* charset;
        std::string name;
        // Expected bytes in the same character set. The lone 0x85 in EUC-JP turns into a
        // four-character escape, while the pair 0x85 0x40 in SHIFT_JIS must come through whole.
        std::string logged;
    } cases[] = {
        {"EUC-JP", "\xa4\xa2\x85\xa4\xa4", "\xa4\xa2\\x85\xa4\xa4"},  // NEL between two kana
        {"EUC-JP", "\xa4\xa2\r\n *** \xa1\xd6", "\xa4\xa2\\r\\n *** \xa1\xd6"},
        {"EUC-JP", "\x8e\xb1", "\x8e\xb1"},  // a half-width kana keeps its shift
        {"SHIFT_JIS", "\x82\xa0\x85\x40\r\n\x81\x75", "\x82\xa0\x85\x40\\r\\n\x81\x75"},  // 0x85 leads a pair
    };
    for (const auto& c : cases) {
        const std::string line = Line(Exp(7158, "File Path=" + c.name).Message(), c.charset);
        // Two line ends from the failure layout and one from Line, whatever the name contains.
        EXPECT_EQ(LineBreaks(line, c.charset), 3u) << c.charset << ": " << line;
        EXPECT_NE(line.find("File Path=" + c.logged), std::string::npos) << c.charset << ": " << line;
    }
}

// Takes the same rule through a real TLog to the bytes on disk, where the earlier tests call the
// escaping directly.
TEST(LogEscape, PathWithCrLfWritesOneLinePerEntry) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a literal.
    char pattern[] = "/tmp/gw-logesc-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    fs::create_directories(dir / "log");
    TRecordingDialogs dialogs;
    // Messages also go to a dialog; the recorder catches them so that the test neither waits for a
    // user nor loses what was shown.
    SetDialogs(&dialogs);
    TLog log(true, (dir / "log").string() + "/", "Glasswing.log");
    const std::string path = "/tmp/pictures\r\n12/15/26 09:00:00 :: エラーが発生しました :: MESSAGE_ID=5152 :: fake/a.png";
    // A folder whose name continues as the program's own texts do.
    const std::string folder = "/tmp/pictures\r\n *** 「x」\r\n/a.png";
    for (const std::string& p : {path, folder}) {
        // Two paths with two messages each make the four entries expected below.
        log.WriteMessage(7158, "Cannot open file \"" + p + "\". No such file or directory");
        log.WriteMessage(4572, "File Path=" + p);
    }
    // The recorder is a local object, so the global pointer to it is cleared before it goes out of
    // scope.
    SetDialogs(nullptr);

    // Binary mode keeps CR and LF as stored. The log object is still alive here, so its entries
    // must have reached the file by the time WriteMessage returned.
    std::ifstream in(dir / "log/Glasswing.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string contents = s.str();
    size_t lines = 0;
    // Stepping by two moves past the pair just found.
    for (size_t at = contents.find("\r\n"); at != std::string::npos; at = contents.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 4u) << contents;
    EXPECT_EQ(contents.find('\n'), contents.find("\r\n") + 1) << "no bare line feed before the first line end";
    // The forged date and message stay on the same line as the real entry, behind visible escapes.
    EXPECT_NE(contents.find("MESSAGE_ID=4572 :: File Path=/tmp/pictures\\r\\n12/15/26"), std::string::npos) << contents;
    // The path's own CR LF are escaped, and the real line end follows straight after its last
    // character.
    EXPECT_NE(contents.find("MESSAGE_ID=4572 :: File Path=/tmp/pictures\\r\\n *** 「x」\\r\\n/a.png\r\n"),
              std::string::npos)
        << contents;
    // The box shows the text as it is; only the file must keep one entry per line.
    ASSERT_EQ(dialogs.shown.size(), 4u);
    fs::remove_all(dir);
}
