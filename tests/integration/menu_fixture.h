#pragma once
// A picture window over a real application database, and the menu windows it opens.
#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "menu/unPictMenu.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "store/unMdb.h"
#include "store/unSetting.h"

// Runs `inside` once a visible top-level widget named `name` turns up (polling from the
// event loop, as a modal loop serves it), then closes that widget. The watch ends with
// the returned timer, so one whose widget never came cannot call into a finished test.
[[nodiscard]] inline std::unique_ptr<QTimer> WhenShown(const QString& name, std::function<void(QWidget*)> inside) {
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, name, inside] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible()) {
                t->stop();
                inside(w);
                w->close();
                return;
            }
        }
    });
    t->start(5);
    return timer;
}

class MenuFixture : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        WriteFile("p.bmp", PatternBmp(100, 100));
        body = OpenPicture(Path("p.bmp"));
        body->show();
    }
    void TearDown() override {
        body.reset();
        FreePictureGlobals();
        DatabaseFixture::TearDown();
    }

    // A menu as the right press creates it, shown without a modal loop of its own.
    std::unique_ptr<TfrmPictMenu> NewMenu() {
        auto menu = std::make_unique<TfrmPictMenu>(body.get());
        menu->move(410, 283);
        menu->show();
        return menu;
    }

    // Runs SQL against the test database (bound values).
    void Sql(const std::string& sql, const TSqlParams& params = {}) {
        TMdb mdb(Path("db/Glasswing.wlv"), DbPassword);
        mdb.ExecuteSql(sql, params);
        mdb.Close();
    }
    // The stored MENU rows as "NAME top left panel", in storage order.
    std::vector<std::string> MenuRows() {
        TMdb mdb(Path("db/Glasswing.wlv"), DbPassword);
        mdb.SelectSql("SELECT NAME, VALUE_INT_01, VALUE_INT_02, VALUE_STR_01 FROM T_APPLI_SETTING "
                      "WHERE CATEGORY='MENU' ORDER BY NAME");
        std::vector<std::string> rows;
        while (mdb.NextRecord())
            rows.push_back(mdb.FieldByIndex(0) + " " + mdb.FieldByIndex(1) + " " + mdb.FieldByIndex(2) + " " +
                           mdb.FieldByIndex(3));
        mdb.Close();
        return rows;
    }

    // Where a button is: "panel left,top" ("-" for off the menu).
    static std::string Place(const TfrmPictMenu& menu, const menu::TBitBtn* b) {
        const QWidget* panel = menu.ButtonPanel(b);
        return (panel ? panel->objectName().toStdString() : std::string("-")) + " " + std::to_string(b->x()) + "," +
               std::to_string(b->y());
    }

    std::unique_ptr<TfrmPictBody> body;
};
