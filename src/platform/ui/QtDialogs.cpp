#include "platform/ui/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/ui/Application.h"

namespace ui {

void QtDialogs::ShowMessage(const std::string& text) {
    QMessageBox::information(nullptr, ApplicationTitle, QString::fromStdString(text));
}

void QtDialogs::ShowError(const std::string& text) {
    QMessageBox::critical(nullptr, ApplicationTitle, QString::fromStdString(text));
}

bool QtDialogs::Confirm(const std::string& text) {
    return QMessageBox::question(nullptr, ApplicationTitle, QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtDialogs::ConfirmOkCancel(const std::string& text) {
    return QMessageBox::question(nullptr, ApplicationTitle, QString::fromStdString(text),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

std::optional<std::string> QtDialogs::SaveDialog(const TSaveDialogRequest& r) {
    // "Description|*.ext|Description|*.ext" → Qt's "Description (*.ext);;..."
    const QStringList parts = QString::fromStdString(r.filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    QFileDialog dialog(nullptr, QString(), QString::fromStdString(r.initialDir));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString::fromStdString(r.defaultExt));
    if (!r.fileName.empty()) dialog.selectFile(QString::fromStdString(r.fileName));
    if (!r.overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

}  // namespace ui
