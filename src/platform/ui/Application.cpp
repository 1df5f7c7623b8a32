#include "platform/ui/Application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "platform/core/Exception.h"
#include "platform/raster/raster.h"
#include "platform/thread/Thread.h"
#include "platform/thread/Worker.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtDialogs.h"

namespace ui {
namespace {
bool terminated = false;
QtDialogs* qtDialogs = nullptr;

QtMessageHandler toolkitHandler = nullptr;

// A viewer's user can do nothing about the toolkit's notes and warnings (a runtime
// directory it had to pick itself, say); only its critical and fatal messages are shown.
void QuietToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
    if (toolkitHandler) toolkitHandler(type, context, text);
}

bool StartsWith(const QByteArray& value, const char* prefix) { return value.startsWith(prefix); }
}  // namespace

bool WaylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE").trimmed().toLower() == "wayland";
}

void PrepareToolkit() {
    // Keep platform options ("xcb:...") of a user who asked for X already.
    if (!StartsWith(qgetenv("QT_QPA_PLATFORM").trimmed(), "xcb")) qputenv("QT_QPA_PLATFORM", "xcb");
    // No scaling of geometry from the display's DPI, nor from the user's factors: a picture
    // shows 1:1 and every window size and position is in device pixels.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    for (const char* factor : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                               "QT_DEVICE_PIXEL_RATIO"})
        qunsetenv(factor);
    // Nor of fonts and the style's own sizes (radio circles, frames): the forms are laid out
    // in pixels with pixel fonts, and at a larger DPI the style's parts would burst out of
    // the places laid out for them. The toolkit's own dialogs keep the same scale.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) toolkitHandler = qInstallMessageHandler(QuietToolkitMessages);
    // Every window paints in software: no GL integration to load. The plain Unix event
    // loop serves our sockets as well as GLib's, without its context in every process.
    // A user's own setting stays.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

void InitializeApplication() {
    QGuiApplication::setApplicationName(ApplicationTitle);
    QFont::insertSubstitution("ＭＳ Ｐゴシック", "IPAPGothic");
    QFont::insertSubstitution("MS UI Gothic", "IPAGothic");
    // Tests pin the screen (GLASSWING_SCREEN=1920x1080); otherwise the primary screen.
    auto& screen = gdi::Screen();
    const QByteArray pinned = qgetenv("GLASSWING_SCREEN");
    int w = 0, h = 0;
    if (!pinned.isEmpty() && std::sscanf(pinned.constData(), "%dx%d", &w, &h) == 2) {
        screen.width = w, screen.height = h;
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        screen.width = s->geometry().width();
        screen.height = s->geometry().height();
        screen.bitsPerPixel = s->depth();
    }
    // Always the real boxes: a program that answered them by itself would be a hazard.
    // Tests put their recording stand-in in place after this.
    if (!qtDialogs) qtDialogs = new QtDialogs;
    SetDialogs(qtDialogs);
    // Painter threads post requests; wake the event loop to serve them.
    SetSynchronizeWakeup([] {
        QMetaObject::invokeMethod(qApp, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
}

bool RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const Exception& e) {
        Dialogs().ShowError(e.Message());
        return false;
    }
}

void ShowModal(QWidget* form) {
    QPointer<QWidget> guard(form);
    form->show();
    QEventLoop loop;
    QObject::connect(qApp, &QApplication::aboutToQuit, &loop, &QEventLoop::quit);
    QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
    struct Watch : QObject {
        QEventLoop* loop;
        QPointer<QWidget> form;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == form && (e->type() == QEvent::Hide || e->type() == QEvent::Close)) {
                QTimer::singleShot(0, loop, [l = loop, f = form] {
                    if (!f || !f->isVisible() || terminated) l->quit();
                });
            }
            return false;
        }
    } watch;
    watch.loop = &loop;
    watch.form = guard;
    form->installEventFilter(&watch);
    if (!terminated) loop.exec();
    if (guard) guard->removeEventFilter(&watch);
}

void Terminate() {
    terminated = true;
    QCoreApplication::exit(0);
    // Modal loops are nested event loops; quitting the application ends them all.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

bool Terminated() { return terminated; }

namespace {
// Owned by the application object, whose end joins the last worker of each kind, which
// joined the one before it.
class TBackgroundWork : public QObject {
public:
    using QObject::QObject;
    TWorker last[2];  // normal, idle
};

void StartWork(std::function<void()> work, TWorkerPriority priority) {
    static QPointer<TBackgroundWork> owner;
    if (!owner) owner = new TBackgroundWork(QCoreApplication::instance());
    TWorker& last = owner->last[priority == TWorkerPriority::idle];
    try {
        last = TWorker(
            [before = std::make_shared<TWorker>(std::move(last)), work = std::move(work)] {
                before->Join();
                work();
            },
            priority);
    } catch (const std::exception&) {
        // A warm-up only: what it would have prepared is done when it is needed.
    }
}
}  // namespace

void StartBackgroundWork(std::function<void()> work) { StartWork(std::move(work), TWorkerPriority::normal); }

void StartIdleWork(std::function<void()> work) { StartWork(std::move(work), TWorkerPriority::idle); }

}  // namespace ui
