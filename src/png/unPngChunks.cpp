// Reading and copying of the chunks that carry header, palette, transparency, gamma and
// the informational values.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "png/unPngImage.h"
#include "png/unPngStreamIo.h"
#include "png/unPngTexts.h"

using namespace png_io;

namespace {

// CopyFrom of IHDR, PLTE and gAMA ends here when the source is another chunk type. They test the
// cast before writing any field, so a refused copy leaves the target as it was.
[[noreturn]] void ThrowIncompatible() { throw EPngError(png_texts::EPngErrorIncompatibleChunkText); }

// zTXt texts are informational only; a compressed text larger than this is dropped
// rather than inflated without bound, and so are texts beyond the picture's total.
constexpr std::size_t kMaxInflatedText = 16u << 20;
constexpr std::size_t kMaxInflatedTextPerPicture = 32u << 20;

// One complete zlib stream held in memory; false on any zlib error, a preset
// dictionary or output beyond `limit`. `produced` tells how much was inflated either way.
bool InflateBlock(const std::uint8_t* data, std::size_t size, std::size_t limit, std::string& out,
                  std::size_t& produced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    // Declared only after inflateInit succeeded, so inflateEnd runs on every later return and
    // never on a stream that was not opened.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    std::string result;
    std::uint8_t block[16384];
    for (;;) {
        z.next_out = block;
        z.avail_out = sizeof block;
        const int r = inflate(&z, Z_NO_FLUSH);
        // Z_NEED_DICT ends here, and so does Z_BUF_ERROR, which comes when the last round filled
        // the block exactly and no input or pending output is left.
        if (r != Z_OK && r != Z_STREAM_END) return false;
        result.append(reinterpret_cast<const char*>(block), sizeof block - z.avail_out);
        // Set before the limit test, so the caller can charge for output that is then thrown away.
        // The result may pass `limit` by up to one block, 16384 bytes, before the loop stops.
        produced = result.size();
        if (result.size() > limit) return false;
        if (r == Z_STREAM_END) break;
        // A full block proves nothing, since zlib may still hold output, so only spare room
        // together with used-up input counts as a cut stream.
        if (z.avail_in == 0 && z.avail_out != 0) return false;  // the data ended inside the stream
    }
    out = std::move(result);
    return true;
}

// Position of the keyword's terminating zero in the body, or the body size when none.
std::uint32_t KeywordEnd(const TChunk& chunk) {
    const auto* body = chunk.Body();
    // Callers must compare the result with the length before reading past it: a body without a
    // zero yields its whole size, and the byte at that position does not exist.
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(body, 0, chunk.BodySize()));
    return zero ? std::uint32_t(zero - body) : chunk.BodySize();
}

}  // namespace

// ---- IHDR.

TChunkIHDR::TChunkIHDR(TPNGObject* owner) : TChunk(owner) {}

// ReleaseImage goes through the owner to detach its canvas, so the owner and its canvas must still
// be alive when the header chunk is destroyed.
TChunkIHDR::~TChunkIHDR() { ReleaseImage(); }

bool TChunkIHDR::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    // A longer body is accepted; the bytes after the thirteenth are ignored.
    if (BodySize() < 13) throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
    const std::uint8_t* b = Body();
    Width = BigEndian32(b);
    Height = BigEndian32(b + 4);
    BitDepth = b[8];
    ColorType = b[9];
    CompressionMethod = b[10];
    FilterMethod = b[11];  // Tolerance T8: not checked.
    InterlaceMethod = b[12];
    if (Width > 65535 || Height > 65535) throw EPNGSizeExceeds(png_texts::EPNGSizeExceedsText);
    if (CompressionMethod != 0) throw EPNGUnknownCompression(png_texts::EPNGUnknownCompressionText);
    // 0 is a plain top-to-bottom picture and 1 is Adam7, which sends the IDAT decoder through its
    // seven passes.
    if (InterlaceMethod > 1) throw EPNGUnknownInterlace(png_texts::EPNGUnknownInterlaceText);
    // No bitmap can be built for these; refuse them before anything is allocated.
    if (Width == 0 || Height == 0 || !IsSupportedFormat(ColorType, BitDepth))
        throw EPngInvalidIHDR(png_texts::EPngInvalidIHDRText);
    OwnerImage()->Interlacing = InterlaceMethod;
    // Tolerance T4: only the list's first chunk is the picture's header; a stray second
    // IHDR gets no image.
    if (OwnerImage()->ChunkList.Item(0) == this) PrepareImage();
    return true;
}

