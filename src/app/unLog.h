#pragma once
// The one log writer of a process: appends "date time :: text" CR LF lines to
// LogDir + LogFileName, opening and closing the file for every line. Each line goes out
// in a single write on an O_APPEND descriptor, so concurrent processes never interleave.
#include <string>

class TLog {
public:
    TLog(bool showErrors, std::string logDir, std::string logFileName);

    // Raises Exception "Log_ID=[4879]: ..." naming the full path when the line cannot be written.
    void WriteLine(const std::string& text);
    void WriteError(const std::string& text);  // box through Dialogs().ShowError
    void WriteMessage(int messageId, const std::string& text);

    bool ShowErrors;
    std::string LogDir;       // ends with '/'
    std::string LogFileName;  // "Glasswing.log"
    std::string FullPath() const { return LogDir + LogFileName; }
};

// The text as it goes into a line: control characters (CR, LF, the other C0 controls, the
// C1 controls with NEL, the line and paragraph separators) become visible escapes ("\r",
// "\x1b", "\u0085", "\u2028"), so text from outside (a path, a file's contents) cannot
// start a line of its own; only the line breaks of the program's own texts stay, at their
// own places: a whole failure of Exp, also inside another, and the start of the PNG
// reader's two-line texts.
std::string EscapeLogText(const std::string& text);

// The process-wide log (created at start-up); nullptr before that.
extern TLog* AppLog;
// The one way the program reports a failure: AppLog's WriteMessage (the line and its
// error box). When the log cannot be written, the log's own failure goes to the default
// error box instead, nothing is raised, and it returns false: a report of two entries
// then skips its second, so one failure shows one box.
bool WriteMessage(int messageId, const std::string& text);
