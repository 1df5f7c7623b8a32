// The picture's embedded ICC profile (iCCP) and Exif orientation (eXIf), applied once the
// image is decoded.
#include <cstring>
#include <vector>

#include "platform/graphics/ColorProfile.h"
#include "platform/graphics/Orientation.h"
#include "png/unPngImage.h"

namespace {

TChunk* FindChunk(const TPNGObject& png, const char* type) {
    // The first chunk of the type in list order wins; later duplicates are not looked at.
    for (std::uint32_t i = 0; i < png.ChunkList.ItemCount(); ++i)
        if (TChunk* c = png.ChunkList.Item(i); c && c->TypeCode() == type) return c;
    return nullptr;
}

void ConvertPalette(TPNGObject& png, const TColorConversion& conversion, bool grey) {
    TChunkIHDR* h = png.HeaderChunk();
    if (!h->PaletteHandle) return;
    gdi::LOGPALETTE lp;
    // Only the colours change; the pixels keep their indices, so no plane is touched.
    lp.palNumEntries = gdi::WORD(gdi::GetPaletteEntries(h->PaletteHandle, 0, 256, lp.palPalEntry));
    for (unsigned i = 0; i < lp.palNumEntries; ++i) {
        gdi::PALETTEENTRY& e = lp.palPalEntry[i];
        // The conversion expects blue first, while palette entries are addressed by name, hence
        // the reordering on the way in and out.
        unsigned char in[3] = {e.peBlue, e.peGreen, e.peRed}, out[3];
        // A grey ramp's entries are grey: its red is the sample.
        if (grey) in[0] = e.peRed;
        ConvertPixels(conversion, in, out, 1);
        e.peBlue = out[0], e.peGreen = out[1], e.peRed = out[2];
    }
    // InstallPalette takes over the handle and also refreshes the bitmap's own colour table. If
    // creation fails, the unconverted palette stays.
    if (gdi::HPALETTE converted = gdi::CreatePalette(&lp)) png.InstallPalette(converted, true);
}

// A colour key names stored values, which drawing compares with: the pixels that had the
// key keep it, and a converted pixel that came out as the key is moved off it by the least
// step of its blue, so that it stays visible.
void ConvertKeyedRow(TPNGObject& png, const TColorConversion& conversion, const TPNGObject::TRgbKey& key,
                     std::uint32_t y, std::vector<std::uint8_t>& stored) {
    const std::uint32_t w = png.HeaderChunk()->Width;
    std::uint8_t* row = png.RowPixels(y);
    const std::uint8_t* low = key.wide ? png.RowLowBytes(y) : nullptr;
    // The conversion works in place, so the stored values must be saved first to tell afterwards
    // which pixels had the key.
    stored.assign(row, row + std::size_t(w) * 3);
    ConvertPixels(conversion, row, row, w);
    for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = row + std::size_t(x) * 3;
        // The low bytes of 16-bit samples are not converted, so the same ones serve both
        // comparisons.
        const std::uint8_t* lo = low ? low + std::size_t(x) * 3 : nullptr;
        if (key.Matches(&stored[std::size_t(x) * 3], lo))
            std::memcpy(px, &stored[std::size_t(x) * 3], 3);
        else if (key.Matches(px, lo))
            px[0] ^= 1;
    }
}

void ConvertImage(TPNGObject& png, const TColorConversion& conversion) {
    TChunkIHDR* h = png.HeaderChunk();
    if (h->IsIndexed) {
        // Indexed pictures that are not ctPalette are the grey ones, the same split by which
        // ReadProfileChunk picked the conversion's layout.
        ConvertPalette(png, conversion, h->ColorType != ctPalette);
        return;
    }
    const bool keyed = png.TransparencyKind() == TTransparencyKind::tkColorKey;
    const TPNGObject::TRgbKey key = keyed ? png.RgbKey() : TPNGObject::TRgbKey{};
    // Kept outside the loop so that the keyed rows reuse one buffer.
    std::vector<std::uint8_t> stored;
    for (std::uint32_t y = 0; y < h->Height; ++y) {
        std::uint8_t* row = png.RowPixels(y);
        if (keyed)
            ConvertKeyedRow(png, conversion, key, y, stored);
        else
            ConvertPixels(conversion, row, row, h->Width);
    }
}

void WriteBig32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

