#pragma once
// Putting pixels into a window straight on the X server, with no window-sized buffer on
// either side: each put goes through one of a few small strips that are reused, shared
// with the server (MIT-SHM) where it can be, sent in the request otherwise. While the
// server copies one strip the next is drawn into another.
#include <cstdint>
#include <memory>

#include "platform/os/ControlChannel.h"

namespace os {

class TWindowPutter {
public:
    // `display` is the toolkit's own Xlib connection (a Display*), `connection` the same
    // connection as an xcb_connection_t* (may be null: then each reuse of a strip waits for
    // everything sent before). Null when there is no display. The strips' memory is made
    // resident on a thread of its own, so make the putter before it is needed.
    static std::unique_ptr<TWindowPutter> Create(void* display, void* connection);
    ~TWindowPutter();
    TWindowPutter(const TWindowPutter&) = delete;
    TWindowPutter& operator=(const TWindowPutter&) = delete;

    // Puts go to `window` from now on. False (and no window) when its pixels are not
    // 32-bit BGRX (or BGRA) words in this machine's byte order (the only layout the raster layer
    // draws), or the window is gone.
    bool SetWindow(WindowId window);
    WindowId Window() const;
    // The window has an alpha channel: the high byte of each word put is the pixel's
    // opacity (colours premultiplied), which a compositing manager shows.
    bool WithAlpha() const;

    // The next strip: at least `width` pixels a row (rows `width` apart) and RowsFor(width)
    // rows, valid until the next call; what was put from it before is no longer read.
    std::uint32_t* Strip(int width);
    int RowsFor(int width) const;
    // The current strip's first `rows` rows of `width` pixels, to window point (x, y).
    void Put(int x, int y, int width, int rows);

private:
    struct Impl;
    explicit TWindowPutter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace os
