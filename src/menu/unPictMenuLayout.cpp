// Rearranging the menu's buttons by drag and drop, and storing the arrangement.
#include <QDrag>
#include <QMimeData>

#include "app/unConvert.h"
#include "platform/ui/Dialogs.h"
#include "app/unSysParam.h"
#include "menu/unPictMenu.h"
#include "platform/core/Exception.h"
#include "store/unMenuLayout.h"

using namespace menu;

namespace {
constexpr const char* EditingHint =
    "メニュー、サブメニュー一覧内のボタンをドラッグ＆ドロップして、ボタンの配置を変更できます。";
constexpr const char* SaveQuestion = "このメニュー配置で保存しますか？";
constexpr const char* Saved = "メニュー配置を保存しました。";
}  // namespace

void TfrmPictMenu::SetSwitchLook() {
    if (LayoutEditing) {
        pnlSwchBtnCust->SetCaption(QStringLiteral("メニュー配置終了"));
        pnlSwchBtnCust->SetBevels(TBevel::Lowered, TBevel::Raised);
    } else {
        pnlSwchBtnCust->SetCaption(QStringLiteral("メニュー配置開始.."));
        pnlSwchBtnCust->SetBevels(TBevel::Raised, TBevel::Lowered);
    }
}

void TfrmPictMenu::pnlSwchBtnCustClick() {
    if (!LayoutEditing) {
        LayoutEditing = true;
        SetSwitchLook();
        SetButtonsDraggable(true);
        Dialogs().ShowMessage(EditingHint);
        return;
    }
    LayoutEditing = false;
    SetSwitchLook();
    SetButtonsDraggable(false);
    if (LayoutChanged) SaveMenuLayout();
}

void TfrmPictMenu::SetButtonsDraggable(bool on) {
    for (TBitBtn* b : buttons_) b->SetDragAutomatic(on);
}

TBitBtn* TfrmPictMenu::DraggedButton(QObject* source) const {
    for (TBitBtn* b : buttons_)
        if (b == source) return b;
    return nullptr;
}

bool TfrmPictMenu::cstBtn_DragOver(QWidget* sender, QObject* source) const {
    TBitBtn* dragged = DraggedButton(source);
    return dragged && LayoutEditing && sender != dragged;
}

// The free area of the sub-menu takes any dragged button, and the drop changes nothing.
bool TfrmPictMenu::pnlMenuSub1DragOver(QObject* source) const { return DraggedButton(source) != nullptr; }

void TfrmPictMenu::cstBtn_Drop(QWidget* sender, QObject* source) {
    TBitBtn* dragged = DraggedButton(source);
    auto* target = qobject_cast<TBitBtn*>(sender);
    if (!dragged || !target) return;
    const QPoint draggedAt = dragged->pos();
    QWidget* draggedPanel = ButtonPanel(dragged);
    dragged->move(target->pos());
    PlaceButton(dragged, ButtonPanel(target));
    target->move(draggedAt);
    PlaceButton(target, draggedPanel);
    LayoutChanged = true;
}

QWidget* TfrmPictMenu::ButtonPanel(const TBitBtn* button) const {
    QWidget* parent = button->parentWidget();
    return parent == offMenu_ ? nullptr : parent;
}

void TfrmPictMenu::PlaceButton(TBitBtn* button, QWidget* panel) {
    if (button->parentWidget() == (panel ? panel : offMenu_)) return;
    const QPoint at = button->pos();
    button->setParent(panel ? panel : offMenu_);
    button->move(at);
    button->setVisible(panel != nullptr);
}

void TfrmPictMenu::StartDrag(TBitBtn* button) {
    auto* drag = new QDrag(button);
    auto* data = new QMimeData;
    data->setData(MenuButtonMimeType, button->objectName().toUtf8());
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

void TfrmPictMenu::LoadMenuLayout() {
    // Failures end the loading silently: what was placed stays placed, the rest keeps
    // the designed places.
    try {
        if (!SysParam) throw Exception("no application directory");
        for (const TStoredButtonPlace& place : ReadMenuLayout(SysParam->Places)) {
            TBitBtn* button = nullptr;
            const QString component = QString::fromStdString(place.button);
            for (TBitBtn* b : buttons_)
                if (b->objectName() == component) button = b;
            if (!button) throw Exception("'" + place.button + "' names no button of the menu");
            button->move(button->x(), StrToInt(place.top));
            button->move(StrToInt(place.left), button->y());
            // Any panel of the menu may take it; a name no component bears takes it off
            // the menu; a component of another kind is a failure.
            QObject* named = place.panel.empty() ? nullptr : findChild<QObject*>(QString::fromStdString(place.panel));
            if (!named) {
                PlaceButton(button, nullptr);
            } else if (auto* panel = qobject_cast<TPanel*>(named)) {
                PlaceButton(button, panel);
            } else {
                throw Exception("'" + place.panel + "' is not a panel");
            }
        }
    } catch (const Exception&) {
    }
}

void TfrmPictMenu::SaveMenuLayout() {
    if (!Dialogs().Confirm(SaveQuestion)) return;
    // Failures end the saving silently and the layout counts as not stored. A button on
    // no panel is found before anything is written: storing only the rows before it
    // could leave two buttons stored at one place.
    try {
        if (!SysParam) throw Exception("no application directory");
        std::vector<TMenuButtonPlace> layout;
        for (TBitBtn* button : buttons_) {
            const QWidget* panel = ButtonPanel(button);
            if (!panel) throw Exception(button->objectName().toStdString() + " is on no panel");
            layout.push_back({button->objectName().toStdString(), button->y(), button->x(),
                              panel->objectName().toStdString()});
        }
        WriteMenuLayout(SysParam->Places, layout);
        Dialogs().ShowMessage(Saved);
        LayoutChanged = false;
    } catch (const Exception&) {
    }
}
