// The image control's rendering into a strip of the screen: the picture where it is, black
// beside it and under its transparent parts, nothing outside the control touched, for
// every kind of picture and for areas that cut through the picture.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "Fixture.h"
#include "platform/raster/raster.h"
#include "platform/ui/ImageControl.h"

namespace {

constexpr std::uint32_t Garbage = 0x00123456;  // what a reused strip still holds

std::vector<std::uint8_t> PngWithTransparentBorder(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(2, 2, w - 4, h - 4, QColor(20, 200, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

class ImageControlRender : public AppDirFixture {};

TEST_F(ImageControlRender, PictureBlackBesideAndNothingOutsideTheControl) {
    WriteFile("p.bmp", PatternBmp(13, 7));
    WriteFile("p.jpg", PatternJpeg(16, 9));
    WriteFile("p.png", PngWithTransparentBorder(12, 8));
    constexpr int W = 40, H = 30;
    const QPoint at(5, 3);  // the control in its parent
    struct Area {
        const char* name;
        QRect area;  // parent coordinates; the DC's (0, 0) is the area's top-left
    };
    const Area areas[] = {{"whole parent", QRect(0, 0, W, H)},
                          {"a strip across the picture", QRect(0, 6, W, 3)},
                          {"a strip starting inside the picture", QRect(9, 4, 20, 5)},
                          {"inside the picture only", QRect(7, 5, 3, 2)}};
    for (const char* file : {"p.bmp", "p.jpg", "p.png"}) {
        QWidget parent;
        parent.resize(W, H);
        auto* image = new ui::TImage(&parent);
        image->Picture().LoadFromFile(Path(file));
        TGraphic* g = image->Picture().Graphic();
        ASSERT_TRUE(g && !g->GetEmpty()) << file;
        const int pw = g->GetWidth(), ph = g->GetHeight();
        image->setGeometry(at.x(), at.y(), pw + 6, ph + 4);  // larger than the picture
        // What the picture draws on black, drawn apart.
        TBitmap reference;
        reference.SetSize(pw, ph);
        reference.Canvas()->BrushColor = clBlack;
        reference.Canvas()->FillRect(Rect(0, 0, pw, ph));
        reference.Canvas()->Draw(0, 0, g);
        for (const Area& a : areas) {
            SCOPED_TRACE(::testing::Message() << file << ", " << a.name);
            std::vector<std::uint32_t> strip(std::size_t(a.area.width()) * a.area.height(), Garbage);
            {
                gdi::DCScope dc(gdi::SCREEN_DC);
                ASSERT_TRUE(dc.Adopt(gdi::CreateBitmapOver(a.area.width(), a.area.height(), strip.data(),
                                                           gdi::LONG(a.area.width()) * 4)));
                image->RenderInto(dc.Handle(), a.area, a.area.topLeft());
            }
            int wrong = 0;
            for (int y = 0; y < a.area.height(); ++y)
                for (int x = 0; x < a.area.width(); ++x) {
                    const QPoint p = a.area.topLeft() + QPoint(x, y);
                    std::uint32_t want = Garbage;
                    if (image->geometry().contains(p)) {
                        const QPoint q = p - at;
                        want = q.x() < pw && q.y() < ph
                                   ? gdi::GetPixel(reference.Canvas()->Handle(), q.x(), q.y())
                                   : 0;
                        want = ((want & 0xFF) << 16) | (want & 0xFF00) | ((want >> 16) & 0xFF);  // as a pixel
                    }
                    if (strip[std::size_t(y) * a.area.width() + x] != want) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
