/*
 * Builds a JPEG in memory from a description of its size, colour and quality and a callback that
 * supplies the pixels. Encode sets libjpeg's defaults, lets configure change them, writes the
 * markers, then asks the callback for one row at a time.
 */
#pragma once
// libjpeg's own encoder, into memory, for pictures the tests shape themselves.
#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<unsigned char>;

struct Encoding {
    int width = 0, height = 0, components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    int quality = 90;
    std::function<void(jpeg_compress_struct&)> configure;  // after the defaults
    std::vector<std::pair<int, Bytes>> markers;              // (marker, body) before the pixels
};

// `fill(y, row)` writes row y's samples.
inline Bytes Encode(const Encoding& e, const std::function<void(int, JSAMPLE*)>& fill) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(e.width), c.image_height = JDIMENSION(e.height);
    c.input_components = e.components, c.in_color_space = e.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, e.quality, TRUE);
    // Runs after jpeg_set_defaults, which would overwrite sampling factors or scan scripts set
    // earlier, and before jpeg_start_compress, which puts them to use.
    if (e.configure) e.configure(c);
    jpeg_start_compress(&c, TRUE);
    for (const auto& [marker, body] : e.markers) jpeg_write_marker(&c, marker, body.data(), unsigned(body.size()));
    std::vector<JSAMPLE> row(std::size_t(e.width) * std::size_t(e.components));
    while (c.next_scanline < c.image_height) {
        fill(int(c.next_scanline), row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller, so the bytes are
    // copied before the free.
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace jpegtest
