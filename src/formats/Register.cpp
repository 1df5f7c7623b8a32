#include "formats/Formats.h"

namespace {

struct Row {
    const char* extension;
    const char* description;
    TGraphicFactory factory;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"webp", "WebP イメージファイル", [] { return std::make_unique<TWebPImage>(); }},
        {"avif", "AVIF イメージファイル", [] { return std::make_unique<TAvifImage>(); }},
        {"heic", "HEIF イメージファイル", [] { return std::make_unique<THeifImage>(); }},
        {"heif", "HEIF イメージファイル", [] { return std::make_unique<THeifImage>(); }},
        {"tif", "TIFF イメージファイル", [] { return std::make_unique<TTiffImage>(); }},
        {"tiff", "TIFF イメージファイル", [] { return std::make_unique<TTiffImage>(); }},
        {"jxl", "JPEG XL イメージファイル", [] { return std::make_unique<TJxlImage>(); }},
    };
    return rows;
}

}  // namespace

void RegisterLibraryFormats() {
    for (const Row& r : Rows()) TPicture::RegisterFileFormat(r.extension, r.description, r.factory);
}

void UnregisterLibraryFormats() {
    for (const Row& r : Rows()) TPicture::UnregisterFileFormat(r.extension);
}