// Rebuilds the header's planes upright; the stored ones are copied aside meanwhile.
void Orient(TPNGObject& png, int orientation) {
    TChunkIHDR* h = png.HeaderChunk();
    if (!h->PixelPlane) return;
    const unsigned w = h->Width, height = h->Height, bits = unsigned(h->BitsPerPixel());
    const long rowBytes = long(h->DibRowBytes);
    // PrepareImage releases the planes and the palette, so everything still needed from them is
    // copied out before it runs.
    const std::vector<std::uint8_t> pixels(h->PixelPlane, h->PixelPlane + rowBytes * long(height));
    std::vector<std::uint8_t> low, alpha;
    if (h->LowBytePlane) low.assign(h->LowBytePlane, h->LowBytePlane + rowBytes * long(height));
    if (h->AlphaPlane) alpha.assign(h->AlphaPlane, h->AlphaPlane + std::size_t(w) * height);
    gdi::LOGPALETTE lp;
    lp.palNumEntries = h->PaletteHandle ? gdi::WORD(gdi::GetPaletteEntries(h->PaletteHandle, 0, 256, lp.palPalEntry)) : 0;

    if (OrientationSwapsAxes(orientation)) {
        // Must come before PrepareImage, which sizes the new planes from these fields. The chunk
        // body is rewritten as well, so that it agrees with them.
        h->Width = height, h->Height = w;
        if (h->BodySize() >= 8) WriteBig32(h->Body(), h->Width), WriteBig32(h->Body() + 4, h->Height);
    }
    h->PrepareImage();
    // PrepareImage put in a default palette; the saved colours, already converted if there was a
    // profile, replace it.
    if (lp.palNumEntries > 0)
        if (gdi::HPALETTE copy = gdi::CreatePalette(&lp)) png.InstallPalette(copy, true);
    // Rows are padded to four bytes, so the sizes differ once the axes swap: a 5 by 2 picture at
    // 24 bits has 16-byte rows, its 2 by 5 result 8-byte rows.
    const long uprightRowBytes = long(h->DibRowBytes);
    // The bitmap planes are bottom-up: their top row is the last in memory.
    const auto bottomUpTop = [](const std::uint8_t* plane, long bytes, unsigned rows) {
        return plane + bytes * long(rows - 1);
    };
    // Starting at the top row with a negative stride lets OrientPlane walk a bottom-up plane from
    // top to bottom. `w` and `height` are still the stored size, not the upright one.
    OrientPlane(orientation, w, height, bits, bottomUpTop(pixels.data(), rowBytes, height), -rowBytes,
                const_cast<std::uint8_t*>(bottomUpTop(h->PixelPlane, uprightRowBytes, h->Height)), -uprightRowBytes);
    if (!low.empty() && h->LowBytePlane)
        OrientPlane(orientation, w, height, bits, bottomUpTop(low.data(), rowBytes, height), -rowBytes,
                    const_cast<std::uint8_t*>(bottomUpTop(h->LowBytePlane, uprightRowBytes, h->Height)),
                    -uprightRowBytes);
    // The alpha plane is top-down with one unpadded byte per pixel, so it needs neither the
    // shifted start nor a negative stride.
    if (!alpha.empty() && h->AlphaPlane)
        OrientPlane(orientation, w, height, 8, alpha.data(), long(w), h->AlphaPlane, long(h->Width));
}

}  // namespace

void ReadProfileChunk(TPNGObject& png, const TChunk& chunk) {
    // The first usable profile wins, and the header must be known because its colour type decides
    // the layout.
    if (png.Conversion || !ColorManagement() || !png.HasHeader()) return;
    const std::string icc = InflateProfile(png, chunk);
    if (icc.empty()) return;  // Tolerance T14
    const TChunkIHDR* h = png.HeaderChunk();
    const bool grey = h->ColorType == ctGrayscale || h->ColorType == ctGrayscaleAlpha;
    png.Conversion = MakeColorConversion(reinterpret_cast<const unsigned char*>(icc.data()), icc.size(),
                                         grey ? TPixelLayout::grey : TPixelLayout::bgr);
    // An unusable profile changes nothing, so a gAMA chunk still counts.
    if (!png.Conversion) return;
    // The flag makes a later gAMA chunk leave the tables alone, and the reset undoes an earlier
    // one; otherwise the samples would be corrected twice.
    png.ProfileGoverns = true;
    png.ResetGammaTables();
}

// Call it once, after decoding: the eXIf chunk stays in the list, so a second call would turn the
// picture again.
void ApplyProfileAndOrientation(TPNGObject& png) {
    if (!png.HasHeader()) return;
    if (png.Conversion) {
        ConvertImage(png, *png.Conversion);
        // Dropped once used, so the pixels cannot be converted a second time.
        png.Conversion.reset();
    }
    if (const TChunk* exif = FindChunk(png, "eXIf")) {
        const int orientation = ExifOrientation(exif->Body(), exif->BodySize());
        if (orientation != 1) Orient(png, orientation);  // Tolerance T15: 1 when unreadable
    }
}
