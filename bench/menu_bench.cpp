// The menu window: from the right press on the picture to the menu painted (its layout is
// loaded from the encrypted database at every opening), and from a click on "拡大" to the
// enlarged picture painted. Qt offscreen, 1920 × 1080; prints medians of 15; not a test.
#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "formbench.h"
#include "platform/ui/Dialogs.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "menu/unPictMenu.h"
#include "picture/unPictBody.h"
#include "platform/ui/Application.h"
#include "store/unMdb.h"
#include "store/unMdbCreate.h"

namespace fs = std::filesystem;
using namespace formbench;

namespace {

constexpr double MenuGoalMs = 60.0;
constexpr int Runs = 15;

void Print(const char* what, const std::vector<double>& t) {
    std::printf("%-46s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", what, Median(t),
                *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), t.size());
}

// Notes when a widget of `window` has been painted: the whole window is painted in one
// pass, so the moment the event loop is back after the first paint event, it is on screen.
class PaintWatch : public QObject {
public:
    std::function<bool(QObject*)> matches;
    std::function<void()> painted;
    bool seen = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!seen && e->type() == QEvent::Paint && matches(o)) {
            seen = true;
            QTimer::singleShot(0, [this] { painted(); });
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GLASSWING_SCREEN", "1920x1080", 1);
    setenv("GLASSWING_DB_PASSWORD", "bench-password", 1);
    QApplication app(argc, argv);
    ui::InitializeApplication();
    SetDialogs(nullptr);  // recorded, never shown

    const fs::path dir = NewAppDir("gw-menu-bench", {"log", "conf", "db"});
    CreateDatabase((dir / "db" / "Glasswing.wlv").string(), "bench-password",
                   {GW_SOURCE_DIR "/dist/db/schema.sql", GW_SOURCE_DIR "/dist/db/seed.sql"});
    WritePicture(dir / "photo.jpg", 800, 600);

    SysParam = new TSysParam({(dir / "photo.jpg").string()}, (dir / "Glasswing").string());
    AppLog = new TLog(true, SysParam->AppDir + "log/", "Glasswing.log");
    TRecordingDialogs dialogs;
    SetDialogs(&dialogs);

    auto* body = new TfrmPictBody();
    frmPictBody = body;
    body->FormCreate();
    body->show();
    QApplication::processEvents();

    // Right press → menu painted. The press runs the menu's modal loop; the watch closes
    // the menu once it has been painted, which ends the loop.
    auto isMenu = [](QObject* o) {
        auto* w = qobject_cast<QWidget*>(o);
        return w && qobject_cast<TfrmPictMenu*>(w->window());
    };
    auto openMenus = [&](std::vector<double>& open, std::vector<double>* dbOpen) {
        for (int i = 0; i < Runs; ++i) {
            PaintWatch watch;
            Clock::time_point painted;
            watch.matches = isMenu;
            watch.painted = [&] {
                painted = Clock::now();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* m = qobject_cast<TfrmPictMenu*>(w); m && m->isVisible()) m->close();
            };
            qApp->installEventFilter(&watch);
            const QPointF at(400, 300);
            QMouseEvent press(QEvent::MouseButtonPress, at, body->imgMainPict->mapToGlobal(at), Qt::RightButton,
                              Qt::RightButton, {});
            const auto start = Clock::now();
            QApplication::sendEvent(body->imgMainPict, &press);
            qApp->removeEventFilter(&watch);
            open.push_back(Ms(painted - start));
            QApplication::processEvents();
            if (!dbOpen) continue;
            const auto dbStart = Clock::now();
            TMdb mdb(AppDatabasePath(SysParam->Places), AppDatabasePassword(SysParam->Places));
            mdb.Close();
            dbOpen->push_back(Ms(Clock::now() - dbStart));
        }
    };
    std::vector<double> open, dbOpen, openNoDb;
    openMenus(open, &dbOpen);
    // The menu's own cost: without a database file its layout loading fails at once.
    const fs::path db = dir / "db" / "Glasswing.wlv";
    fs::rename(db, dir / "db" / "away.wlv");
    openMenus(openNoDb, nullptr);
    fs::rename(dir / "db" / "away.wlv", db);

    // Click on "拡大" with the menu open → the enlarged picture painted.
    std::vector<double> expand;
    for (int i = 0; i < Runs; ++i) {
        body->btnOrgSizeClick();
        QApplication::processEvents();
        TfrmPictMenu menu(body);
        menu.move(300, 300);
        menu.show();
        QApplication::processEvents();
        PaintWatch watch;
        QEventLoop loop;
        Clock::time_point painted;
        watch.matches = [body](QObject* o) { return o == body->imgMainPict; };
        watch.painted = [&] {
            painted = Clock::now();
            loop.quit();
        };
        qApp->installEventFilter(&watch);
        const auto start = Clock::now();
        menu.btnExpand->click();
        loop.exec();
        qApp->removeEventFilter(&watch);
        expand.push_back(Ms(painted - start));
    }
    std::printf("picture %d x %d enlarged to %d x %d\n", 800, 600, body->PictureWidth(), body->PictureHeight());

    Print("right press -> menu painted", open);
    std::printf("  the first press of the process (derives the database key): %.1f ms\n", open.front());
    Print("  one database open + close (alone)", dbOpen);
    Print("  the same without a database file", openNoDb);
    Print("click on 拡大 -> enlarged picture painted", expand);
    std::printf("menu / goal (%.0f ms): %.2f\n", MenuGoalMs, Median(open) / MenuGoalMs);

    delete body;
    SetDialogs(nullptr);
    fs::remove_all(dir);
    return 0;
}
