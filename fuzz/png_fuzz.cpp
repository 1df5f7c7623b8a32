// libFuzzer target for the PNG reader: any bytes through LoadFromStream, then whatever
// was loaded (also after a failure, when the chunks read so far remain) is copied and
// drawn opaque, keyed or blended, at its size, stretched and mirrored. Failures of the
// reader's own kinds are expected; anything else (a crash, a sanitizer report, a
// foreign exception) is a finding. Replay one file: png_fuzz path/to/file.
#include <cstddef>
#include <cstdint>

#include "DrawInto.h"
#include "platform/graphics/Graphics.h"
#include "png/unPngImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = [] {
        RegisterPngFormat();
        return true;
    }();
    (void)registered;

    TPNGObject png;
    TReadOnlyMemoryStream stream(data, std::int64_t(size));
    try {
        png.LoadFromStream(stream);
    } catch (const Exception&) {
    }
    if (png.GetEmpty() || !png.HasHeader()) return 0;

    TPNGObject copy;
    try {
        copy.Assign(&png);
    } catch (const Exception&) {
        return 0;
    }
    const int w = copy.GetWidth(), h = copy.GetHeight();
    // Colour-keyed drawing converts the whole picture whatever the rectangle; huge
    // pictures would only make the run slow, not reach other code.
    if (std::int64_t(w) * h > (1 << 20)) return 0;
    DrawInto(copy, Rect(0, 0, w < kFuzzSide ? w : kFuzzSide, h < kFuzzSide ? h : kFuzzSide));
    DrawInto(copy, Rect(kFuzzSide - 1, 3, 1, kFuzzSide - 2));  // mirrored, stretched
    DrawInto(copy, Rect(-5, -5, 7, 9));                      // partly outside
    if (std::int64_t(w) * h <= 4096) {
        TBitmap bitmap;
        try {
            bitmap.Assign(&copy);
        } catch (const Exception&) {
        }
    }
    return 0;
}
