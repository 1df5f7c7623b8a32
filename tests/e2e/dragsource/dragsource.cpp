// A drag source for the end-to-end tests, standing in for a file manager: a small window
// titled "gw-dragsource" at the given place; pressing the mouse on it drags the given
// files as a text/uri-list (XDND), offering copy and move as file managers do. Prints the
// action the target chose ("copy", "move", "link" or "none") and, as a file manager
// does, stays to answer the target's requests for the data until it is ended.
//   gw-dragsource LEFT TOP FILE...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle("gw-dragsource");
        setFixedSize(120, 80);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        const char* name = action == Qt::CopyAction ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("%s\n", name);
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: gw-dragsource LEFT TOP FILE...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (int i = 3; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Source source(urls);
    source.move(std::atoi(argv[1]), std::atoi(argv[2]));
    source.show();
    return app.exec();
}
