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
        // Invalid or unconvertible input: keep the byte as it is and go on after it.
        out.push_back(*src);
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
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

// How the program's own texts continue after a CR LF: the layout of Exp (" *** 「" opens
// the text, "」" closes a nested one, and the message ends with "」" CR LF) and the PNG reader's two-line texts. None of them can
// pass for the start of an entry, which begins with the date.
constexpr std::string_view kOwnLineStarts[] = {" *** 「", "」", "(IHDR chunk is not the first)", " Description: "};

bool OwnLineBreak(std::string_view text, size_t at) {
    if (text.substr(at, 2) != "\r\n") return false;
    const std::string_view rest = text.substr(at + 2);
    if (rest.empty()) return text.substr(0, at).ends_with("」");
    for (const std::string_view start : kOwnLineStarts) {
        if (rest.starts_with(start)) return true;
    }
    return false;
}

}  // namespace

std::string EscapeLogText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        if (!OwnLineBreak(text, at)) continue;
        EscapeControls(std::string_view(text).substr(from, at - from), out);
        out += "\r\n";
        from = at + 2;
        at = from - 1;
    }
    EscapeControls(std::string_view(text).substr(from), out);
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
