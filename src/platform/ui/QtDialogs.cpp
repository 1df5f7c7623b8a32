#include "platform/ui/QtDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>
#include <memory>

#include "platform/ui/Application.h"

namespace ui {

bool UseToolkitTranslations(const QLocale& locale) {
    static std::unique_ptr<QTranslator> current;
    if (current) QCoreApplication::removeTranslator(current.get());
    current = std::make_unique<QTranslator>();
    if (!current->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        current.reset();
        return false;
    }
    QCoreApplication::installTranslator(current.get());
    return true;
}

namespace {
// Loaded when the first box or dialog opens, not at start: a picture that shows none pays
// nothing for them.
void TranslateToolkitOnce() {
    static const bool done = (UseToolkitTranslations(QLocale::system()), true);
    (void)done;
}

// Texts carry file names and failure texts from outside: never let the box read them as
// rich text (a name like "<b>x</b>.png" must show as it is).
QMessageBox::StandardButton Ask(QMessageBox::Icon icon, const std::string& text,
                                QMessageBox::StandardButtons buttons) {
    TranslateToolkitOnce();
    QMessageBox box(icon, ApplicationTitle, QString::fromStdString(text), buttons);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
}  // namespace

void QtDialogs::ShowMessage(const std::string& text) {
    Ask(QMessageBox::Information, text, QMessageBox::Ok);
}

void QtDialogs::ShowError(const std::string& text) { Ask(QMessageBox::Critical, text, QMessageBox::Ok); }

bool QtDialogs::Confirm(const std::string& text) {
    return Ask(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtDialogs::ConfirmOkCancel(const std::string& text) {
    return Ask(QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

std::optional<std::string> QtDialogs::SaveDialog(const TSaveDialogRequest& r) {
    TranslateToolkitOnce();
    // "Description|*.ext|Description|*.ext" → Qt's "Description (*.ext);;..."
    const QStringList parts = QString::fromStdString(r.filter).split('|');
    QStringList filters;
    bool described = true;  // every description already names its patterns
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        described = described && parts[i].trimmed().endsWith(')');
    }
    QFileDialog dialog(nullptr, QString(), QString::fromStdString(r.initialDir));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt would show the patterns a second time after such a description.
    if (described && !filters.isEmpty()) dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString::fromStdString(r.defaultExt));
    if (!r.fileName.empty()) dialog.selectFile(QString::fromStdString(r.fileName));
    if (!r.overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

}  // namespace ui
