#include "platform/graphics/Orientation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/core/Exception.h"

namespace {

unsigned Read16(const unsigned char* p, bool little) { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
std::uint32_t Read32(const unsigned char* p, bool little) {
    return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24
                  : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Where stored pixel (0, y) lands and how far the next stored pixel of its row is, in
// pixels across (dx) and rows down (dy) of the upright plane.
void RowWalk(int o, unsigned w, unsigned h, unsigned y, long* ux, long* uy, int* dx, int* dy) {
    unsigned x0 = 0, y0 = 0;
    UprightPoint(o, w, h, 0, y, &x0, &y0);
    *ux = long(x0), *uy = long(y0);
    *dx = 0, *dy = 0;
    switch (o) {
        case 2: case 3: *dx = -1; break;
        case 5: case 6: *dy = 1; break;
        case 7: case 8: *dy = -1; break;
        default: *dx = 1;
    }
}

// Stored 3-byte pixels of `n` columns, `count` rows, each column becoming a run of
// neighbours (`across` = +-3) in an upright row `step` bytes from the next column's.
// Walked in the direction of rising addresses so that a 4-byte store's spare byte is
// overwritten by the next pixel; a run's last pixel is stored as 3 bytes, so nothing
// outside it is ever written (bands placing beside it run concurrently). Four columns
// are read as 12 bytes at once.
void PlaceColumns3(const unsigned char* rows, long rowStride, unsigned n, unsigned count, unsigned char* first,
                   long step, long across) {
    if (across < 0) {
        rows += long(count - 1) * rowStride, rowStride = -rowStride;
        first += long(count - 1) * across;
    }
    const auto put4 = [](unsigned char* out, std::uint32_t v) { std::memcpy(out, &v, 4); };
    const auto put3 = [](unsigned char* out, std::uint32_t v) {
        out[0] = static_cast<unsigned char>(v), out[1] = static_cast<unsigned char>(v >> 8),
        out[2] = static_cast<unsigned char>(v >> 16);
    };
    unsigned x = 0;
    // The pixels are picked from the 12 bytes by shifts, in little-endian order.
    for (; std::endian::native == std::endian::little && x + 4 <= n; x += 4) {
        const unsigned char* in = rows + long(x) * 3;
        unsigned char* out = first + long(x) * step;
        for (unsigned i = 0;; ++i, in += rowStride, out += 3) {
            std::uint64_t a;
            std::uint32_t b;
            std::memcpy(&a, in, 8);
            std::memcpy(&b, in + 8, 4);
            const std::uint32_t p0 = std::uint32_t(a), p1 = std::uint32_t(a >> 24),
                                p2 = std::uint32_t(a >> 48) | b << 16, p3 = b >> 8;
            if (i + 1 == count) {
                put3(out, p0), put3(out + step, p1), put3(out + 2 * step, p2), put3(out + 3 * step, p3);
                break;
            }
            put4(out, p0), put4(out + step, p1), put4(out + 2 * step, p2), put4(out + 3 * step, p3);
        }
    }
    for (; x < n; ++x) {
        const unsigned char* in = rows + long(x) * 3;
        unsigned char* out = first + long(x) * step;
        for (unsigned i = 0; i < count; ++i, in += rowStride, out += 3) std::memcpy(out, in, 3);
    }
}

}  // namespace

int ExifOrientation(const unsigned char* tiff, std::size_t size) {
    if (!tiff || size < 8) return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    if (Read16(tiff + 2, little) != 42) return 1;
    const std::uint32_t ifd = Read32(tiff + 4, little);
    if (ifd < 8 || ifd > size - 2) return 1;
    const unsigned entries = Read16(tiff + ifd, little);
    // Only IFD0 is read, never a chain of them: nothing can loop.
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t at = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (at + 12 > size) return 1;
        const unsigned char* e = tiff + at;
        if (Read16(e, little) != 0x0112) continue;
        const unsigned type = Read16(e + 2, little);
        if (Read32(e + 4, little) != 1) return 1;
        unsigned value = 0;
        if (type == 3)
            value = Read16(e + 8, little);
        else if (type == 4)
            value = Read32(e + 8, little);
        else
            return 1;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

int JpegApp1Orientation(const unsigned char* body, std::size_t size) {
    if (size < 6 || std::memcmp(body, "Exif\0\0", 6) != 0) return 1;
    return ExifOrientation(body + 6, size - 6);
}

int JpegFileOrientation(const unsigned char* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 1;
    std::size_t p = 2;
    while (p + 4 <= size) {
        if (data[p] != 0xFF) return 1;
        const unsigned char code = data[p + 1];
        if (code == 0xFF) {
            ++p;  // fill byte
            continue;
        }
        if (code == 0xDA || code == 0xD9) return 1;
        const std::size_t length = std::size_t(data[p + 2]) << 8 | data[p + 3];
        if (length < 2 || p + 2 + length > size) return 1;
        if (code == 0xE1 && length >= 8 && std::memcmp(data + p + 4, "Exif\0\0", 6) == 0)
            return JpegApp1Orientation(data + p + 4, length - 2);
        p += 2 + length;
    }
    return 1;
}

void UprightPoint(int o, unsigned w, unsigned h, unsigned x, unsigned y, unsigned* ux, unsigned* uy) {
    switch (o) {
        case 2: *ux = w - 1 - x, *uy = y; break;
        case 3: *ux = w - 1 - x, *uy = h - 1 - y; break;
        case 4: *ux = x, *uy = h - 1 - y; break;
        case 5: *ux = y, *uy = x; break;
        case 6: *ux = h - 1 - y, *uy = x; break;
        case 7: *ux = h - 1 - y, *uy = w - 1 - x; break;
        case 8: *ux = y, *uy = w - 1 - x; break;
        default: *ux = x, *uy = y;
    }
}

TStoredRect StoredRect(int o, unsigned w, unsigned h, unsigned ux0, unsigned uy0, unsigned ux1, unsigned uy1) {
    // The mapping only reverses or swaps the axes: the corners' images bound the rectangle.
    const bool swaps = OrientationSwapsAxes(o);
    const unsigned uw = swaps ? h : w, uh = swaps ? w : h;
    if (ux0 >= ux1 || uy0 >= uy1 || ux1 > uw || uy1 > uh) return {0, 0, 0, 0};
    // Orientations 2-4 and 5, 7 are their own inverse; 6 and 8 are each other's.
    const int inverse = o == 6 ? 8 : o == 8 ? 6 : o;
    unsigned ax, ay, bx, by;
    UprightPoint(inverse, uw, uh, ux0, uy0, &ax, &ay);
    UprightPoint(inverse, uw, uh, ux1 - 1, uy1 - 1, &bx, &by);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

void PlaceStoredRows(int o, unsigned w, unsigned h, unsigned y, unsigned count, const unsigned char* rows,
                     long rowStride, unsigned bpp, unsigned char* top, long stride) {
    PlaceStoredColumns(o, w, h, y, count, 0, w, rows, rowStride, bpp, top, stride);
}

void PlaceStoredColumns(int o, unsigned w, unsigned h, unsigned y, unsigned count, unsigned xFrom, unsigned xTo,
                        const unsigned char* rows, long rowStride, unsigned bpp, unsigned char* top, long stride) {
    if (count == 0 || xFrom >= xTo || xTo > w) return;
    const unsigned n = xTo - xFrom;
    long ux, uy;
    int dx, dy;
    RowWalk(o, w, h, y, &ux, &uy, &dx, &dy);
    const long step = long(dx) * long(bpp) + long(dy) * stride;
    if (dy == 0) {
        // Rows stay rows: one row at a time, forwards or backwards.
        for (unsigned i = 0; i < count; ++i) {
            RowWalk(o, w, h, y + i, &ux, &uy, &dx, &dy);
            unsigned char* out = top + uy * stride + ux * long(bpp) + long(xFrom) * step;
            const unsigned char* in = rows + long(i) * rowStride;
            if (step == long(bpp)) {
                std::memcpy(out, in, std::size_t(n) * bpp);
            } else {
                for (unsigned x = 0; x < n; ++x, in += bpp, out += step) std::memcpy(out, in, bpp);
            }
        }
        return;
    }
    // Rows become columns: the stored rows' pixels of one column are neighbours in one
    // upright row, so the band is walked column by column.
    unsigned char* first = top + uy * stride + ux * long(bpp) + long(xFrom) * step;  // stored (xFrom, y)
    long across = 0;  // from stored row y to y + 1 in the upright plane
    {
        long ux1, uy1;
        int dx1, dy1;
        RowWalk(o, w, h, y + (count > 1 ? 1 : 0), &ux1, &uy1, &dx1, &dy1);
        across = (ux1 - ux) * long(bpp) + (uy1 - uy) * stride;
    }
    if (bpp == 3 && (across == 3 || across == -3)) {
        PlaceColumns3(rows, rowStride, n, count, first, step, across);
        return;
    }
    for (unsigned x = 0; x < n; ++x) {
        unsigned char* out = first + long(x) * step;
        const unsigned char* in = rows + long(x) * bpp;
        for (unsigned i = 0; i < count; ++i, in += rowStride, out += across) std::memcpy(out, in, bpp);
    }
}

void OrientPlane(int o, unsigned w, unsigned h, unsigned bits, const unsigned char* top, long stride,
                 unsigned char* uprightTop, long uprightStride) {
    if (bits >= 8) {
        PlaceStoredRows(o, w, h, 0, h, top, stride, bits / 8, uprightTop, uprightStride);
        return;
    }
    const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
    const unsigned uw = OrientationSwapsAxes(o) ? h : w;
    const unsigned uh = OrientationSwapsAxes(o) ? w : h;
    for (unsigned y = 0; y < uh; ++y) {  // the upright rows' unused low bits become zero
        unsigned char* row = uprightTop + long(y) * uprightStride;
        std::memset(row, 0, (std::size_t(uw) * bits + 7) / 8);
    }
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* row = top + long(y) * stride;
        for (unsigned x = 0; x < w; ++x) {
            const unsigned shift = 8 - bits - (x % perByte) * bits;
            const unsigned v = (row[x / perByte] >> shift) & mask;
            unsigned ux, uy;
            UprightPoint(o, w, h, x, y, &ux, &uy);
            const unsigned ushift = 8 - bits - (ux % perByte) * bits;
            uprightTop[long(uy) * uprightStride + long(ux / perByte)] |= static_cast<unsigned char>(v << ushift);
        }
    }
}

gdi::UniqueBitmap OrientedBitmap(gdi::HBITMAP stored, int orientation) {
    if (!stored || orientation < 2 || orientation > 8) return nullptr;
    const unsigned w = unsigned(stored->width), h = unsigned(stored->height);
    const bool swaps = OrientationSwapsAxes(orientation);
    gdi::BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = gdi::LONG(swaps ? h : w);
    info.bmiHeader.biHeight = -gdi::LONG(swaps ? w : h);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = stored->bitCount;
    info.bmiHeader.biClrUsed = gdi::DWORD(stored->colors.size());
    for (std::size_t i = 0; i < stored->colors.size() && i < 256; ++i) info.bmiColors[i] = stored->colors[i];
    void* bits = nullptr;
    gdi::UniqueBitmap upright(gdi::CreateDIBSection(gdi::SCREEN_DC, &info, gdi::DIB_RGB_COLORS, &bits));
    if (!upright || !bits) throw Exception("Not enough memory to turn the picture upright");
    const long stride = stored->topDown || h < 2 ? long(stored->rowBytes)
                                                 : long(stored->RowTop(1) - stored->RowTop(0));
    OrientPlane(orientation, w, h, stored->bitCount, stored->RowTop(0), stride, upright->MutableRowTop(0),
                long(upright->rowBytes));
    return upright;
}
