// libFuzzer target for the JPEG graphic over libjpeg: any bytes through LoadFromStream,
// baseline, progressive and multi-scan alike, then drawn at its size and stretched into a
// small bitmap. Failures of the reader's own kinds are expected (a budget refusal among
// them); anything else is a finding. Replay one file: jpeg_fuzz path/to/file. Seeds:
// fuzz/jpeg_seeds.
#include <cstddef>
#include <cstdint>

#include "DrawInto.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small budget of the process's own keeps each run quick and the shared ledger
    // untouched; the checks against it are what is exercised.
    SetPictureBudget(std::uint64_t(64) << 20);
    TJPEGImage jpeg;
    TReadOnlyMemoryStream stream(data, std::int64_t(size));
    try {
        jpeg.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    const int w = jpeg.GetWidth(), h = jpeg.GetHeight();
    if (w <= 0 || h <= 0) return 0;
    DrawInto(jpeg, Rect(0, 0, w, h));
    DrawInto(jpeg, Rect(0, 0, kFuzzSide / 2 + 1, kFuzzSide / 3 + 1));
    return 0;
}
