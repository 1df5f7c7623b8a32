// The real message boxes: texts from outside (file names, failure texts) are shown as
// they are, never read as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "platform/ui/QtDialogs.h"

namespace {
struct Seen {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// Runs `show` while a timer reads the box it opens and presses its default answer.
Seen ReadBoxOf(const std::function<void()>& show) {
    Seen seen;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen = {box->text(), box->textFormat()};
                box->done(QMessageBox::Cancel);
            }
        }
    });
    show();
    return seen;
}
}  // namespace

TEST(QtDialogsBoxes, MarkupInATextIsShownAsPlainText) {
    ui::QtDialogs dialogs;
    const std::string text = "イメージ「<b>x</b> & <img src=a.png>.jpg」";
    const std::vector<std::function<void()>> boxes = {
        [&] { dialogs.ShowMessage(text); },
        [&] { dialogs.ShowError(text); },
        [&] { dialogs.Confirm(text); },
        [&] { dialogs.ConfirmOkCancel(text); },
    };
    for (const auto& show : boxes) {
        const Seen seen = ReadBoxOf(show);
        EXPECT_EQ(seen.text.toStdString(), text);
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
}
