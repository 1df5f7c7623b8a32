// Rearranging the menu's buttons by drag and drop, and storing the arrangement.
#include <QDrag>
#include <QMimeData>

#include "app/unConvert.h"
#include "platform/ui/Dialogs.h"
#include "app/unSysParam.h"
#include "menu/unPictMenu.h"
#include "platform/core/Exception.h"
#include "store/unMdb.h"

using namespace menu;

namespace {
constexpr const char* RowPrefix = "POS_";
constexpr const char* EditingHint =
    "メニュー、サブメニュー一覧内のボタンをドラッグ＆ドロップして、ボタンの配置を変更できます。";
constexpr const char* SaveQuestion = "このメニュー配置で保存しますか？";
constexpr const char* Saved = "メニュー配置を保存しました。";
constexpr const char* LoadSql = "SELECT * FROM T_APPLI_SETTING WHERE CATEGORY='MENU'";
constexpr const char* UpdateSql =
    "UPDATE T_APPLI_SETTING SET VALUE_INT_01 = ?, VALUE_INT_02 = ?, VALUE_STR_01 = ? "
    "WHERE CATEGORY = 'MENU' AND NAME = ?";

std::string ComponentOfRow(const std::string& rowName) {
    if (rowName.size() < 4) throw Exception("'" + rowName + "' names no component");
    return rowName.substr(4);
}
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
        TMdb mdb(AppDatabasePath(SysParam->Places), AppDatabasePassword(SysParam->Places));
        mdb.SelectSql(LoadSql);
        while (mdb.NextRecord()) {
            const std::string name = mdb.FieldByName("NAME");
            const std::string top = mdb.FieldByName("VALUE_INT_01");
            const std::string left = mdb.FieldByName("VALUE_INT_02");
            const std::string panelName = mdb.FieldByName("VALUE_STR_01");
            TBitBtn* button = nullptr;
            const QString component = QString::fromStdString(ComponentOfRow(name));
            for (TBitBtn* b : buttons_)
                if (b->objectName() == component) button = b;
            if (!button) throw Exception("'" + name + "' names no button of the menu");
            button->move(button->x(), StrToInt(top));
            button->move(StrToInt(left), button->y());
            // Any panel of the menu may take it; a name no component bears takes it off
            // the menu; a component of another kind is a failure.
            QObject* named = panelName.empty() ? nullptr : findChild<QObject*>(QString::fromStdString(panelName));
            if (!named) {
                PlaceButton(button, nullptr);
            } else if (auto* panel = qobject_cast<TPanel*>(named)) {
                PlaceButton(button, panel);
            } else {
                throw Exception("'" + panelName + "' is not a panel");
            }
        }
        mdb.Close();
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
        for (TBitBtn* button : buttons_)
            if (!ButtonPanel(button)) throw Exception(button->objectName().toStdString() + " is on no panel");
        TMdb mdb(AppDatabasePath(SysParam->Places), AppDatabasePassword(SysParam->Places));
        for (TBitBtn* button : buttons_) {
            const std::string rowName = RowPrefix + button->objectName().toStdString();
            const QWidget* panel = ButtonPanel(button);
            mdb.ExecuteSql(UpdateSql, {std::int64_t{button->y()}, std::int64_t{button->x()},
                                       panel->objectName().toStdString(), rowName});
        }
        mdb.Close();
        Dialogs().ShowMessage(Saved);
        LayoutChanged = false;
    } catch (const Exception&) {
    }
}
