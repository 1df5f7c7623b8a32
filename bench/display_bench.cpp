// Display commands on a 4000 × 3000 picture: one expand (stretch from the source and the
// window following it, painted) and saving that display as JPEG. Prints medians and the
// ratio to the goal; not a test.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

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

// Used only for the ratio printed at the end; missing the goal does not change the exit code.
constexpr double ExpandGoalMs = 60.0;

// Runs `setup` untimed, then `step` timed, `runs` times; returns the timings.
std::vector<double> Time(int runs, const std::function<void()>& setup, const std::function<void()>& step) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        setup();
        // The clock starts after `setup` returns, so resetting the display never counts towards
        // the figure.
        const auto start = Clock::now();
        step();
        t.push_back(Ms(Clock::now() - start));
    }
    return t;
}

// Needs at least one timing, because the minimum is dereferenced and the median indexes into the
// list.
void Print(const char* what, const std::vector<double>& t) {
    std::printf("%-44s median %8.1f ms   min %8.1f ms   (%zu runs)\n", what, Median(t),
                *std::min_element(t.begin(), t.end()), t.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the QApplication is constructed, since Qt picks its platform plugin there.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GLASSWING_SCREEN", "1920x1080", 1);
    QApplication app(argc, argv);
    ui::InitializeApplication();
    SetDialogs(nullptr);  // recorded, never shown

    const fs::path dir = NewAppDir("gw-display-bench", {"log", "conf", "out"});
    WritePicture(dir / "photo.jpg", 4000, 3000);

    // Comes before the log, whose directory is built from SysParam->AppDir.
    SysParam = new TSysParam({(dir / "photo.jpg").string()}, (dir / "Glasswing").string());
    AppLog = new TLog(true, SysParam->AppDir + "log/", "Glasswing.log");
    SetSettingReport(WriteMessage);
    TRecordingDialogs dialogs;
    SetDialogs(&dialogs);

    auto* form = new TfrmPictBody();
    form->FormCreate();
    form->show();
    QApplication::processEvents();
    std::printf("picture %d x %d, window %d x %d\n", form->PictureWidth(), form->PictureHeight(), form->WindowWidth(),
                form->WindowHeight());

    const int runs = 15;
    // Puts the display back to the original size before a run, so expansions do not pile up.
    // repaint() paints at once, which keeps that painting out of the timed step.
    auto original = [&] {
        form->btnOrgSizeClick();
        form->repaint();
    };
    const auto expand = Time(runs, original, [&] {
        form->FvExpand();
        form->repaint();  // the window update: the visible part painted now
    });
    // No repaint in the timed step: this is the stretch alone, one part of what `expand` measures.
    const auto stretch = Time(runs, original, [&] { GraphUtil->StretchPicture(form->imgMainPict, 1.25f); });
    const auto update = Time(
        runs,
        [&] {
            // The stretch belongs to the untimed setup here, so the step measures only the window
            // scaling and its painting.
            original();
            GraphUtil->StretchPicture(form->imgMainPict, 1.25f);
        },
        [&] {
            form->ScaleWindow(1.25f);
            form->repaint();
        });

    // Expands once from the original size; the capture and save runs below all work on this same
    // display.
    form->btnOrgSizeClick();
    form->FvExpand();
    form->repaint();
    std::printf("saved display %d x %d\n", form->WindowWidth(), form->WindowHeight());
    const fs::path saved = dir / "out" / "display.jpg";
    dialogs.saveAnswer = saved.string();
    const auto capture = Time(runs, [] {}, [&] { form->CaptureDisplay(); });
    // Removing the file makes each save create it anew. On the first run there is nothing to
    // remove, which fs::remove reports as false without throwing.
    const auto save = Time(runs, [&] { fs::remove(saved); }, [&] { form->btnSaveClick(); });

    Print("expand (stretch + window update)", expand);
    Print("  stretch from the source", stretch);
    Print("  window update (scale + paint)", update);
    Print("capture of the expanded display", capture);
    Print("save the expanded display as JPEG", save);
    // Below 1 meets the goal: a median of 45 ms prints 0.75.
    std::printf("expand / goal (%.0f ms): %.2f\n", ExpandGoalMs, Median(expand) / ExpandGoalMs);
    std::printf("saved file: %.1f MB\n", double(fs::file_size(saved)) / 1e6);

    if (!dialogs.shown.empty()) std::printf("dialogs: %s\n", dialogs.shown.back().c_str());
    // The form goes while `dialogs` is still registered; the pointer to that local is then
    // withdrawn before main returns.
    delete form;
    SetDialogs(nullptr);
    fs::remove_all(dir);
    return 0;
}
