#include "platform/os/ScreenPut.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <vector>

#include "platform/os/XSupport.h"

namespace os {

using namespace x11;

namespace {
// About 2 MiB: a strip of a full-HD-wide screen is ~270 rows; one size for every window.
constexpr int StripPixels = 512 * 1024;

bool LittleEndianHost() {
    const std::uint32_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}
}  // namespace

struct TWindowPutter::Impl {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    XShmSegmentInfo shm{};
    bool shared = false;
    std::uint32_t* pixels = nullptr;   // the strip: shared memory or `plain`
    std::vector<std::uint32_t> plain;  // where the server cannot share memory
    bool putPending = false;           // the server may still be reading the strip

    ~Impl() {
        if (shared) {
            XShmDetach(display, &shm);
            XSync(display, False);
            shmdt(shm.shmaddr);
        }
        if (gc) XFreeGC(display, gc);
    }

    // Shared memory the server attaches; removed at once, so it goes when both let go.
    bool AttachShared() {
        if (!XShmQueryExtension(display)) return false;
        shm.shmid = shmget(IPC_PRIVATE, StripPixels * sizeof(std::uint32_t), IPC_CREAT | 0600);
        if (shm.shmid < 0) return false;
        void* at = shmat(shm.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(shm.shmid, IPC_RMID, nullptr);
            return false;
        }
        shm.shmaddr = static_cast<char*>(at);
        shm.readOnly = True;
        int error = 0;
        {
            ErrorTrap trap(display);  // a server on another machine refuses the attach
            XShmAttach(display, &shm);
            error = trap.Check();
        }
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (error) {
            shmdt(shm.shmaddr);
            return false;
        }
        pixels = reinterpret_cast<std::uint32_t*>(shm.shmaddr);
        shared = true;
        return true;
    }
};

std::unique_ptr<TWindowPutter> TWindowPutter::Create(void* display, WindowId window) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return nullptr;
    XWindowAttributes attributes{};
    {
        ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, window, &attributes) || trap.Check()) return nullptr;
    }
    // 24 bits of colour in 32-bit words, red high, in the host's byte order: BGRX in memory.
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(d, VisualIDMask, &wanted, &count);
    const bool rgb = info && count > 0 && info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 &&
                     info->blue_mask == 0xFF;
    if (info) XFree(info);
    if (!rgb || attributes.depth != 24) return nullptr;
    int formats = 0;
    XPixmapFormatValues* list = XListPixmapFormats(d, &formats);
    int bitsPerPixel = 0;
    for (int i = 0; i < formats; ++i)
        if (list[i].depth == 24) bitsPerPixel = list[i].bits_per_pixel;
    if (list) XFree(list);
    if (bitsPerPixel != 32 || (ImageByteOrder(d) == LSBFirst) != LittleEndianHost()) return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->display = d;
    impl->window = window;
    impl->visual = attributes.visual;
    impl->depth = attributes.depth;
    impl->gc = XCreateGC(d, window, 0, nullptr);
    XSetGraphicsExposures(d, impl->gc, False);
    if (!impl->AttachShared()) {
        impl->plain.resize(StripPixels);
        impl->pixels = impl->plain.data();
    }
    return std::unique_ptr<TWindowPutter>(new TWindowPutter(std::move(impl)));
}

TWindowPutter::TWindowPutter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TWindowPutter::~TWindowPutter() = default;

int TWindowPutter::RowsFor(int width) const { return std::max(1, StripPixels / std::max(width, 1)); }

std::uint32_t* TWindowPutter::Strip(int width) {
    (void)width;
    if (impl_->putPending) {  // the server reads shared pixels when it gets to the put
        XSync(impl_->display, False);
        impl_->putPending = false;
    }
    return impl_->pixels;
}

void TWindowPutter::Put(int x, int y, int width, int rows) {
    if (width <= 0 || rows <= 0) return;
    Impl& m = *impl_;
    XImage* image = m.shared ? XShmCreateImage(m.display, m.visual, unsigned(m.depth), ZPixmap, nullptr, &m.shm,
                                               unsigned(width), unsigned(rows))
                             : XCreateImage(m.display, m.visual, unsigned(m.depth), ZPixmap, 0, nullptr,
                                            unsigned(width), unsigned(rows), 32, width * 4);
    if (!image) return;
    image->data = reinterpret_cast<char*>(m.pixels);
    if (m.shared) {
        XShmPutImage(m.display, m.window, m.gc, image, 0, 0, x, y, unsigned(width), unsigned(rows), False);
        m.putPending = true;
    } else {
        XPutImage(m.display, m.window, m.gc, image, 0, 0, x, y, unsigned(width), unsigned(rows));
    }
    image->data = nullptr;  // not ours to free
    XDestroyImage(image);
    XFlush(m.display);
}

}  // namespace os
