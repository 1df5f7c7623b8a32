// HEIC/HEIF through libheif: the primary image, with the library applying its rotation,
// mirror and crop boxes and converting to 8-bit RGB(A); the rows are copied into our
// canvas in our byte order.
#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "formats/Formats.h"

namespace {

const std::string Failure = "HEIF error: ";

void Check(const heif_error& e) {
    if (e.code == heif_error_Ok) return;
    std::string message = e.message && *e.message ? e.message : "broken file";
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    if (e.subcode == heif_suberror_Security_limit_exceeded) throw EPictureTooLarge(Failure + message);
    throw Exception(Failure + message);
}

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// The image's ICC profile; empty when it has none (or only a coded colour description).
std::vector<std::uint8_t> IccProfile(const heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
    if (icc.empty() || heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
    return icc;
}

}  // namespace

void THeifImage::Decode(std::vector<std::uint8_t>& data) {
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) throw EOutOfResources("Out of system resources");
    heif_context_set_max_decoding_threads(context.get(), int(std::max(1u, std::thread::hardware_concurrency())));
    // The library's own limit on each side of an image, looser than the budget (which
    // refuses honest headers first); tightened below once the declared size is known.
    const int loosest = int(std::sqrt(double(PictureBudget())));
    heif_context_set_maximum_image_size_limit(context.get(), loosest);
    Check(heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr));
    heif_image_handle* raw = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &raw));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw);

    const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    // The library holds the coded planes (two bytes a sample past 8 bits) and its own
    // interleaved copy while ours is filled.
    const std::uint64_t pixels = std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0));
    const std::uint64_t library = pixels * 2 * 4 + pixels * 4;
    CheckBudget(w, h, library, Failure);
    // The coded stream may say it is far larger than the file declares, and the library
    // would decode all of it: allow the declared size with room for coding blocks and a
    // crop, no more.
    const long long coded = std::max(w, h) * 5LL / 4 + 64;
    heif_context_set_maximum_image_size_limit(context.get(), int(std::min<long long>(loosest, coded)));

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) throw EOutOfResources("Out of system resources");
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    Check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    std::unique_ptr<heif_image, ImageDeleter> image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int pw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ph = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane) throw Exception(Failure + "no decoded pixels");
    // The size after the library's rotation and crop.
    TDecodeTarget target = NewTarget(pw, ph, library, Failure);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < ph; ++y) {
        const std::uint8_t* s = plane + std::ptrdiff_t(y) * stride;
        std::uint8_t* d = target.bits + std::ptrdiff_t(y) * target.stride;
        for (int x = 0; x < pw; ++x, s += channels, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = alpha ? s[3] : 255;
        }
    }
    SetStill(std::move(target), TDecodedLayout{alpha, premultiplied, BgraConversion(IccProfile(handle.get()))});
}
