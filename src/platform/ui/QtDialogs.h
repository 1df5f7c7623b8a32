#pragma once
#include "platform/ui/Dialogs.h"

namespace ui {

// Message boxes and the save dialog through Qt, captioned with the application title.
class QtDialogs : public IDialogs {
public:
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    bool ConfirmOkCancel(const std::string& text) override;
    std::optional<std::string> SaveDialog(const TSaveDialogRequest& request) override;
};

}  // namespace ui
