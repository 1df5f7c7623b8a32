// Page Down to the next 4000 × 3000 JPEG of the folder, painted, against opening that
// picture fresh (a new picture window: read, fitted, centred, painted), Qt offscreen, in
// one process (a fresh open by a new process costs its start-up on top). The next picture
// is read ahead while the user looks at the current one. Prints medians and the ratio to
// the goal of 0.5; not a test.
#include <QApplication>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "formbench.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "store/unSetting.h"

namespace fs = std::filesystem;
using namespace formbench;

namespace {
constexpr double Goal = 0.5;
constexpr int Runs = 7;

// What the user waits for: the step, then the window painted.
double PageDown(TfrmPictBody& form) {
    const auto start = Clock::now();
    form.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    form.repaint();
    return Ms(Clock::now() - start);
}
}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GLASSWING_SCREEN", "1920x1080", 1);
    QApplication app(argc, argv);
    ui::InitializeApplication();
    TRecordingDialogs dialogs;
    SetDialogs(&dialogs);

    const fs::path dir = NewAppDir("gw-next-bench", {"log", "conf", "pictures"});
    for (const char* name : {"photo1.jpg", "photo2.jpg", "photo3.jpg"}) WritePicture(dir / "pictures" / name, 4000, 3000);
    const std::string first = (dir / "pictures" / "photo1.jpg").string();
    const std::string second = (dir / "pictures" / "photo2.jpg").string();
    SysParam = new TSysParam({first}, (dir / "Glasswing").string());
    AppLog = new TLog(true, SysParam->AppDir + "log/", "Glasswing.log");
    SetSettingReport(WriteMessage);

    std::vector<double> fresh, next;
    for (int run = 0; run < Runs; ++run) {
        SysParam->PicturePath = second;
        const auto start = Clock::now();
        auto* form = new TfrmPictBody();
        form->FormCreate();
        form->show();
        form->repaint();
        fresh.push_back(Ms(Clock::now() - start));
        delete form;
        delete GraphUtil;
        GraphUtil = nullptr;
    }

    SysParam->PicturePath = first;
    auto* form = new TfrmPictBody();
    form->FormCreate();
    form->show();
    form->repaint();
    for (int run = 0; run < Runs; ++run) {
        // At the first picture with the second read ahead, as after a look at the first.
        form->FormKeyDown(Qt::Key_Home, Qt::NoModifier);
        form->repaint();
        if (run == 0) {
            form->FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
            form->FormKeyDown(Qt::Key_Home, Qt::NoModifier);
        }
        QThread::msleep(1000);
        next.push_back(PageDown(*form));
        if (SysParam->PicturePath != second) std::printf("Page Down showed %s\n", SysParam->PicturePath.c_str());
    }
    std::printf("fresh open of a 4000 x 3000 JPEG, painted   median %7.1f ms   min %7.1f ms   (%d runs)\n",
                Median(fresh), *std::min_element(fresh.begin(), fresh.end()), Runs);
    std::printf("Page Down to it, read ahead, painted         median %7.1f ms   min %7.1f ms   (%d runs)\n",
                Median(next), *std::min_element(next.begin(), next.end()), Runs);
    std::printf("Page Down / fresh open: %.2f (goal <= %.1f)\n", Median(next) / Median(fresh), Goal);
    delete form;
    SetDialogs(nullptr);
    fs::remove_all(dir);
    return 0;
}
