#include "app/unLog.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "app/unLogCharset.h"
#include "platform/core/Exception.h"
#include "platform/ui/Dialogs.h"

TLog* AppLog = nullptr;

namespace {

const char* const kErrorPrefix = "エラーが発生しました :: ";

// Read once: the process's locale environment does not change while it runs, and the
// global locale may never have been set (setlocale is the toolkit's business).
locale_t UserLocale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

const std::string& FileCharset() {
    static const std::string charset = [] {
        const locale_t loc = UserLocale();
        return loc ? LogCharsetFor(nl_langinfo_l(CODESET, loc)) : std::string();
    }();
    return charset;
}

// Short date, a blank, long time, as the user's locale writes them (already in its charset).
std::string LocalDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[128];
    const locale_t loc = UserLocale();
    const size_t n = loc ? strftime_l(buffer, sizeof buffer, "%x %X", &local, loc)
                         : std::strftime(buffer, sizeof buffer, "%x %X", &local);
    return std::string(buffer, n);
}

[[noreturn]] void FailLogAccess(const std::string& path, const std::string& cause) {
    throw Exception("Log_ID=[4879]: Logファイルアクセスに失敗しました。Log_File_Path = [" + path +
                    "] : " + cause);
}

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool Convert(const std::string& in, const std::string& charset, std::string& out, bool strict) {
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    const bool eucSet = Upper(charset).starts_with("EUC");
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char chunk[512];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, sizeof chunk - dstLeft);
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (strict) {
            ok = false;
            break;
        }
        // Invalid or unconvertible input: keep the byte as it is and go on after it. In an
        // EUC set the bytes 0x80-0x9f other than its two shifts are C1 controls (0x85 ends
        // a line), so a raw path's byte there is written as an escape.
        const auto b = static_cast<unsigned char>(*src);
        if (eucSet && b >= 0x80 && b <= 0x9f && b != 0x8e && b != 0x8f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out.push_back(*src);
        }
        ++src;
        --srcLeft;
    }
    if (ok) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // closing shift sequence, if any
        out.append(chunk, sizeof chunk - dstLeft);
    }
    iconv_close(cd);
    return ok;
}

void EscapeControls(std::string_view text, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            // The C1 controls, NEL among them, which some readers take for a line end.
            out += "\\u00";
            out += hex[next(1) >> 4];
            out += hex[next(1) & 15];
            i += 1;
        } else if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            out += next(2) == 0xa8 ? "\\u2028" : "\\u2029";  // line and paragraph separators
            i += 2;
        } else {
            out += text[i];
        }
    }
}

// The program's own texts that span lines are the only place a line break of its own can
// be, and each has a fixed place: a failure of Exp ("||　" number CR LF " *** 「" text "」"
// CR LF) is a whole text, or the whole text inside another one; the PNG reader's two-line
// texts begin a text. Every other CR and LF came from outside, whatever follows it.
constexpr std::string_view kOwnTwoLineTexts[] = {
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first)",
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ",
};
constexpr std::string_view kFrameOpen = "||　";
constexpr std::string_view kFrameText = "\r\n *** 「";
constexpr std::string_view kFrameClose = "」\r\n";

// Own text put in front of another text: the error line's head and Exp texts' own prefixes.
size_t OwnPrefix(std::string_view text) {
    for (const std::string_view fixed : {std::string_view(kErrorPrefix), std::string_view("(StretchPicture)")}) {
        if (text.starts_with(fixed)) return fixed.size();
    }
    constexpr std::string_view id = "MESSAGE_ID=", sep = " :: ";
    if (!text.starts_with(id)) return 0;
    size_t at = id.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > id.size() && text.substr(at).starts_with(sep) ? at + sep.size() : 0;
}

// The length of an Exp failure's head ("||　" number CR LF " *** 「") when the text is one
// failure from start to end; 0 otherwise.
size_t FrameHead(std::string_view text) {
    if (!text.starts_with(kFrameOpen)) return 0;
    size_t at = kFrameOpen.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == kFrameOpen.size() || !text.substr(at).starts_with(kFrameText)) return 0;
    at += kFrameText.size();
    return text.size() >= at + kFrameClose.size() && text.ends_with(kFrameClose) ? at : 0;
}

void EscapeText(std::string_view text, std::string& out) {
    for (size_t n; (n = OwnPrefix(text)) > 0; text.remove_prefix(n)) out.append(text.substr(0, n));
    if (const size_t head = FrameHead(text)) {
        out.append(text.substr(0, head));
        EscapeText(text.substr(head, text.size() - head - kFrameClose.size()), out);
        out.append(kFrameClose);
        return;
    }
    for (const std::string_view own : kOwnTwoLineTexts) {
        if (text.starts_with(own)) {
            out.append(own);
            text.remove_prefix(own.size());
            break;
        }
    }
    EscapeControls(text, out);
}

}  // namespace

std::string EscapeLogText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    EscapeText(text, out);
    return out;
}

std::string LogCharsetFor(const std::string& localeCharset) {
    const std::string cs = Upper(localeCharset);
    if (cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "ANSI_X3.4-1968" || cs == "ASCII" ||
        cs == "US-ASCII") {
        return "";
    }
    // The set must hold every fixed text the program writes to the log.
    static const std::string sample =
        "エラーが発生しました :: MESSAGE_ID= Logファイルアクセスに失敗しました。||　 *** 「」"
        "設定ファイル読み込み失敗 DbPath=";
    std::string converted;
    return Convert(sample, localeCharset, converted, true) ? localeCharset : "";
}

std::string EncodeLogText(const std::string& utf8, const std::string& charset) {
    if (charset.empty()) return utf8;
    std::string out;
    return Convert(utf8, charset, out, false) ? out : utf8;
}

TLog::TLog(bool showErrors, std::string logDir, std::string logFileName)
    : ShowErrors(showErrors), LogDir(std::move(logDir)), LogFileName(std::move(logFileName)) {}

void TLog::WriteLine(const std::string& text) {
    const std::string path = FullPath();
    const std::string line = LocalDateTime() + EncodeLogText(" :: " + EscapeLogText(text) + "\r\n", FileCharset());

    // One write on an O_APPEND descriptor: the kernel places each line whole at the end,
    // so processes appending at the same moment neither interleave nor overwrite lines.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) FailLogAccess(path, std::strerror(errno));
    const ssize_t written = write(fd, line.data(), line.size());
    const int writeErrno = errno;
    if (written != static_cast<ssize_t>(line.size())) {
        close(fd);
        FailLogAccess(path, written < 0 ? std::strerror(writeErrno) : "short write");
    }
    if (close(fd) != 0) FailLogAccess(path, std::strerror(errno));
}

void TLog::WriteError(const std::string& text) {
    const std::string line = kErrorPrefix + text;
    WriteLine(line);
    if (ShowErrors) Dialogs().ShowError(line);
}

void TLog::WriteMessage(int messageId, const std::string& text) {
    WriteError("MESSAGE_ID=" + std::to_string(messageId) + " :: " + text);
}

bool WriteMessage(int messageId, const std::string& text) {
    if (!AppLog) {
        // Before start-up has made the log there is nowhere to write; the user still sees it.
        Dialogs().ShowError(kErrorPrefix + ("MESSAGE_ID=" + std::to_string(messageId) + " :: " + text));
        return true;
    }
    try {
        AppLog->WriteMessage(messageId, text);
        return true;
    } catch (const Exception& e) {
        // A report must not become a failure of its own: the action that reports goes on.
        Dialogs().ShowError(e.Message());
        return false;
    }
}
