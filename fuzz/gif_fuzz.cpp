// Fuzz target for the GIF reader: load, build every frame's bitmap and mask, and play the
// animation once on a clock that never really waits. Replays a single file too:
//   gif_fuzz crash-file
#include <cstddef>
#include <cstdint>

#include "gif/unGifImage.h"

namespace {

class NoWaitClock : public TGIFPainterClock {
public:
    std::uint32_t Now() override { return now_; }
    void Sleep(std::uint32_t ms) override { now_ += ms; }

private:
    std::uint32_t now_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TGIFImage image({
        // The last byte picks the dithered path, as a low-colour screen would.
        .lowColorScreen = size > 0 && (data[size - 1] & 1),
        // Smaller limits keep each run quick; the checks themselves are what is exercised.
        .framePixelLimit = 1 << 18,
        .imagePixelLimit = 1 << 20,
        .screenPixelLimit = 1 << 20,
    });
    TReadOnlyMemoryStream stream(data, std::int64_t(size));
    try {
        image.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    for (int i = 0; i < image.Images.Count(); ++i) {
        try {
            image.Images[i]->FrameBitmap();
            image.Images[i]->HasMask();
        } catch (const Exception&) {
        }
    }
    const int w = image.GetWidth(), h = image.GetHeight();
    if (w > 0 && h > 0 && static_cast<long long>(w) * h <= 256 * 256) {
        NoWaitClock clock;
        image.PainterClock = &clock;
        image.PaintOptions = TGIFPaintOptions((image.PaintOptions & ~(PaintOnThread | PaintLooped)) |
                                              (data[0] & 1 ? 0 : PaintTransparent));
        TBitmap canvas;
        canvas.SetSize(w, h);
        try {
            image.Draw(canvas.Canvas(), Rect(0, 0, w, h));
            image.Draw(canvas.Canvas(), Rect(0, 0, w / 2 + 1, h / 3 + 1));
        } catch (const Exception&) {
        }
    }
    return 0;
}
