// A plain Qt 6 picture viewer for the start-up comparison, in two forms:
//   gw_qtviewer picture           the fastest plain way: a frameless widget that paints a
//                                 QImage directly; an animation is read frame by frame with
//                                 a QImageReader loop, each frame painted as it arrives
//   gw_qtviewer --label picture   what an ordinary Qt program does: a QLabel with a QPixmap,
//                                 or a QMovie for an animation
// No tuning beyond that.
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {

class ImageView : public QWidget {
public:
    explicit ImageView(const QString& path) : reader_(path) {
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    bool Start() {
        if (!reader_.read(&image_)) return false;
        resize(image_.size());
        if (reader_.supportsAnimation() && reader_.imageCount() != 1) Next(reader_.nextImageDelay());
        return true;
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

private:
    void Next(int delayMs) {
        QTimer::singleShot(std::max(delayMs, 10), this, [this] {
            QImage frame;
            if (!reader_.read(&frame)) {  // the end: start again
                reader_.setFileName(reader_.fileName());
                if (!reader_.read(&frame)) return;
            }
            image_ = frame;
            update();
            Next(reader_.nextImageDelay());
        });
    }
    QImageReader reader_;
    QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool label = argc > 2 && std::strcmp(argv[1], "--label") == 0;
    if (argc < 2 || (label && argc < 3)) return 2;
    const QString path = QString::fromLocal8Bit(argv[label ? 2 : 1]);
    if (!label) {
        ImageView view(path);
        if (!view.Start()) return 1;
        view.show();
        return app.exec();
    }
    QLabel shown;
    shown.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QImageReader reader(path);
    if (reader.supportsAnimation() && reader.imageCount() != 1) {
        auto* movie = new QMovie(path, QByteArray(), &shown);
        shown.setMovie(movie);
        movie->start();
        shown.resize(movie->frameRect().size());
    } else {
        QPixmap pixmap(path);
        if (pixmap.isNull()) return 1;
        shown.setPixmap(pixmap);
        shown.resize(pixmap.size());
    }
    shown.show();
    return app.exec();
}
