// WebP through libwebp: a still straight into our canvas, an animation through the
// library's frame compositor (libwebpdemux), frame by frame as it is first shown.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "formats/Formats.h"

namespace {

const std::string Failure = "WebP error: ";

// Callers test for VP8_STATUS_OK first; passed here, it would read as "unknown failure".
const char* StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "broken data";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends too early";
        default: return "unknown failure";
    }
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The profile of the file's ICCP chunk; empty when there is none.
std::vector<std::uint8_t> IccProfile(const std::vector<std::uint8_t>& data) {
    // WebPData only points at the bytes, so data has to outlive the demuxer.
    const WebPData bytes{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&bytes));
    // A file the demuxer rejects yields an empty profile here, not an exception; the decoding
    // proper reports broken data.
    if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG)) return {};
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) return {};
    // Copied out, because the iterator's bytes belong to the demuxer's view of the file and not to
    // the result.
    std::vector<std::uint8_t> icc(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return icc;
}

// The compositor's canvases, in order; it reads the file's bytes, which it keeps.
class WebPFrames : public TFrameSource {
public:
    // The decoder keeps a pointer to the bytes it is given, so they are moved into data_ before it
    // is created, and it is created over data_, not over the parameter.
    WebPFrames(std::vector<std::uint8_t> data, bool threads) : data_(std::move(data)) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) throw Exception(Failure + "library version mismatch");
        // MODE_BGRA leaves the colour channels unmultiplied by alpha, as in the still path.
        options.color_mode = MODE_BGRA;
        options.use_threads = threads;
        const WebPData bytes{data_.data(), data_.size()};
        decoder_.reset(WebPAnimDecoderNew(&bytes, &options));
        if (!decoder_ || !WebPAnimDecoderGetInfo(decoder_.get(), &info_))
            throw Exception(Failure + "broken animation");
    }
    const WebPAnimInfo& Info() const { return info_; }
    // Moves forward one frame per call and throws once none is left. The target must have the
    // canvas's size: each copied row is canvas_width * 4 bytes, whatever the target's width. The
    // canvas belongs to the decoder and is reused, hence the copy.
    int Next(TDecodeTarget& target) override {
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderHasMoreFrames(decoder_.get()) ||
            !WebPAnimDecoderGetNext(decoder_.get(), &canvas, &timestamp) || !canvas)
            throw Exception(Failure + "broken animation frame");
        const std::size_t row = std::size_t(info_.canvas_width) * 4;
        for (int y = 0; y < target.height; ++y)
            std::memcpy(target.bits + std::ptrdiff_t(y) * target.stride, canvas + row * std::size_t(y), row);
        // The compositor gives each frame's end time.
        const int ms = timestamp - lastEnd_;
        // End times of 100 and then 250 give durations of 100 and 150 ms.
        lastEnd_ = timestamp;
        return ms;
    }

private:
    // Declared before decoder_ so that it is destroyed after it; the decoder reads these bytes
    // until its end.
    std::vector<std::uint8_t> data_;
    AnimDecoder decoder_;
    WebPAnimInfo info_{};
    int lastEnd_ = 0;
};

}  // namespace

void TWebPImage::Decode(std::vector<std::uint8_t>& data) {
    WebPBitstreamFeatures features;
    const VP8StatusCode found = WebPGetFeatures(data.data(), data.size(), &features);
    if (found != VP8_STATUS_OK) throw Exception(Failure + StatusText(found));
    // hardware_concurrency may return 0 when the count is unknown; that also means no threads.
    const bool threads = std::thread::hardware_concurrency() > 1;
    // The profile has to be read here, while data still holds the file: the animation branch moves
    // it away.
    const TDecodedLayout layout{bool(features.has_alpha), false, BgraConversion(IccProfile(data))};
    if (features.has_animation) {
        // Widened before multiplying so that the product can't overflow an int. A 1000 x 500
        // canvas gives 2,000,000 bytes, so 4,000,000 are passed as the extra need.
        const auto bytes = std::uint64_t(features.width) * std::uint64_t(features.height) * 4;
        // The compositor holds a canvas and the previous one besides ours.
        TDecodeTarget first = NewTarget(features.width, features.height, 2 * bytes, Failure);
        auto frames = std::make_unique<WebPFrames>(std::move(data), threads);
        // A copy, so the counts can still be read in the call that gives frames away.
        const WebPAnimInfo info = frames->Info();
        // The target was sized from the bitstream features, but Next copies by the compositor's
        // canvas size; a difference would write past the rows.
        if (int(info.canvas_width) != first.width || int(info.canvas_height) != first.height)
            throw Exception(Failure + "broken animation");
        const int firstMs = frames->Next(first);
        SetAnimation(std::move(first), firstMs, layout, int(info.frame_count), int(info.loop_count),
                     std::move(frames));
        return;
    }
    TDecodeTarget target = NewTarget(features.width, features.height, 0, Failure);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw Exception(Failure + "library version mismatch");
    config.options.use_threads = threads;
    config.output.colorspace = MODE_BGRA;
    // The decoder writes straight into the target's rows, and freeing the output buffer below
    // leaves that memory alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = target.bits;
    config.output.u.RGBA.stride = int(target.stride);
    config.output.u.RGBA.size = std::size_t(target.stride) * std::size_t(target.height);
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    // Done before the status is tested, so that a failed decode releases the library's buffers
    // too.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw Exception(Failure + StatusText(status));
    SetStill(std::move(target), layout);
}