void TChunkIHDR::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkIHDR*>(&source);
    if (!from) ThrowIncompatible();
    // The size and format fields are set here because SetPlanesFrom takes over only the bitmap
    // description, planes and palette. A source without pixels makes this chunk drop its own image
    // too.
    TChunk::CopyFrom(source);
    Width = from->Width;
    Height = from->Height;
    BitDepth = from->BitDepth;
    ColorType = from->ColorType;
    CompressionMethod = from->CompressionMethod;
    FilterMethod = from->FilterMethod;
    InterlaceMethod = from->InterlaceMethod;
    if (from->PixelPlane)
        SetPlanesFrom(*from);
    else
        ReleaseImage();
}

// ---- PLTE.

bool TChunkPLTE::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    // 768 bytes give 256 entries and pass; 771 would give 257, and 10 is no whole number of RGB
    // triples, so both are refused. The bound also keeps the loop below inside the 256 palette
    // slots.
    if (length % 3 != 0 || length / 3 > 256) throw EPNGInvalidPalette(png_texts::EPNGInvalidPaletteText);
    EntryCount = length / 3;
    // The colours are mapped now and not again later, so a gAMA chunk affects the palette only if
    // it was read before this one.
    const auto& gamma = OwnerImage()->GammaMap;
    gdi::LOGPALETTE lp;
    lp.palNumEntries = gdi::WORD(EntryCount);
    const std::uint8_t* rgb = Body();
    for (std::uint32_t i = 0; i < EntryCount; ++i, rgb += 3)
        lp.palPalEntry[i] = {gamma[rgb[0]], gamma[rgb[1]], gamma[rgb[2]], 0};
    // InstallPalette takes ownership in every case: for a true-colour picture, which has no use
    // for a palette, it deletes the handle.
    if (gdi::HPALETTE palette = gdi::CreatePalette(&lp)) OwnerImage()->InstallPalette(palette, true);
    return true;
}

void TChunkPLTE::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkPLTE*>(&source);
    if (!from) ThrowIncompatible();
    // The colours themselves travel with the header's palette, which SetPlanesFrom duplicates.
    EntryCount = from->EntryCount;
}

// ---- tRNS.

bool TChunktRNS::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    if (length > 256) throw EPNGInvalidPalette(png_texts::EPNGInvalidPaletteText);
    // The chunk may list fewer values than the palette has entries; those it leaves out stay fully
    // opaque.
    AlphaValues.fill(255);
    std::memcpy(AlphaValues.data(), Body(), length);
    switch (HeaderChunk()->ColorType) {
        case ctGrayscale:
        case ctRGB:
            IsColorKey = true;
            break;
        case ctPalette: {
            std::uint32_t partial = 0;
            // Counts the entries that are not fully opaque. Values 255, 0, 255 give 1 and so a
            // colour key; 0, 128 give 2, which a single key cannot express.
            for (std::uint32_t i = 0; i < length; ++i) partial += AlphaValues[i] != 255;
            IsColorKey = partial == 1;
            break;
        }
        default:
            // The formats with alpha of their own arrive here; their transparency comes from the
            // alpha plane.
            IsColorKey = false;
    }
    return true;
}

