// Fuzz target for one of the library readers (GW_FUZZ_READER names its class): load, draw
// the frame shown over a bitmap, step through an animation's frames. Replays one file too:
//   webp_fuzz crash-file
#include <cstddef>
#include <cstdint>

#include "formats/Formats.h"
#include "platform/graphics/PictureBudget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small budget keeps each run quick; the refusals themselves are what is exercised.
    SetPictureBudget(std::uint64_t(64) << 20);
    GW_FUZZ_READER picture;
    TReadOnlyMemoryStream stream(data, std::int64_t(size));
    try {
        picture.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    const int w = picture.GetWidth(), h = picture.GetHeight();
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 512 * 512) return 0;
    TBitmap canvas;
    canvas.SetSize(w / 2 + 1, h / 3 + 1);
    // Stretched: a still of the frame shown, no player thread.
    for (int i = 0; i < picture.FrameCount() && i < 64; ++i) {
        try {
            canvas.Canvas()->StretchDraw(Rect(0, 0, w / 2 + 1, h / 3 + 1), &picture);
        } catch (const Exception&) {
        }
        if (!picture.Advance()) break;
    }
    return 0;
}
