// AVIF through libavif: the library decodes and converts to BGRA; its rotation and
// mirror boxes are applied here, as the library leaves them to the viewer. An image
// sequence plays with its frames' durations.
#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "formats/Formats.h"

namespace {

const std::string Failure = "AVIF error: ";

struct DecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

void Check(avifResult result) {
    if (result != AVIF_RESULT_OK) throw Exception(Failure + avifResultToString(result));
}

// Quarter turns anticlockwise (irot) and the mirror (imir) the picture asks for.
struct Orientation {
    int turns = 0;
    int mirror = -1;  // -1 none; 0 top and bottom exchanged; 1 left and right
};

Orientation OrientationOf(const avifImage* image) {
    Orientation o;
    if (image->transformFlags & AVIF_TRANSFORM_IROT) o.turns = image->irot.angle & 3;
    if (image->transformFlags & AVIF_TRANSFORM_IMIR) o.mirror = image->imir.mode & 1;
    return o;
}

// Where the pixel at (x, y) of the decoded width x height picture lands: first turned,
// then mirrored, as the boxes are applied in that order.
inline void Place(const Orientation& o, int w, int h, int x, int y, int& ox, int& oy) {
    int tw = w, th = h;
    switch (o.turns) {
        case 1: ox = y; oy = w - 1 - x; tw = h; th = w; break;  // 90° anticlockwise
        case 2: ox = w - 1 - x; oy = h - 1 - y; break;
        case 3: ox = h - 1 - y; oy = x; tw = h; th = w; break;
        default: ox = x; oy = y; break;
    }
    if (o.mirror == 0) oy = th - 1 - oy;
    if (o.mirror == 1) ox = tw - 1 - ox;
}

// Converts the decoder's current image into `target` (already of the oriented size),
// through `scratch` when it has to be reoriented.
void Convert(avifImage* image, const Orientation& o, TDecodeTarget& target, std::vector<std::uint8_t>& scratch) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    const bool plain = o.turns == 0 && o.mirror < 0;
    const int w = int(image->width), h = int(image->height);
    if (plain) {
        rgb.pixels = target.bits;
        rgb.rowBytes = std::uint32_t(target.stride);
    } else {
        scratch.resize(std::size_t(w) * std::size_t(h) * 4);
        rgb.pixels = scratch.data();
        rgb.rowBytes = std::uint32_t(w) * 4;
    }
    Check(avifImageYUVToRGB(image, &rgb));
    if (plain) return;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(scratch.data() + std::size_t(y) * rgb.rowBytes);
        for (int x = 0; x < w; ++x) {
            int ox, oy;
            Place(o, w, h, x, y, ox, oy);
            std::memcpy(target.bits + std::ptrdiff_t(oy) * target.stride + std::ptrdiff_t(ox) * 4, row + x, 4);
        }
    }
}

// The later images of a sequence.
class AvifFrames : public TFrameSource {
public:
    AvifFrames(std::vector<std::uint8_t> data, Decoder decoder)
        : data_(std::move(data)), decoder_(std::move(decoder)) {}
    int Next(TDecodeTarget& target) override {
        Check(avifDecoderNextImage(decoder_.get()));
        avifImage* image = decoder_->image;
        const Orientation o = OrientationOf(image);
        const bool turned = o.turns & 1;
        if (int(turned ? image->height : image->width) != target.width ||
            int(turned ? image->width : image->height) != target.height)
            throw Exception(Failure + "a frame of another size");
        Convert(image, o, target, scratch_);
        return int(decoder_->imageTiming.duration * 1000.0 + 0.5);
    }

private:
    std::vector<std::uint8_t> data_;  // read by the decoder
    Decoder decoder_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace

void TAvifImage::Decode(std::vector<std::uint8_t>& data) {
    Decoder decoder(avifDecoderCreate());
    if (!decoder) throw EOutOfResources("Out of system resources");
    decoder->maxThreads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Quirk: files from common encoders miss boxes the strict reading demands (pixi among
    // them); what the codec can decode is shown.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // The library's and its AV1 decoder's own size limit stops a coded picture far larger
    // than the header says; looser than the budget, which refuses honest headers first.
    decoder->imageSizeLimit = std::uint32_t(std::min<std::uint64_t>(AVIF_DEFAULT_IMAGE_SIZE_LIMIT, PictureBudget()));
    Check(avifDecoderSetIOMemory(decoder.get(), data.data(), data.size()));
    Check(avifDecoderParse(decoder.get()));
    avifImage* image = decoder->image;
    const int w = int(image->width), h = int(image->height);
    auto colour = BgraConversion(std::vector<std::uint8_t>(image->icc.data, image->icc.data + image->icc.size));
    const Orientation o = OrientationOf(image);
    const bool turned = o.turns & 1;
    // The library's planes: three of luma size at most, two bytes a sample past 8 bits,
    // and alpha; a reoriented picture passes through a second canvas.
    const std::uint64_t pixels = std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0));
    const std::uint64_t sample = image->depth > 8 ? 2 : 1;
    const std::uint64_t library = pixels * sample * 4 + (o.turns || o.mirror >= 0 ? pixels * 4 : 0);
    TDecodeTarget target = NewTarget(turned ? h : w, turned ? w : h, library, Failure);
    Check(avifDecoderNextImage(decoder.get()));
    image = decoder->image;
    if (int(image->width) != w || int(image->height) != h) throw Exception(Failure + "a frame of another size");
    std::vector<std::uint8_t> scratch;
    Convert(image, o, target, scratch);
    const TDecodedLayout layout{image->alphaPlane != nullptr, false, colour};
    if (decoder->imageCount > 1) {
        const int firstMs = int(decoder->imageTiming.duration * 1000.0 + 0.5);
        const int frames = decoder->imageCount;
        // This library version reads no repetition count: a sequence plays on.
        SetAnimation(std::move(target), firstMs, layout, frames, 0,
                     std::make_unique<AvifFrames>(std::move(data), std::move(decoder)));
        return;
    }
    SetStill(std::move(target), layout);
}
