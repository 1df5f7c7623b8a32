#pragma once
#include "platform/ui/Dialogs.h"

class QLocale;

namespace ui {

// The toolkit's own texts (standard buttons, the file dialog) in `locale`'s language, from
// Qt's translations; false, and the toolkit's English, where there are none.
bool UseToolkitTranslations(const QLocale& locale);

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
