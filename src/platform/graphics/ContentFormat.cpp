// Which picture format a file's first bytes show, so that a file whose name says one
// supported format and whose content is another is read by the reader of its content
// (pictures saved from the web often carry the wrong extension).
#include <algorithm>
#include <cstring>
#include <cctype>
#include <initializer_list>

#include "platform/graphics/Graphics.h"

namespace {

using Head = std::vector<std::uint8_t>;

bool StartsWith(const Head& h, std::size_t at, const char* bytes, std::size_t n) {
    return h.size() >= at + n && std::memcmp(h.data() + at, bytes, n) == 0;
}

std::uint32_t Le32(const Head& h, std::size_t at) {
    return std::uint32_t(h[at]) | std::uint32_t(h[at + 1]) << 8 | std::uint32_t(h[at + 2]) << 16 |
           std::uint32_t(h[at + 3]) << 24;
}

// The brands of an ISO media file's leading "ftyp" box, major brand first (as far as read).
std::vector<std::string> Brands(const Head& h) {
    std::vector<std::string> brands;
    if (!StartsWith(h, 4, "ftyp", 4) || h.size() < 12) return brands;
    const std::size_t box = std::size_t(h[0]) << 24 | std::size_t(h[1]) << 16 | std::size_t(h[2]) << 8 | h[3];
    brands.emplace_back(reinterpret_cast<const char*>(h.data() + 8), 4);
    for (std::size_t at = 16; at + 4 <= std::min(box, h.size()); at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(h.data() + at), 4);
    return brands;
}

bool AnyOf(const std::string& brand, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return brand == n; });
}

std::string IsoFormat(const Head& h) {
    const auto brands = Brands(h);
    if (brands.empty()) return {};
    if (AnyOf(brands[0], {"avif", "avis"})) return "avif";
    if (AnyOf(brands[0], {"heic", "heix", "hevc", "hevx", "heim", "heis"})) return "heic";
    if (AnyOf(brands[0], {"mif1", "msf1"})) {
        // The general brands: the coded images' brand follows among the compatible ones.
        for (const auto& b : brands)
            if (AnyOf(b, {"avif", "avis"})) return "avif";
        return "heic";
    }
    return {};
}

// Each format with the extensions that name it; the first is the one its reader is
// registered under.
struct Family {
    std::vector<const char*> extensions;
    bool (*shows)(const Head&);
};

const Family Families[] = {
    {{"jpg", "jpeg", "jpe", "jfif"}, [](const Head& h) { return StartsWith(h, 0, "\xFF\xD8\xFF", 3); }},
    {{"png"}, [](const Head& h) { return StartsWith(h, 0, "\x89PNG\r\n\x1A\n", 8); }},
    {{"gif"}, [](const Head& h) { return StartsWith(h, 0, "GIF87a", 6) || StartsWith(h, 0, "GIF89a", 6); }},
    {{"bmp", "dib"},
     [](const Head& h) {
         // "BM" alone is too common a start: the info header's size must be a known one.
         if (!StartsWith(h, 0, "BM", 2) || h.size() < 18) return false;
         const std::uint32_t size = Le32(h, 14);
         return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
     }},
    {{"webp"}, [](const Head& h) { return StartsWith(h, 0, "RIFF", 4) && StartsWith(h, 8, "WEBP", 4); }},
    {{"avif", "avifs"}, [](const Head& h) { return IsoFormat(h) == "avif"; }},
    {{"heic", "heif", "heics", "heifs", "hif"}, [](const Head& h) { return IsoFormat(h) == "heic"; }},
    {{"tif", "tiff"},
     [](const Head& h) {
         return StartsWith(h, 0, "II*\0", 4) || StartsWith(h, 0, "MM\0*", 4) || StartsWith(h, 0, "II+\0", 4) ||
                StartsWith(h, 0, "MM\0+", 4);
     }},
    {{"jxl"},
     [](const Head& h) {
         return StartsWith(h, 0, "\xFF\x0A", 2) || StartsWith(h, 0, "\0\0\0\x0CJXL \r\n\x87\n", 12);
     }},
};

}  // namespace

std::string TPicture::ContentFormat(const std::vector<std::uint8_t>& head) {
    for (const Family& f : Families)
        if (f.shows(head)) return *f.extensions.begin();
    return {};
}

bool TPicture::SameFormat(const std::string& extension, const std::string& format) {
    std::string ext = extension;
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const Family& f : Families) {
        const bool names = std::any_of(f.extensions.begin(), f.extensions.end(), [&](const char* e) { return ext == e; });
        if (names) return format == *f.extensions.begin();
    }
    return ext == format;
}
