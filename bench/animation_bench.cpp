// Ten animations at 10 frames a second, shown at their size and zoomed (1.25 × and 2 ×), Qt
// offscreen: the CPU each playing animation costs (its painter thread and its repaints),
// and the ratio zoomed / unzoomed against the goal of 1.5. Prints figures; not a test.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <vector>

#include "gif/unGifImage.h"
#include "picture/unGraphicUtil.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageControl.h"

namespace {

constexpr int Animations = 10;
constexpr int SecondsEach = 4;
constexpr double Goal = 1.5;

double CpuMs() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// Counts the paints of one control: the frames that reached the window.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Shown {
    std::unique_ptr<QWidget> window;
    ui::TImage* image = nullptr;
    PaintCounter counter;
};

// Every animation at `scale` of its size for SecondsEach seconds: CPU ms per second per
// animation, and frames painted per second per animation.
std::pair<double, double> Play(std::vector<Shown>& shown, const char* path, double scale) {
    for (Shown& s : shown) {
        TPicture read;
        read.LoadFromFile(path);
        const int w = int(read.Width() * scale), h = int(read.Height() * scale);
        if (scale == 1.0)
            s.image->Picture().SetGraphic(read.TakeGraphic());
        else
            s.image->Picture().SetGraphic(std::make_unique<TZoomedAnimation>(read.TakeGraphic(), w, h));
        s.image->setGeometry(0, 0, w, h);
        s.window->resize(w, h);
        s.window->show();
    }
    QApplication::processEvents();
    for (Shown& s : shown) s.counter.paints = 0;
    const double cpu0 = CpuMs();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(SecondsEach * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu = CpuMs() - cpu0;
    int paints = 0;
    for (Shown& s : shown) {
        paints += s.counter.paints;
        s.image->Picture().SetGraphic(nullptr);  // stops its painter
    }
    return {cpu / seconds / Animations, paints / seconds / Animations};
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ui::InitializeApplication();
    RegisterGifFormat();
    const char* path = GW_SOURCE_DIR "/samples/bounce.gif";  // 120 × 120, 3 frames at 10 fps

    std::vector<Shown> shown(Animations);
    for (Shown& s : shown) {
        s.window = std::make_unique<QWidget>();
        s.image = new ui::TImage(s.window.get());
        s.image->installEventFilter(&s.counter);
    }
    Play(shown, path, 1.25);  // warm-up: first uses of the code and the memory, not counted
    const auto [atSize, atSizeFps] = Play(shown, path, 1.0);
    std::printf("%d animations at their size: %6.2f ms CPU a second each, %5.1f frames painted a second each\n",
                Animations, atSize, atSizeFps);
    for (const double scale : {1.25, 2.0}) {
        const auto [zoomed, zoomedFps] = Play(shown, path, scale);
        std::printf("%d animations zoomed %.2f x: %6.2f ms CPU a second each, %5.1f frames painted a second each\n",
                    Animations, scale, zoomed, zoomedFps);
        std::printf("  zoomed / at size: %.2f (goal <= %.1f)\n", zoomed / atSize, Goal);
    }
    return 0;
}
