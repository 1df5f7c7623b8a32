#pragma once
// A large baseline JPEG decodes in horizontal bands on several threads: each band has its
// own decompressor over the same bytes, skips to its first row (entropy decoding only)
// and writes its rows straight into the shared bitmap; the pixels are those of a single
// pass. Bands start on iMCU-row boundaries, where the skip decodes no more than the iMCU
// row above (the upsampling's context). Pictures that would redo costly work in every
// band (progressive, several scans) decode in one pass, and so do small ones: below
// about a megapixel the gain is under a millisecond for a fifth or more of extra CPU.
#include <cstdint>

struct TJpegBanding {
    unsigned maxBands;       // 1: always a single pass
    std::uint64_t minPixels; // smaller pictures decode in a single pass
};

// By default min(hardware threads, 4) bands from about a megapixel on.
TJpegBanding JpegBanding();
// Tests and benchmarks choose their own; {0, 0} restores the default.
void SetJpegBanding(TJpegBanding banding);
// The bands of the last JPEG decoded on the calling thread (1: a single pass).
unsigned JpegBandsOfLastDecode();
