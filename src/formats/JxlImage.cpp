// JPEG XL through libjxl: the first frame (an animation's first composited frame), with
// the library applying the orientation and undoing premultiplied alpha, decoded straight
// into our canvas as RGBA and then put into our byte order.
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include <algorithm>

#include "formats/Formats.h"

namespace {

const std::string Failure = "JPEG XL error: ";

struct DecoderDeleter {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
    void operator()(void* r) const { JxlResizableParallelRunnerDestroy(r); }
};

// The profile of the pixels the decoder hands out; empty for sRGB, which needs nothing.
std::vector<std::uint8_t> IccProfile(const JxlDecoder* d) {
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS &&
        encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.white_point == JXL_WHITE_POINT_D65 &&
        encoding.primaries == JXL_PRIMARIES_SRGB && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)
        return {};
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS) return {};
    std::vector<std::uint8_t> icc(size);
    if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) != JXL_DEC_SUCCESS)
        return {};
    return icc;
}

}  // namespace

void TJxlImage::Decode(std::vector<std::uint8_t>& data) {
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    std::unique_ptr<void, RunnerDeleter> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner) throw EOutOfResources("Out of system resources");
    JxlDecoder* d = decoder.get();
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(d, JxlResizableParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d, data.data(), data.size()) != JXL_DEC_SUCCESS)
        throw Exception(Failure + "the decoder cannot be set up");
    JxlDecoderCloseInput(d);

    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    TDecodeTarget target;
    std::shared_ptr<const TColorConversion> colour;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(d);
        switch (status) {
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) throw Exception(Failure + "broken header");
                if (info.xsize > 0x7FFFFFFF || info.ysize > 0x7FFFFFFF)
                    throw EPictureTooLarge(Failure + "the picture is too large");
                // Sizes are given before orientation; 5 to 8 turn the picture a quarter.
                const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
                const int w = int(turned ? info.ysize : info.xsize), h = int(turned ? info.xsize : info.ysize);
                // The library works in 32-bit floats: three colour planes and the extra
                // channels, besides ours.
                const std::uint64_t pixels = std::uint64_t(info.xsize) * info.ysize;
                const std::uint64_t library = pixels * 4 * (3 + info.num_extra_channels);
                target = NewTarget(w, h, library, Failure);
                JxlResizableParallelRunnerSetThreads(
                    runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
                break;
            }
            case JXL_DEC_COLOR_ENCODING: colour = BgraConversion(IccProfile(d)); break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t needed = 0;
                if (!target.bits || JxlDecoderImageOutBufferSize(d, &format, &needed) != JXL_DEC_SUCCESS ||
                    needed != std::size_t(target.stride) * std::size_t(target.height))
                    throw Exception(Failure + "broken header");
                if (JxlDecoderSetImageOutBuffer(d, &format, target.bits, needed) != JXL_DEC_SUCCESS)
                    throw Exception(Failure + "broken header");
                break;
            }
            case JXL_DEC_FULL_IMAGE: {
                // The first frame is the picture; the rest of the file is not read.
                SwapRedBlue(target.bits, target.stride, target.width, target.height);
                const bool alpha = info.alpha_bits > 0;
                SetStill(std::move(target), TDecodedLayout{alpha, false, colour});
                return;
            }
            case JXL_DEC_NEED_MORE_INPUT: throw Exception(Failure + "the file ends too early");
            case JXL_DEC_SUCCESS: throw Exception(Failure + "the file holds no picture");
            case JXL_DEC_ERROR:
            default: throw Exception(Failure + "broken data");
        }
    }
}
