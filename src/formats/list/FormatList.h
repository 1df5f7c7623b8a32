#pragma once
// The formats that their Debian libraries decode, by extension, with the description the
// picture registry shows. Shared by the readers and by the loader that registers them
// before their libraries are loaded.
struct TLibraryFormat {
    const char* extension;
    const char* description;
};

inline constexpr TLibraryFormat LibraryFormats[] = {
    {"webp", "WebP イメージファイル"}, {"avif", "AVIF イメージファイル"}, {"heic", "HEIF イメージファイル"},
    {"heif", "HEIF イメージファイル"}, {"tif", "TIFF イメージファイル"},  {"tiff", "TIFF イメージファイル"},
    {"jxl", "JPEG XL イメージファイル"},
};