void TChunktRNS::CopyFrom(const TChunk& source) {
    if (const auto* from = dynamic_cast<const TChunktRNS*>(&source)) {
        AlphaValues = from->AlphaValues;
        IsColorKey = from->IsColorKey;
    }
    TChunk::CopyFrom(source);
}

// ---- gAMA.

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner) { SetGammaValue(1); }

// The value is the gamma times 100000, kept in the body itself rather than in a field, so body and
// value cannot drift apart.
std::uint32_t TChunkgAMA::GammaValue() const { return BodySize() == 4 ? BigEndian32(Body()) : 1; }

void TChunkgAMA::SetGammaValue(std::uint32_t value) {
    // Makes the body exactly four bytes, the size GammaValue insists on. 45455 is stored as 00 00
    // B1 8F.
    ResizeBody(4);
    std::uint8_t* b = Body();
    b[0] = std::uint8_t(value >> 24);
    b[1] = std::uint8_t(value >> 16);
    b[2] = std::uint8_t(value >> 8);
    b[3] = std::uint8_t(value);
}

bool TChunkgAMA::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    if (BodySize() != 4) SetGammaValue(1);  // Tolerance T11
    const std::uint32_t value = GammaValue();
    // Zero would divide by zero below. Once an ICC profile governs the colours, the gamma tables
    // must stay as ReadProfileChunk left them.
    if (value == 0 || OwnerImage()->ProfileGoverns) return true;
    TPNGObject* png = OwnerImage();
    // 45455 gives an exponent of almost exactly 1, so the table changes nothing. 100000 gives 1 /
    // 2.2, about 0.4545, and sample 128 becomes 186.
    const long double exponent = 1.0L / ((static_cast<long double>(value) / 100000.0L) * 2.2L);
    for (int i = 0; i < 256; ++i) {
        const long double x = static_cast<long double>(i) / 255.0L;
        const long double power = exponent == 0 ? 1.0L : (x == 0 ? 0.0L : std::pow(x, exponent));
        // nearbyint rounds half to even in the default rounding mode.
        const auto g = static_cast<std::uint8_t>(std::nearbyint(255.0L * power));
        png->GammaMap[std::size_t(i)] = g;
        // Several samples can share one result, and the largest then wins: with 100000 both 254
        // and 255 map to 255, whose inverse is 255. Results that no sample reaches keep their
        // previous inverse.
        png->InverseGammaMap[g] = std::uint8_t(i);
    }
    return true;
}

void TChunkgAMA::CopyFrom(const TChunk& source) {
    const auto* from = dynamic_cast<const TChunkgAMA*>(&source);
    if (!from) ThrowIncompatible();
    SetGammaValue(from->GammaValue());
}

// ---- pHYs, tIME.

bool TChunkpHYs::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    // Two 32-bit values and a unit byte. With another length the chunk is still accepted, but the
    // fields keep what they held.
    if (length == 9) {  // Tolerance T12
        PPUnitX = BigEndian32(Body());
        PPUnitY = BigEndian32(Body() + 4);
        UnitType = Body()[8];
    }
    return true;
}

void TChunkpHYs::CopyFrom(const TChunk& source) {
    TChunk::CopyFrom(source);
    if (const auto* from = dynamic_cast<const TChunkpHYs*>(&source)) {
        PPUnitX = from->PPUnitX;
        PPUnitY = from->PPUnitY;
        UnitType = from->UnitType;
    }
}

bool TChunktIME::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    // A 16-bit year followed by five single bytes, taken over without range checks, so a month of
    // 13 is stored as it stands.
    if (length == 7) {  // Tolerance T12
        const std::uint8_t* b = Body();
        Year = BigEndian16(b);
        Month = b[2];
        Day = b[3];
        Hour = b[4];
        Minute = b[5];
        Second = b[6];
    }
    return true;
}

void TChunktIME::CopyFrom(const TChunk& source) {
    TChunk::CopyFrom(source);
    if (const auto* from = dynamic_cast<const TChunktIME*>(&source)) {
        Year = from->Year;
        Month = from->Month;
        Day = from->Day;
        Hour = from->Hour;
        Minute = from->Minute;
        Second = from->Second;
    }
}

