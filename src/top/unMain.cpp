#include "top/unMain.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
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
#include "platform/os/Spawn.h"
#include "platform/ui/Application.h"
#include "store/unSetting.h"

TfrmMain* frmMain = nullptr;

namespace {

// Hands the toolkit's events to the hidden window, which takes the requests addressed to
// it: the picture process then needs no X connection besides the toolkit's.
class TControlRequests : public QAbstractNativeEventFilter {
public:
    explicit TControlRequests(os::THiddenWindow& window) : window_(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        bool taken = false;
        ui::RunGuarded([&] { taken = window_.HandleToolkitEvent(message); });
        return taken;
    }

private:
    os::THiddenWindow& window_;
};

}  // namespace

TfrmMain::TfrmMain() { setObjectName("frmMain"); }
TfrmMain::~TfrmMain() {
    if (requests_) QCoreApplication::instance()->removeNativeEventFilter(requests_.get());
}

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
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            window_ = std::make_unique<os::THiddenWindow>(SysParam->WindowName, x11 ? x11->display() : nullptr);
            window_->onKeyDown = [this](std::uint16_t key) { FormKeyDown(key); };
            window_->onActivate = [this] {
                if (frmPictBody) {
                    frmPictBody->showNormal();
                    window_->BringToFront(frmPictBody->winId());
                }
            };
            if (window_->ConnectionFd() < 0) {
                requests_ = std::make_unique<TControlRequests>(*window_);
                QCoreApplication::instance()->installNativeEventFilter(requests_.get());
            } else {
                // A toolkit without an Xlib connection to share: the window has its own.
                auto* notifier = new QSocketNotifier(window_->ConnectionFd(), QSocketNotifier::Read, this);
                connect(notifier, &QSocketNotifier::activated, this, [this] { window_->ProcessEvents(); });
                window_->ProcessEvents();
            }
            // The window can be found now: a launcher starting several may start the next.
            os::TellStarted();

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
