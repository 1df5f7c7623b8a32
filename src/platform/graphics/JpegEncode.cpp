// Encoding a JPEG with libjpeg; its setjmp lives here alone, over plain data.
#include <cstring>

#include "platform/graphics/JpegLibrary.h"

// Compresses top-first BGR rows into a JPEG in memory, one scanline per call. A libjpeg error
// jumps back to the setjmp branch, which destroys the compressor, copies the message out and
// returns 1.
int jpeg_lib::EncodeJpeg(EncodeSource src, int quality, unsigned char** out, unsigned long* outSize, char* message) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = src.width;
    cinfo.image_height = src.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // Picks defaults from in_color_space, so the input fields come before it and the overrides
    // after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, quality, TRUE);  // baseline quantisation tables
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The signed offset lets stride be negative: at -12, row 2 starts 24 bytes before top.
        JSAMPROW row = const_cast<unsigned char*>(src.top + long(cinfo.next_scanline) * src.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}
