#pragma once
// Putting pixels into a window straight on the X server, with no window-sized buffer on
// either side: each put goes through one strip that is reused, shared with the server
// (MIT-SHM) where it can be, sent in the request otherwise.
#include <cstdint>
#include <memory>

#include "platform/os/ControlChannel.h"

namespace os {

class TWindowPutter {
public:
    // `display` is the toolkit's own Xlib connection (a Display*). Null when the window's
    // pixels are not 32-bit BGRX words in this machine's byte order (the only layout the
    // raster layer draws), or the window is gone.
    static std::unique_ptr<TWindowPutter> Create(void* display, WindowId window);
    ~TWindowPutter();
    TWindowPutter(const TWindowPutter&) = delete;
    TWindowPutter& operator=(const TWindowPutter&) = delete;

    // The strip: at least `width` pixels a row (rows `width` apart) and RowsFor(width)
    // rows, valid until the next call; what was put before is no longer read.
    std::uint32_t* Strip(int width);
    int RowsFor(int width) const;
    // The strip's first `rows` rows of `width` pixels, to window point (x, y).
    void Put(int x, int y, int width, int rows);

private:
    struct Impl;
    explicit TWindowPutter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace os
