#pragma once
// The per-row work of the decoder: undoing the row filters and converting a row of PNG
// samples into the bitmap's planes. One unpacker is chosen per image, so no call is
// made per pixel.
#include <cstdint>

#include "png/unPngFormat.h"

namespace png_rows {

// `row` and `previous` hold the filter byte at [0] and `rowSize` bytes after it; at least
// 8 readable bytes must follow each (whole-pixel loads), nothing past the row is written.
// `stride` is the bytes per complete pixel (at least 1).
void Unfilter(std::uint8_t* row, const std::uint8_t* previous, std::uint32_t rowSize, std::uint32_t stride);

// Where one image row goes: bitmap pixels, alpha bytes and low bytes (null when absent).
struct RowTarget {
    std::uint8_t* pixels;
    std::uint8_t* alpha;
    std::uint8_t* lowBytes;
};

// Converts pixels 0 .. width - 1 of a row; `gamma` maps colour samples (null: identity).
// A row of an Adam7 pass is converted the same way, into a row of its own, and then moved
// to its columns by ScatterPassRow.
using RowUnpacker = void (*)(const std::uint8_t* source, const RowTarget& target, std::uint32_t width,
                             std::uint32_t rowSize, const std::uint8_t* gamma);

// Null for a format without an unpacker.
RowUnpacker ChooseRowUnpacker(int colorType, int bitDepth, bool withGamma);

// Moves the `columns` unpacked pixels of `from` to the columns of `pass` in `to`, whose
// other pixels stay as they are. `pixelBits` is the bitmap's bits per pixel (1, 4, 8 or
// 24); low bytes are laid out like the pixels, alpha as one byte per pixel. Sub-byte
// pixels are ORed in, so their bits in `to` must still be zero.
void ScatterPassRow(int pass, const RowTarget& from, const RowTarget& to, std::uint32_t columns, int pixelBits);

struct Adam7Pass {
    std::uint32_t firstRow, rowStep, firstColumn, columnStep;
};
inline constexpr Adam7Pass kAdam7[7] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                        {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};

// Number of pixels of an image row of `width` that fall into the pass.
inline std::uint32_t PassColumns(int pass, std::uint32_t width) {
    const Adam7Pass& p = kAdam7[pass];
    return width > p.firstColumn ? (width - p.firstColumn + p.columnStep - 1) / p.columnStep : 0;
}

}  // namespace png_rows
