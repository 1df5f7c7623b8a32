#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/unCommandLine.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "app/unUserData.h"
#include "formats/loader/FormatsModule.h"
#include "gif/unGifImage.h"
#include "menu/unVersion.h"
#include "platform/core/Exception.h"
#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"
#include "platform/os/ForkServer.h"
#include "platform/os/Spawn.h"
#include "platform/os/XDisplay.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"
#include "png/unPngImage.h"
#include "store/unSetting.h"
#include "top/unMain.h"

namespace {

// --help and --version: answered without a display. Returns the exit status.
int Answer(TCommandAction action) {
    try {
        std::string text;
        if (action == TCommandAction::Help) {
            text = UsageText(TSysParam({}, ExecutablePath()).Places);
        } else {
            text = GetVersionValue(9) + " " + ShortVersion(GetVersionValue(3)) + "\n" + GetVersionValue(5) + "\n";
        }
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const Exception& e) {
        std::fprintf(stderr, "glasswing: %s\n", e.Message().c_str());
        return 1;
    }
}

// A start that cannot reach the screen: one stderr line, one log line, status 1. Nobody
// would see a box.
int FailToStart(const std::vector<std::string>& args, const std::string& problem) {
    const std::string line = "Glasswing needs an X display: " + problem;
    std::fprintf(stderr, "%s\n", line.c_str());
    try {
        const TSysParam param(args, ExecutablePath());
        PrepareUserData(param.Places);
        TLog(false, param.Places.LogDir, param.Places.LogFileName()).WriteMessage(5152, line);
    } catch (const Exception&) {
    }
    return 1;
}

// While the toolkit starts, its complaints are held back: a failure to start (the server
// refusing one client more, say) ends in a fatal message, which would abort the process
// with advice to reinstall it. That becomes our one line and status 1.
std::vector<std::string> toolkitArgs;
QString toolkitSaid;
QtMessageHandler toolkitHandler = nullptr;

void HoldToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        toolkitSaid += (toolkitSaid.isEmpty() ? "" : "; ") + text;
        return;
    }
    const QString said = toolkitSaid.isEmpty() ? text : toolkitSaid + "; " + text;
    std::_Exit(FailToStart(toolkitArgs, "the toolkit could not start (" + said.simplified().toStdString() + ")"));
}

}  // namespace

int main(int argc, char** argv) {
    // Started as the launcher's fork server, this returns in each picture process it forks.
    os::ServeForksIfAsked(&argc, &argv);
    os::TakeStartedSignal();
    const TCommandLine line = ReadCommandLine({argv + 1, argv + argc}, NamesExistingFile);
    switch (line.Action) {
    case TCommandAction::Help:
    case TCommandAction::Version:
        return Answer(line.Action);
    case TCommandAction::BadOption:
        std::fprintf(stderr, "%s\n", line.Problem.c_str());
        return 2;
    case TCommandAction::Start:
    case TCommandAction::OpenEach:
        break;
    }
    const std::vector<std::string>& args = line.Arguments;
    ui::PrepareToolkit();
    // Without X the toolkit would abort with a core dump and advice to reinstall it.
    if (std::string problem = os::XDisplayProblem(); !problem.empty()) {
        if (ui::WaylandSession()) problem += " (this Wayland session offers no X server, such as XWayland)";
        return FailToStart(args, problem);
    }
    if (line.Action == TCommandAction::OpenEach) {
        OpenEachPicture(args);
        return 0;
    }
    // The readers look at the screen's depth when they register.
    if (const int depth = os::CheckedDisplayDepth()) gdi::Screen().bitsPerPixel = depth;
    RegisterPngFormat();
    // An animation's first frame shows before the later frames are decoded.
    RegisterGifFormat({.deferFrameDecoding = true});
    RegisterLibraryFormatsFromModule((std::filesystem::path(ExecutablePath()).parent_path() / "glasswing-formats.so").string());
    // A picture process reads its picture while the toolkit starts, and shows a large JPEG
    // once the rows on the screen are in.
    std::unique_ptr<TPictureRead> early;
    if (!args.empty()) {
        if (const int rows = os::CheckedDisplayHeight(); rows > 0)
            RegisterJpegFormat({.rowsLaterScreen = unsigned(rows),
                                .columnsLaterScreen = unsigned(std::max(os::CheckedDisplayWidth(), 0))});
        // Colours are converted while the picture decodes, so both are known before it starts.
        try {
            SetColorManagement(ColorManagementSetting(SettingsPath(TSysParam(args, ExecutablePath()).Places)));
        } catch (const std::exception&) {
        }
        if (ColorManagement()) SetDisplayProfile(os::CheckedDisplayIccProfile());
        early = std::make_unique<TPictureRead>(args[0]);
    }
    os::CloseCheckedDisplay();
    // The toolkit sees no argument: a picture path is never one of its options.
    static int toolkitArgc = 1;
    toolkitArgs = args;
    toolkitHandler = qInstallMessageHandler(HoldToolkitMessage);
    QApplication app(toolkitArgc, argv);
    qInstallMessageHandler(toolkitHandler);
    if (!toolkitSaid.isEmpty()) qWarning("%s", qUtf8Printable(toolkitSaid));
    ui::InitializeApplication();
    frmMain = new TfrmMain;
    frmMain->FormCreate(args, std::move(early));
    return frmMain->ExitStatus;
}
