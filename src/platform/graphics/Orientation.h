#pragma once
// Exif orientation: how a camera stored a picture against how it is to be seen. Readers
// read the value from the picture's Exif block and turn the picture upright while they
// read it, so everything after reading sees only upright pixels.
//
//   1 as stored          2 mirrored left-right   3 turned half round   4 mirrored top-bottom
//   5 mirrored over the  6 turned a quarter      7 mirrored over the   8 turned a quarter
//     main diagonal        clockwise               other diagonal        counter-clockwise
#include <cstddef>

#include "platform/raster/raster.h"

// The orientation in an Exif block from its TIFF header on (byte order mark first): IFD0's
// tag 0x0112. 1 whenever the block gives nothing usable: no such tag, a value outside
// 1-8, a wrong type, an offset past the block.
int ExifOrientation(const unsigned char* tiff, std::size_t size);
// The same for the body of a JPEG APP1 segment, which begins with "Exif\0\0".
int JpegApp1Orientation(const unsigned char* body, std::size_t size);
// The orientation of a JPEG file from its first Exif APP1 segment before the scan.
int JpegFileOrientation(const unsigned char* data, std::size_t size);

// 5-8: the upright picture's width is the stored height.
inline bool OrientationSwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }
// 3, 4: rows stay rows, the last stored row on top.
inline bool OrientationFlipsRows(int orientation) { return orientation == 3 || orientation == 4; }

// Where stored pixel (x, y) of a width x height picture lands in the upright one.
void UprightPoint(int orientation, unsigned width, unsigned height, unsigned x, unsigned y, unsigned* ux,
                  unsigned* uy);

// The stored rectangle [x0, x1) x [y0, y1) of a width x height picture whose pixels land
// in the upright rectangle [ux0, ux1) x [uy0, uy1), which must lie in the upright picture.
struct TStoredRect {
    unsigned x0, y0, x1, y1;
};
TStoredRect StoredRect(int orientation, unsigned width, unsigned height, unsigned ux0, unsigned uy0, unsigned ux1,
                       unsigned uy1);

// Puts `count` stored rows, from stored row `y` on, of a width x height picture whose
// pixels take `bytesPerPixel` bytes (1-4) into the upright plane (`uprightTop` its top
// row, `uprightStride` bytes from one row to the next, negative for a bottom-up plane).
// Different rows touch different pixels, so bands may place their rows concurrently.
void PlaceStoredRows(int orientation, unsigned width, unsigned height, unsigned y, unsigned count,
                     const unsigned char* rows, long rowStride, unsigned bytesPerPixel, unsigned char* uprightTop,
                     long uprightStride);
// The same for the stored columns [xFrom, xTo) of those rows only, `rows` holding pixel
// xFrom first: a decode cropped to the columns a screen shows.
void PlaceStoredColumns(int orientation, unsigned width, unsigned height, unsigned y, unsigned count,
                        unsigned xFrom, unsigned xTo, const unsigned char* rows, long rowStride,
                        unsigned bytesPerPixel, unsigned char* uprightTop, long uprightStride);

// Turns a whole plane of any bit count (1, 2, 4: packed, first pixel in the high bits; or
// whole bytes) into the upright plane, which must not overlap it.
void OrientPlane(int orientation, unsigned width, unsigned height, unsigned bitsPerPixel, const unsigned char* top,
                 long stride, unsigned char* uprightTop, long uprightStride);

// A new top-down DIB section of the same bit count and colour table holding the upright
// picture of `stored`, which the caller keeps; null for orientation 1 (or a value outside
// 1-8): `stored` already is upright. Raises Exception when the bitmap cannot be made.
gdi::UniqueBitmap OrientedBitmap(gdi::HBITMAP stored, int orientation);
