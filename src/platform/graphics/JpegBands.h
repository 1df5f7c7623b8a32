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
    unsigned maxBands;       // 1: always a single pass; 0: the default
    std::uint64_t minPixels; // smaller pictures decode in a single pass
};

// min(hardware threads, 4) bands from about a megapixel on; a single pass while the
// machine has more threads ready to run than twice its hardware threads.
TJpegBanding DefaultJpegBanding();

// How a TJPEGImage reads; the default is a plain load.
struct TJpegOptions {
    TJpegBanding banding{0, 0};
    // In a picture process, a large picture shows before all its rows are decoded. With a
    // screen height here, a load that would decode in bands, and whose scan ends cleanly
    // (so nothing can fail after the header), returns once the size is known; the rows
    // are decoded in the background, first those a screen of that height shows of the
    // picture centred on it. 0: a load decodes every row before it returns.
    unsigned rowsLaterScreen = 0;
    // The screen's width: a picture stored turned (Exif orientation 5-8) shows only some
    // stored columns, which are decoded first. 0: every column shows.
    unsigned columnsLaterScreen = 0;
};

// The bands of the last JPEG decoded on the calling thread (1: a single pass).
unsigned JpegBandsOfLastDecode();
// Whether the last JPEG loaded on the calling thread left its rows to the background.
bool JpegRowsLaterOfLastDecode();
// Whether a single-scan decode whose entropy-coded data begins at `scan` reaches the end
// of image without meeting anything that fails it: the first marker after the data,
// restart markers aside, is the end of image.
bool JpegScanEndsCleanly(const unsigned char* scan, const unsigned char* end);
