/*
 * Ties each extension in LibraryFormats to a factory for the image class that decodes it, and adds
 * these factories to TPicture's registry or takes them out again.
 */
#include <cstring>

#include "formats/list/FormatList.h"
#include "formats/Formats.h"

// Matching is exact and case-sensitive, so "TIF" yields null just as an unknown extension does.
std::unique_ptr<TGraphic> NewLibraryPicture(const std::string& extension) {
    if (extension == "webp") return std::make_unique<TWebPImage>();
    if (extension == "avif") return std::make_unique<TAvifImage>();
    if (extension == "heic" || extension == "heif") return std::make_unique<THeifImage>();
    if (extension == "tif" || extension == "tiff") return std::make_unique<TTiffImage>();
    if (extension == "jxl") return std::make_unique<TJxlImage>();
    return nullptr;
}

void RegisterLibraryFormats() {
    for (const TLibraryFormat& f : LibraryFormats) {
        const std::string extension = f.extension;
        TPicture::RegisterFileFormat(f.extension, f.description, [extension] { return NewLibraryPicture(extension); });
    }
}

void UnregisterLibraryFormats() {
    for (const TLibraryFormat& f : LibraryFormats) TPicture::UnregisterFileFormat(f.extension);
}
