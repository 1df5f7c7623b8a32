// A plain Qt 6 picture viewer for the start-up comparison: what an ordinary Qt program
// does to show a picture (a QLabel with a QPixmap, or a QMovie for an animation), no
// tuning at all.   gw_qtviewer picture
#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QLabel label;
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QString path = QString::fromLocal8Bit(argv[1]);
    QImageReader reader(path);
    if (reader.supportsAnimation() && reader.imageCount() != 1) {
        auto* movie = new QMovie(path, QByteArray(), &label);
        label.setMovie(movie);
        movie->start();
        label.resize(movie->frameRect().size());
    } else {
        QPixmap pixmap(path);
        if (pixmap.isNull()) return 1;
        label.setPixmap(pixmap);
        label.resize(pixmap.size());
    }
    label.show();
    return app.exec();
}
