#pragma once
// Every box and dialog the program shows goes through this one interface, so that tests
// answer them and record what was shown. Plain C++, no toolkit: the services below the
// windows (the log's error box) use it too; QtDialogs is the toolkit's implementation.
#include <optional>
#include <string>
#include <vector>

struct TSaveDialogRequest {
    std::string filter;            // "JPEG ファイル (*.jpg)|*.jpg|..." pairs separated by '|'
    std::string defaultExt;        // without the dot
    std::string initialDir;        // may be empty
    std::string fileName;          // proposed name, may be empty
    bool overwritePrompt = true;   // ask before replacing an existing file
};

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // A plain message box with an OK button, captioned with the application title.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error box (the log writer's, the default handler's).
    virtual void ShowError(const std::string& text) = 0;
    // Yes/No confirmation; true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // OK/Cancel confirmation; true for OK.
    virtual bool ConfirmOkCancel(const std::string& text) { return Confirm(text); }
    // The chosen path, or nothing when cancelled.
    virtual std::optional<std::string> SaveDialog(const TSaveDialogRequest& request) = 0;
};

// The dialogs in use; a recording stand-in until the user interface installs its own.
IDialogs& Dialogs();
void SetDialogs(IDialogs* dialogs);  // nullptr restores the stand-in

// Records everything and answers from a script; used by tests and as the default.
class TRecordingDialogs : public IDialogs {
public:
    void ShowMessage(const std::string& text) override { shown.push_back("message:" + text); }
    void ShowError(const std::string& text) override { shown.push_back("error:" + text); }
    bool Confirm(const std::string& text) override {
        shown.push_back("confirm:" + text);
        return confirmAnswer;
    }
    bool ConfirmOkCancel(const std::string& text) override {
        shown.push_back("confirm-ok:" + text);
        return confirmAnswer;
    }
    std::optional<std::string> SaveDialog(const TSaveDialogRequest& request) override {
        lastSave = request;
        shown.push_back("save:" + request.initialDir);
        return saveAnswer;
    }
    std::vector<std::string> shown;
    bool confirmAnswer = true;
    std::optional<std::string> saveAnswer;
    std::optional<TSaveDialogRequest> lastSave;
};
