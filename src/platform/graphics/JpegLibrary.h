#pragma once
// What the JPEG files share of libjpeg: its error manager, which turns a failure into a
// longjmp with the message kept, and the encoder. Not for use outside this folder.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace jpeg_lib {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo);

struct EncodeSource {
    const unsigned char* top;  // BGR rows, top first
    long stride;
    unsigned width, height;
};

// 0, or 1 with `message` set.
int EncodeJpeg(EncodeSource src, int quality, unsigned char** out, unsigned long* outSize, char* message);

}  // namespace jpeg_lib
