#include "platform/os/ScreenPut.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/os/XSupport.h"
#include "platform/thread/Worker.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace os {

using namespace x11;

namespace {
// Four strips of 256 KiB: a full-HD-wide strip is 34 rows. Small, because every page of
// them is faulted in twice, here and in the server, the first time it is used.
constexpr int Strips = 4;
constexpr int StripPixels = 64 * 1024;
constexpr std::size_t SegmentBytes = std::size_t(Strips) * StripPixels * sizeof(std::uint32_t);

bool LittleEndianHost() {
    const std::uint32_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

// Fresh pages fault one by one when first written, which on some machines costs more than
// drawing into them; one call makes them all resident.
void MakeResident(void* memory, std::size_t bytes) {
    if (madvise(memory, bytes, MADV_POPULATE_WRITE) == 0) return;
    const long page = sysconf(_SC_PAGESIZE);
    auto* p = static_cast<volatile unsigned char*>(memory);
    for (std::size_t at = 0; at < bytes; at += std::size_t(page > 0 ? page : 4096)) p[at] = 0;
}
}  // namespace

struct TWindowPutter::Impl {
    Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    XShmSegmentInfo shm{};
    bool shared = false;
    std::uint32_t* pixels = nullptr;   // the strips: shared memory or `plain`
    std::vector<std::uint32_t> plain;  // where the server cannot share memory
    TWorker resident;                  // making the shared strips resident
    int current = Strips - 1;          // the strip handed out last
    // Per strip: the server may still read it until the reply to `fence` (or, without an
    // xcb connection, any round trip) shows it handled the put.
    bool pending[Strips] = {};
    xcb_get_input_focus_cookie_t fence[Strips] = {};

    ~Impl() {
        resident.Join();
        for (int i = 0; i < Strips; ++i)
            if (pending[i] && connection) xcb_discard_reply(connection, fence[i].sequence);
        if (gc) XFreeGC(display, gc);
        if (shared) {
            XShmDetach(display, &shm);
            XSync(display, False);
            shmdt(shm.shmaddr);
        }
    }

    // Shared memory the server attaches; removed at once, so it goes when both let go.
    bool AttachShared() {
        if (!XShmQueryExtension(display)) return false;
        shm.shmid = shmget(IPC_PRIVATE, SegmentBytes, IPC_CREAT | 0600);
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

    void WaitFor(int strip) {
        if (strip == 0) resident.Join();
        if (!pending[strip]) return;
        if (connection) {
            std::free(xcb_get_input_focus_reply(connection, fence[strip], nullptr));
            pending[strip] = false;
            return;
        }
        XSync(display, False);
        std::fill(std::begin(pending), std::end(pending), false);
    }
};

std::unique_ptr<TWindowPutter> TWindowPutter::Create(void* display, void* connection) {
    auto* d = static_cast<Display*>(display);
    if (!d) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = d;
    impl->connection = static_cast<xcb_connection_t*>(connection);
    if (impl->AttachShared()) {
        impl->resident = TWorker([memory = impl->shm.shmaddr] { MakeResident(memory, SegmentBytes); });
    } else {
        impl->plain.resize(std::size_t(Strips) * StripPixels);
        impl->pixels = impl->plain.data();
    }
    return std::unique_ptr<TWindowPutter>(new TWindowPutter(std::move(impl)));
}

TWindowPutter::TWindowPutter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TWindowPutter::~TWindowPutter() = default;

bool TWindowPutter::SetWindow(WindowId window) {
    Impl& m = *impl_;
    if (window == m.window && m.gc) return true;
    if (m.gc) XFreeGC(m.display, m.gc);
    m.gc = nullptr;
    m.window = 0;
    if (!window) return false;
    XWindowAttributes attributes{};
    {
        ErrorTrap trap(m.display);
        if (!XGetWindowAttributes(m.display, window, &attributes) || trap.Check()) return false;
    }
    // 24 bits of colour in 32-bit words, red high, in the host's byte order: BGRX in memory.
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(m.display, VisualIDMask, &wanted, &count);
    const bool rgb = info && count > 0 && info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 &&
                     info->blue_mask == 0xFF;
    if (info) XFree(info);
    // Depth 32: the same words, the high byte the pixel's alpha (a see-through window).
    if (!rgb || (attributes.depth != 24 && attributes.depth != 32)) return false;
    int formats = 0;
    XPixmapFormatValues* list = XListPixmapFormats(m.display, &formats);
    int bitsPerPixel = 0;
    for (int i = 0; i < formats; ++i)
        if (list[i].depth == attributes.depth) bitsPerPixel = list[i].bits_per_pixel;
    if (list) XFree(list);
    if (bitsPerPixel != 32 || (ImageByteOrder(m.display) == LSBFirst) != LittleEndianHost()) return false;

    m.window = window;
    m.visual = attributes.visual;
    m.depth = attributes.depth;
    m.gc = XCreateGC(m.display, window, 0, nullptr);
    XSetGraphicsExposures(m.display, m.gc, False);
    return true;
}

WindowId TWindowPutter::Window() const { return impl_->window; }

bool TWindowPutter::WithAlpha() const { return impl_->window && impl_->depth == 32; }

int TWindowPutter::RowsFor(int width) const { return std::max(1, StripPixels / std::max(width, 1)); }

std::uint32_t* TWindowPutter::Strip(int width) {
    (void)width;
    Impl& m = *impl_;
    m.current = (m.current + 1) % Strips;
    m.WaitFor(m.current);  // the server reads shared pixels when it gets to the put
    return m.pixels + std::size_t(m.current) * StripPixels;
}

void TWindowPutter::Put(int x, int y, int width, int rows) {
    Impl& m = *impl_;
    if (width <= 0 || rows <= 0 || !m.gc) return;
    XImage* image = m.shared ? XShmCreateImage(m.display, m.visual, unsigned(m.depth), ZPixmap, nullptr, &m.shm,
                                               unsigned(width), unsigned(rows))
                             : XCreateImage(m.display, m.visual, unsigned(m.depth), ZPixmap, 0, nullptr,
                                            unsigned(width), unsigned(rows), 32, width * 4);
    if (!image) return;
    image->data = reinterpret_cast<char*>(m.pixels + std::size_t(m.current) * StripPixels);
    if (m.shared) {
        XShmPutImage(m.display, m.window, m.gc, image, 0, 0, x, y, unsigned(width), unsigned(rows), False);
    } else {
        XPutImage(m.display, m.window, m.gc, image, 0, 0, x, y, unsigned(width), unsigned(rows));
    }
    image->data = nullptr;  // not ours to free
    XDestroyImage(image);
    XFlush(m.display);
    if (m.shared) {
        // A round trip behind the put: its reply says the server is done with the strip.
        if (m.connection) m.fence[m.current] = xcb_get_input_focus(m.connection);
        m.pending[m.current] = true;
    }
}

}  // namespace os
