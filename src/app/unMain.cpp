#include "app/unMain.h"

#include <QMessageBox>
#include <QSocketNotifier>
#include <filesystem>

#include "platform/ui/Dialogs.h"
#include "app/unCommandLine.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "app/unUserData.h"
#include "operate/unPictureProcesses.h"
#include "operate/unUserOperate.h"
#include "picture/unPictBody.h"
#include "platform/os/ControlChannel.h"
#include "platform/os/NamedMutex.h"
#include "platform/ui/Application.h"
#include "store/unSetting.h"

TfrmMain* frmMain = nullptr;

TfrmMain::TfrmMain() { setObjectName("frmMain"); }
TfrmMain::~TfrmMain() = default;

namespace {
// The handler's own box, then the log entry once there is a log.
void ReportWithLogId(int id, const std::string& text) {
    Dialogs().ShowError("Log_ID=[" + std::to_string(id) + "]: " + text);
    if (AppLog) WriteMessage(id, text);
}
}  // namespace

void TfrmMain::FormCreate(const std::vector<std::string>& args, std::unique_ptr<TPictureRead> early) {
    try {
        SysParam = new TSysParam(args, ExecutablePath());
        std::string dataProblem;
        try {
            PrepareUserData(SysParam->Places);
        } catch (const Exception& e) {
            dataProblem = e.Message();
        }
        AppLog = new TLog(true, SysParam->Places.LogDir, SysParam->Places.LogFileName());
        SetSettingReport(WriteMessage);
        // Told, then carried on: the picture can still be shown without settings.
        if (!dataProblem.empty()) ReportWithLogId(5152, dataProblem);
        if (SysParam->ArgCount > 0) {
            // Exists, titled, before the picture window shows, so the operation screen can find it.
            window_ = std::make_unique<os::THiddenWindow>(SysParam->WindowName);
            window_->onKeyDown = [this](std::uint16_t key) { FormKeyDown(key); };
            window_->onActivate = [this] {
                if (frmPictBody) {
                    frmPictBody->showNormal();
                    window_->BringToFront(frmPictBody->winId());
                }
            };
            notifier_ = new QSocketNotifier(window_->ConnectionFd(), QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] { window_->ProcessEvents(); });
            window_->ProcessEvents();

            frmPictBody = new TfrmPictBody;
            frmPictBody->FormCreate(std::move(early));
            // Its boxes have told the user; an empty window nobody can see or close would
            // keep the process alive.
            if (!frmPictBody->PictureRead()) {
                ExitStatus = 1;
                return;
            }
            ui::ShowModal(frmPictBody);
        } else if (MutexAccess()) {
            frmUserOperate = new TfrmUserOperate;
            ui::ShowModal(frmUserOperate);
        }
        // Otherwise another operation screen runs: end at once, silently.
    } catch (const Exception& e) {
        ReportWithLogId(5152, e.Message());
    }
}

bool TfrmMain::MutexAccess() {
    try {
        return os::TryAcquireNamedMutex("Glasswing_Mutex01") != os::MutexResult::Held;
    } catch (const Exception& e) {
        ReportWithLogId(4035, e.Message());
        return false;
    }
}

void TfrmMain::FormKeyDown(std::uint16_t key) {
    if (key == 46 && frmPictBody) frmPictBody->FgSendMsg_Close();
}

void OpenEachPicture(const std::vector<std::string>& paths) {
    const std::string executable = ExecutablePath();
    const std::string dir = executable.substr(0, executable.rfind('/') + 1);
    std::error_code error;
    const std::string here = std::filesystem::current_path(error).string();
    const std::unique_ptr<IPictureProcesses> processes = MakeSystemPictureProcesses(0);
    for (const std::string& path : paths) {
        // The pictures run in the program's folder, as the operation screen's do.
        processes->Launch({executable, {error ? path : AbsolutePath(path, here)}, dir});
    }
    // Going, the launcher still starts whatever it has queued.
}
