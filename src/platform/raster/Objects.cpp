// Object and context bookkeeping. Handles are raw pointers, so we keep the set of live
// ones: deleting twice, or asking IsDC about a context that is gone, must not touch freed
// memory. Painter threads build bitmaps too, hence the lock.
#include "platform/raster/RasterInternal.h"

#include <deque>
#include <mutex>
#include <unordered_set>

namespace gdi::detail {

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_set<const GdiObject*> objects;
    std::unordered_set<const DeviceContext*> dcs;
    // Deleted contexts stay allocated for a while, so that a caller holding a stale handle
    // (the GIF painter checks its canvas with IsDC) is not fooled by a new context that
    // happens to get the same address.
    std::deque<DeviceContext*> retired;
};

Registry& Reg() {
    static Registry* r = new Registry;  // never destroyed: objects may outlive static teardown
    return *r;
}

constexpr std::size_t kRetiredKept = 256;

}  // namespace

void RegisterObject(GdiObject* obj) {
    std::lock_guard g(Reg().lock);
    Reg().objects.insert(obj);
}

bool UnregisterObject(GdiObject* obj) {
    std::lock_guard g(Reg().lock);
    return Reg().objects.erase(obj) == 1;
}

bool IsLiveObject(const GdiObject* obj) {
    if (!obj) return false;
    std::lock_guard g(Reg().lock);
    return Reg().objects.count(obj) == 1;
}

void RegisterDC(HDC dc) {
    std::lock_guard g(Reg().lock);
    Reg().dcs.insert(dc);
}

bool RetireDC(HDC dc) {
    DeviceContext* freeNow = nullptr;
    {
        std::lock_guard g(Reg().lock);
        if (Reg().dcs.erase(dc) != 1) return false;
        dc->valid = false;
        Reg().retired.push_back(dc);
        if (Reg().retired.size() > kRetiredKept) {
            freeNow = Reg().retired.front();
            Reg().retired.pop_front();
        }
    }
    delete freeNow;
    return true;
}

bool IsLiveDC(HDC dc) {
    if (!dc) return false;
    std::lock_guard g(Reg().lock);
    return Reg().dcs.count(dc) == 1;
}

HBITMAP StockBitmap() {
    static HBITMAP stock = NewBitmap(1, 1, 1, false, false, DefaultColorTable(1));
    return stock;
}

HPALETTE DefaultPalette() {
    static HPALETTE pal = [] {
        auto* p = new Palette;
        const auto& ht = HalftoneEntries();
        // The system's static colours: the first and the last ten halftone entries.
        p->entries.assign(ht.begin(), ht.begin() + 10);
        p->entries.insert(p->entries.end(), ht.end() - 10, ht.end());
        RegisterObject(p);
        return p;
    }();
    return pal;
}

bool IsStock(const GdiObject* obj) { return obj && (obj == StockBitmap() || obj == DefaultPalette()); }

void NotifyWrite(HDC dc) {
    if (dc && dc->onWrite) dc->onWrite();
}

}  // namespace gdi::detail
