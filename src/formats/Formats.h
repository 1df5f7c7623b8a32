#pragma once
// Readers of the formats that their Debian libraries decode: WebP (libwebp, animations
// through libwebpdemux), AVIF (libavif), HEIC/HEIF (libheif), TIFF (libtiff, the first
// page) and JPEG XL (libjxl). Each is a small adapter: the library decodes into our
// canvas, the common picture class draws it. A broken file raises the reader's failure
// ("WebP error: ..." and so on); a picture over the memory budget EPictureTooLarge.
#include <memory>
#include <string>

#include "formats/DecodedPicture.h"

class TWebPImage : public TDecodedPicture {
public:
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TWebPImage>(); }

protected:
    void Decode(std::vector<std::uint8_t>& data) override;
};

class TAvifImage : public TDecodedPicture {
public:
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TAvifImage>(); }

protected:
    void Decode(std::vector<std::uint8_t>& data) override;
};

class THeifImage : public TDecodedPicture {
public:
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<THeifImage>(); }

protected:
    void Decode(std::vector<std::uint8_t>& data) override;
};

class TTiffImage : public TDecodedPicture {
public:
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TTiffImage>(); }

protected:
    void Decode(std::vector<std::uint8_t>& data) override;
};

class TJxlImage : public TDecodedPicture {
public:
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TJxlImage>(); }

protected:
    void Decode(std::vector<std::uint8_t>& data) override;
};

// The reader of a format by its extension (see formats/list/FormatList.h); null for another.
std::unique_ptr<TGraphic> NewLibraryPicture(const std::string& extension);

// Registers the five readers by their extensions (.webp; .avif; .heic .heif; .tif .tiff;
// .jxl) with the picture container. Called once at program start.
void RegisterLibraryFormats();
void UnregisterLibraryFormats();
