// The real message boxes: texts from outside (file names, failure texts) are shown as
// they are, never read as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLocale>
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

// The save dialog's filter list reads as the descriptions say, each pattern once.
TEST(QtDialogsSave, FilterDescriptionsShowTheirPatternsOnce) {
    ui::QtDialogs dialogs;
    TSaveDialogRequest request;
    request.filter = "すべてのファイル (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|ビットマップ (*.bmp)|*.bmp";
    request.initialDir = "/";
    QStringList shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            if (auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo"))
                for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
            dialog->reject();
        }
    });
    EXPECT_FALSE(dialogs.SaveDialog(request));
    EXPECT_EQ(shown, QStringList({"すべてのファイル (*.jpg;*.jpeg;*.bmp)", "ビットマップ (*.bmp)"}));
}

// Standard buttons follow the user's language where Qt has a translation, English otherwise.
TEST(QtDialogsLanguage, StandardButtonsFollowTheLocale) {
    const struct {
        QLocale locale;
        bool translated;
    } rows[] = {{QLocale(QLocale::Japanese, QLocale::Japan), true}, {QLocale::c(), false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.locale.name().toStdString());
        EXPECT_EQ(ui::UseToolkitTranslations(r.locale), r.translated);
        const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
        const QString saveAs = QCoreApplication::translate("QFileDialog", "Save As");
        EXPECT_EQ(yes == "&Yes", !r.translated) << yes.toStdString();
        EXPECT_EQ(saveAs == "Save As", !r.translated) << saveAs.toStdString();
    }
}
