// Pixel memory. Large planes come straight from mmap, 2 MiB-aligned and advised as huge
// pages (first-touch page faults dominate the cost of a fresh 48 MiB plane otherwise),
// and kept out of forked children.
#include "platform/raster/raster.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace gdi {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kSmallAlign = 64;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A mapping of `size` bytes (a multiple of kHugePage) starting on a kHugePage boundary,
// for `used` bytes of pixels.
void* MapAligned(std::size_t size, std::size_t used) {
    const std::size_t span = size + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = (base + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    std::size_t head = aligned - base;
    std::size_t tail = span - head - size;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    // Only advice: kernels without transparent huge pages simply refuse it. Only the
    // huge pages the pixels fill at least half: a partly used one is resident in full
    // (at most 1 MiB unused), but costs far less than hundreds of small-page faults.
    const std::size_t rest = used % kHugePage;
    const std::size_t whole = used / kHugePage * kHugePage + (rest >= kHugePage / 2 ? kHugePage : 0);
    if (whole) madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
#ifdef MADV_NOHUGEPAGE
    if (whole < size) madvise(reinterpret_cast<void*>(aligned + whole), size - whole, MADV_NOHUGEPAGE);
#endif
#endif
#ifdef MADV_DONTFORK
    // A child (the toolkit's helpers, spawned programs) only ever runs another program:
    // without this, a fork copies the plane's page tables and turns every later write to
    // it into a copy-on-write fault.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_DONTFORK);
#endif
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

std::shared_ptr<PixelStore> PixelStore::Allocate(std::size_t bytes, bool zero) {
    std::shared_ptr<PixelStore> store(new (std::nothrow) PixelStore);
    if (!store) return nullptr;
    const std::size_t want = bytes ? bytes : 1;
    if (want >= kHugePage) {
        // Anonymous mappings arrive zeroed, so `zero` costs nothing here.
        if (void* p = MapAligned(RoundUp(want, kHugePage), want)) {
            store->data_ = static_cast<BYTE*>(p);
            store->size_ = bytes;
            store->mapped_ = true;
            return store;
        }
    }
    void* p = std::aligned_alloc(kSmallAlign, RoundUp(want, kSmallAlign));
    if (!p) return nullptr;
    if (zero) std::memset(p, 0, RoundUp(want, kSmallAlign));
    store->data_ = static_cast<BYTE*>(p);
    store->size_ = bytes;
    return store;
}

std::shared_ptr<PixelStore> PixelStore::Borrow(BYTE* data, std::size_t bytes) {
    std::shared_ptr<PixelStore> store(new (std::nothrow) PixelStore);
    if (!store) return nullptr;
    store->data_ = data;
    store->size_ = bytes;
    store->borrowed_ = true;
    return store;
}

PixelStore::~PixelStore() {
    if (!data_ || borrowed_) return;
    if (mapped_) {
        munmap(data_, RoundUp(size_ ? size_ : 1, kHugePage));
    } else {
        std::free(data_);
    }
}

}  // namespace gdi