// ---- tEXt, zTXt.

const std::string& TChunktEXt::Text() const {
    // Text returns a reference, so a chunk with no text needs a string that outlives the call.
    static const std::string none;
    return text_ ? *text_ : none;
}

// An empty text is held as a null pointer. The string is const and shared, so CopyFrom copies only
// the pointer, and setting a new text in one chunk leaves its copies unchanged.
void TChunktEXt::SetText(std::string text) {
    if (text.empty())
        text_.reset();
    else
        text_ = std::make_shared<const std::string>(std::move(text));
}

bool TChunktEXt::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunk::ReadChunk(stream, type, length);
    if (length >= 3) {
        // For the four bytes A, 0, H, i the keyword ends at 1 and the text is the 4 - 1 - 1 = 2
        // bytes from offset 2. Without a zero the whole body becomes the keyword and the text is
        // empty.
        const std::uint32_t end = KeywordEnd(*this);
        Keyword.assign(reinterpret_cast<const char*>(Body()), end);
        if (end < length)
            SetText(std::string(reinterpret_cast<const char*>(Body()) + end + 1, length - end - 1));
        else
            SetText({});
    }
    return true;
}

void TChunktEXt::CopyFrom(const TChunk& source) {
    TChunk::CopyFrom(source);
    if (const auto* from = dynamic_cast<const TChunktEXt*>(&source)) {
        Keyword = from->Keyword;
        text_ = from->text_;
    }
}

bool TChunkzTXt::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    TChunktEXt::ReadChunk(stream, type, length);
    if (length >= 4) {
        const std::uint32_t end = KeywordEnd(*this);
        Keyword.assign(reinterpret_cast<const char*>(Body()), end);
        // The inherited reader has just stored the compressed bytes as text. Clearing them first
        // means that a wrong method, a spent budget or a failed inflate leaves no text.
        SetText({});
        // Compression method byte, then the zlib stream.
        std::size_t& spent = OwnerImage()->InflatedTextBytes;
        // `spent` can end slightly above the total, because InflateBlock notices the limit only
        // after a block; a bare subtraction would then wrap to a huge allowance.
        const std::size_t left = spent < kMaxInflatedTextPerPicture ? kMaxInflatedTextPerPicture - spent : 0;
        if (end + 1 < length && Body()[end + 1] == 0 && left > 0) {
            std::string inflated;
            std::size_t produced = 0;
            const bool whole =
                InflateBlock(Body() + end + 2, length - end - 2, std::min(kMaxInflatedText, left), inflated, produced);
            // Tolerance T13. A dropped text still cost its inflating.
            spent += produced;
            if (whole) SetText(std::move(inflated));
        }
    }
    return true;
}

// ---- iCCP.

std::string InflateProfile(TPNGObject& png, const TChunk& chunk) {
    const std::uint32_t length = chunk.BodySize();
    // An empty string stands for every failure here, so the caller needs a single test. At least
    // one byte must follow the method byte.
    const std::uint32_t end = KeywordEnd(chunk);
    // Keyword, its zero, the compression method (0), then the zlib stream.
    if (end == 0 || end + 2 >= length || chunk.Body()[end + 1] != 0) return {};
    // Profiles and compressed texts draw on the same allowance, so a picture with many of both is
    // still bounded by one total.
    std::size_t& spent = png.InflatedTextBytes;
    const std::size_t left = spent < kMaxInflatedTextPerPicture ? kMaxInflatedTextPerPicture - spent : 0;
    if (left == 0) return {};
    std::string inflated;
    std::size_t produced = 0;
    const bool whole =
        InflateBlock(chunk.Body() + end + 2, length - end - 2, std::min(kMaxInflatedText, left), inflated, produced);
    spent += produced;
    return whole ? inflated : std::string();
}
