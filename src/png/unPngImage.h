#pragma once
// The PNG reader: a picture class that reads a PNG datastream into a device-independent
// bitmap and draws it with its transparency. The datastream becomes a list of chunk
// objects; the IHDR chunk object owns the decoded image, the first IDAT chunk object
// decodes it, PLTE, tRNS and gAMA feed palette, transparency and gamma.
//
// Tolerances: malformed forms the reader accepts on purpose; what shows; the tests.
//  T1  DataAfterIend: bytes after IEND are never read; the picture shows.
//      PngChunkStream.SkipsAndKeepsChunksAsItShould
//  T2  LaterImageData: IDAT chunks after the image data (a run after another chunk, or
//      ones the image no longer needs) are skipped unread, CRC unchecked; the first run's
//      image shows. PngChunkStream.SkipsAndKeepsChunksAsItShould,
//      PngDecode.ImageDataSplitIntoManyChunks
//  T3  ChrmUnread: cHRM is skipped unread, length and CRC unchecked.
//      PngChunkStream.SkipsAndKeepsChunksAsItShould
//  T4  SecondIhdr: a later IHDR is checked and kept in the chunk list but gets no image;
//      the first header's size and pixels show. Png/Tolerances.*/SecondIhdr
//  T5  ShortImageData: a zlib stream that ends before the last row keeps its whole rows;
//      a cut row and the rows after it stay zero. PngDecode.DataThatEndsEarlyOrRunsOn
//  T6  DataBeyondImage: IDAT data left once the image is complete (the zlib trailer,
//      bytes past the stream) is read only for the chunk's CRC.
//      PngDecode.DataThatEndsEarlyOrRunsOn
//  T7  UnknownFilterType: a row filter type above 4 leaves the row as stored.
//      PngDecode.RowFiltersAtTheirEdges, PngCrashers.TheOnesThatLoadShowTheirPixels
//  T8  FilterMethodUnchecked: the IHDR filter method byte is not checked; rows are
//      unfiltered as with method 0.
//      PngChunkStream.HeaderChecks
//  T9  MissingPalette: a palette image without PLTE shows through the provisional
//      halftone table; a PLTE after IDAT still becomes the palette.
//      PngDecode.PaletteAndGammaOrder
//  T10 SixteenBitPalette: palette images of bit depth 16 load; a sample's high byte is
//      the index. Png/Tolerances.*/SixteenBitPalette
//  T11 GammaOddLength: a gAMA not 4 bytes long reads as the value 1 (all but white
//      shows black); a gAMA of 0 is ignored. PngChunkStream.GammaMaps
//  T12 OddInformationalChunks: tIME or pHYs of the wrong length keep zeros; a tEXt
//      without its zero is all keyword. PngChunkStream.InformationalChunks
//  T13 BrokenCompressedText: a zTXt that does not inflate whole keeps no text; the
//      picture loads. PngChunkStream.InformationalChunks
//  T14 UnusableProfile: an iCCP that does not inflate or convert is ignored; gAMA
//      governs as without it. PngColour.WithoutAUsableProfileGammaWorksAsBefore
//  T15 BadExif: an eXIf without a readable orientation leaves the picture as stored.
//      PngOrientation.BadExifReadsAsStored
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/raster/raster.h"
#include "png/unPngFormat.h"

class TColorConversion;

// ---- Failures: each carries one fixed text of unPngTexts.

class EPNGInvalidFileHeader : public Exception {
public:
    using Exception::Exception;
};
class EPngUnexpectedEnd : public Exception {
public:
    using Exception::Exception;
};
class EPNGIHDRNotFirst : public Exception {
public:
    using Exception::Exception;
};
class EPNGUnknownCriticalChunk : public Exception {
public:
    using Exception::Exception;
};
class EPNGNoImageData : public Exception {
public:
    using Exception::Exception;
};
class EPngInvalidCRC : public Exception {
public:
    using Exception::Exception;
};
class EPngInvalidIHDR : public Exception {
public:
    using Exception::Exception;
};
class EPNGSizeExceeds : public Exception {
public:
    using Exception::Exception;
};
class EPNGUnknownCompression : public Exception {
public:
    using Exception::Exception;
};
class EPNGUnknownInterlace : public Exception {
public:
    using Exception::Exception;
};
class EPNGInvalidPalette : public Exception {
public:
    using Exception::Exception;
};
class EPNGMissingMultipleIDAT : public Exception {
public:
    using Exception::Exception;
};
class EPNGZLIBError : public Exception {
public:
    using Exception::Exception;
};
class EPngError : public Exception {
public:
    using Exception::Exception;
};
class EPNGHeaderNotPresent : public Exception {
public:
    using Exception::Exception;
};
class EPNGOutMemory : public Exception {
public:
    using Exception::Exception;
};
class EPNGInvalidNewSize : public Exception {
public:
    using Exception::Exception;
};

class TPNGObject;
class TChunk;
class TChunkIHDR;

// ---- Chunk classes as values: what the registry holds and what copying recreates.
struct TChunkClassInfo {
    const char* className;                // "TChunkIHDR"
    TChunk* (*create)(TPNGObject* owner);  // the virtual constructor
    // The class name from its seventh character on: "IHDR"; empty for TChunk itself.
    std::string ChunkType() const;
};
using TChunkClass = const TChunkClassInfo*;

// A growable array of untyped pointers; destroying it frees the slots, not the items.
class TPNGPointerList {
public:
    explicit TPNGPointerList(TPNGObject* owner) : owner_(owner) {}
    virtual ~TPNGPointerList() = default;
    TPNGObject* ListOwner() const { return owner_; }
    std::uint32_t ItemCount() const { return std::uint32_t(items_.size()); }
    // New slots hold nothing (null), so a half-filled list can be freed safely.
    void SetCount(std::uint32_t n);
    void* ItemAt(std::uint32_t i) const { return i < items_.size() ? items_[i] : nullptr; }
    void SetItemAt(std::uint32_t i, void* p) {
        if (i < items_.size()) items_[i] = p;
    }
    void Append(void* p);
    // Removes the last slot holding p and returns p; nullptr when p is absent.
    virtual void* Extract(void* p);

private:
    TPNGObject* owner_;
    std::vector<void*> items_;
};

class TPNGList : public TPNGPointerList {
public:
    using TPNGPointerList::TPNGPointerList;
    TChunk* Item(std::uint32_t i) const { return static_cast<TChunk*>(ItemAt(i)); }
    // The first item, from index 0, of class T or derived from it.
    template <class T>
    T* FirstOfClass() const;
};

// ---- Chunks.

class TChunk {
public:
    explicit TChunk(TPNGObject* owner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    static TChunkClass ClassInfo();
    virtual TChunkClass ChunkClass() const { return ClassInfo(); }
    std::string ChunkType() const { return ChunkClass()->ChunkType(); }

    virtual void CopyFrom(const TChunk& source);
    // The stream stands after the chunk's type; reads data and CRC. False stops the load.
    virtual bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length);

    // The data bytes; the buffer always holds BodySize + 1 bytes.
    std::uint8_t* Body() { return body_.data(); }
    const std::uint8_t* Body() const { return body_.data(); }
    std::uint32_t BodySize() const { return std::uint32_t(body_.size() - 1); }
    void ResizeBody(std::uint32_t n) { body_.resize(std::size_t(n) + 1); }
    TPNGObject* OwnerImage() const { return owner_; }
    const std::string& TypeCode() const { return typeCode_; }
    void SetTypeCode(const std::string& t) { typeCode_ = t; }
    // The owner's first chunk, which must be the header.
    TChunkIHDR* HeaderChunk() const;

private:
    std::vector<std::uint8_t> body_;
    TPNGObject* owner_;
    // What the chunk itself takes besides its data, allocations included (two million
    // empty chunks took 250 MB), so that many chunks count like the memory they take.
    TPictureReservation objectBytes_{128};
    std::string typeCode_;
};

class TChunkIEND : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
};

class TChunkIHDR : public TChunk {
public:
    explicit TChunkIHDR(TPNGObject* owner);
    ~TChunkIHDR() override;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;

    // Builds the empty (all-zero) image for the current IHDR values.
    void PrepareImage();
    void ReleaseImage();
    void CopyPaletteToDib(gdi::HPALETTE palette);
    int BitsPerPixel() const { return DibInfo.bmiHeader.biBitCount; }

    // The decoded image: a bottom-up DIB section selected into its own memory context.
    gdi::HBITMAP DibHandle = nullptr;
    gdi::HDC DibContext = nullptr;
    gdi::HPALETTE PaletteHandle = nullptr;
    bool IsIndexed = false;
    gdi::BITMAPINFO DibInfo{};
    std::uint8_t* LowBytePlane = nullptr;  // bit depth 16: low bytes, laid out like PixelPlane
    std::uint8_t* PixelPlane = nullptr;    // DibRowBytes per row, bottom-up
    std::uint8_t* AlphaPlane = nullptr;    // colour types 4 and 6: width bytes per row, top-down
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;
    std::uint32_t DibRowBytes = 0;

private:
    void SetPlanesFrom(const TChunkIHDR& source);
    std::shared_ptr<gdi::PixelStore> alphaStore_;
    std::shared_ptr<gdi::PixelStore> lowByteStore_;
    // The planes' share of the process's picture budget, held as long as any copy holds them.
    std::shared_ptr<TPictureReservation> planesReservation_;
};

class TChunkIDAT : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    // Decodes the whole image from this and the IDAT chunks that follow it directly.
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
};

class TChunkPLTE : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
    std::uint32_t EntryCount = 0;
};

class TChunktRNS : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
    // The transparent colour of a colour-keyed image as RGB (red in the low byte).
    gdi::COLORREF KeyColor() const;
    // Palette images: the entry whose colour is the key (alpha 0), or -1.
    int KeyIndex() const;
    // Grey and RGB images: whether the key can match any sample of the image's depth.
    bool KeyInRange() const;
    bool IsColorKey = false;
    std::array<std::uint8_t, 256> AlphaValues{};
};

class TChunkgAMA : public TChunk {
public:
    explicit TChunkgAMA(TPNGObject* owner);
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
    // Kept in Body as 4 big-endian bytes.
    std::uint32_t GammaValue() const;
    void SetGammaValue(std::uint32_t value);
};

class TChunkpHYs : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
    std::uint32_t PPUnitX = 0;
    std::uint32_t PPUnitY = 0;
    std::uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
    std::uint16_t Year = 0;
    std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
    using TChunk::TChunk;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    void CopyFrom(const TChunk& source) override;
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
    std::string Keyword;
    // The text, shared by the picture's copies: a copy never duplicates it.
    const std::string& Text() const;
    void SetText(std::string text);

private:
    std::shared_ptr<const std::string> text_;
};

class TChunkzTXt : public TChunktEXt {
public:
    using TChunktEXt::TChunktEXt;
    static TChunkClass ClassInfo();
    TChunkClass ChunkClass() const override { return ClassInfo(); }
    bool ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) override;
};

// ---- Chunk class registry (process-wide, filled at program start).
void AddChunkClass(TChunkClass chunkClass);
void ClearChunkClasses();
// The first registered class whose ChunkType is `type`, else TChunk; its TypeCode is `type`.
std::unique_ptr<TChunk> CreateChunkFor(TPNGObject* owner, const std::string& type);

// ---- The picture.

enum class TTransparencyKind { tkOpaque, tkColorKey, tkAlpha };
enum class TFilter { pfNone, pfSub, pfUp, pfAverage, pfPaeth };

class TPNGObject : public TGraphic {
public:
    TPNGObject();
    ~TPNGObject() override;
    TPNGObject(const TPNGObject&) = delete;
    TPNGObject& operator=(const TPNGObject&) = delete;

    // TGraphic.
    void Assign(const TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override { return ChunkList.ItemCount() == 0; }
    int GetWidth() const override;
    int GetHeight() const override;
    gdi::HPALETTE GetPalette() const override;
    // Installs a copy of `palette`; the caller keeps its own.
    void SetPalette(gdi::HPALETTE palette) override;
    bool GetTransparent() const override { return TransparencyKind() != TTransparencyKind::tkOpaque; }
    void LoadFromStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPNGObject>(); }

    void CopyImage(const TPNGObject& source);
    void ClearAll();
    void ResetGammaTables();
    bool HasHeader() const;
    TChunkIHDR* HeaderChunk() const;  // EPNGHeaderNotPresent without one

    // Takes ownership of `palette`. Only indexed images take it over; otherwise it is deleted.
    void InstallPalette(gdi::HPALETTE palette, bool copyToTable);
    gdi::HPALETTE MakeGrayRamp(int entries) const;
    void RowGeometry(std::uint32_t& rowSize, std::uint32_t& filterStride) const;
    std::uint8_t* RowPixels(std::uint32_t y) const;
    std::uint8_t* RowLowBytes(std::uint32_t y) const;
    std::uint8_t* RowAlpha(std::uint32_t y) const;

    TTransparencyKind TransparencyKind() const;
    gdi::COLORREF KeyColor() const;
    // An RGB picture's colour key as its stored bytes: the pixel plane's (blue first,
    // through the gamma map) and, for 16-bit samples, the low bytes' too.
    struct TRgbKey {
        std::uint8_t high[3], low[3];
        bool wide;
        bool Matches(const std::uint8_t* pixel, const std::uint8_t* lowBytes) const {
            for (int c = 0; c < 3; ++c)
                if (pixel[c] != high[c] || (wide && lowBytes[c] != low[c])) return false;
            return true;
        }
    };
    TRgbKey RgbKey() const;  // for a colour-keyed ctRGB picture only
    void DrawBlended(gdi::HDC dc, const TRect& rect) const;

    std::array<std::uint8_t, 256> InverseGammaMap{};  // writing only
    std::unique_ptr<TCanvas> ImageCanvas;
    std::vector<TFilter> WriteFilters{TFilter::pfSub};  // writing only
    std::uint8_t WriteLevel = 7;                         // writing only
    std::uint32_t WriteChunkLimit() const { return writeChunkLimit_; }
    void SetWriteChunkLimit(std::uint32_t v) { writeChunkLimit_ = v < 65535 ? 65535 : v; }
    std::uint8_t Interlacing = 0;
    // Bytes of compressed text inflated while loading, against the picture's total cap.
    std::size_t InflatedTextBytes = 0;
    // An embedded ICC profile that converts this picture was read: gAMA is left to it.
    bool ProfileGoverns = false;
    // The conversion of that profile, until it has been applied.
    std::shared_ptr<const TColorConversion> Conversion;
    TPNGList ChunkList{this};
    std::array<std::uint8_t, 256> GammaMap{};

protected:
    void AssignTo(TPersistent* dest) const override;

private:
    void ImportBitmap(const TBitmap& bitmap);
    void DrawKeyed(gdi::HDC dc, const TRect& rect) const;
    std::uint32_t writeChunkLimit_ = 65535;
};

// Bytes of a packed row of p pixels (no filter byte); 0 for an unknown colour type.
std::uint32_t PackedRowSize(std::uint32_t pixels, int colorType, int bitDepth);
// Whether the colour type and bit depth have a bitmap format and an unpacker.
bool IsSupportedFormat(int colorType, int bitDepth);
void OrderRect(TRect& rect);
TPixelFormat PixelFormatFor(const TPNGObject& png);
// Draws a bitmap with every pixel of colour `key` left transparent, through masks.
void DrawColorKeyed(gdi::HDC dc, const void* bits, const gdi::BITMAPINFOHEADER& header, const gdi::BITMAPINFO& info,
                    const TRect& rect, gdi::COLORREF key);

// The ICC profile of an iCCP chunk, inflated under the limits of the picture's texts
// (and counted against them); empty when the chunk is malformed or the limit is reached.
std::string InflateProfile(TPNGObject& png, const TChunk& chunk);
// The conversion of an iCCP chunk's profile for this picture's pixels, or null (see
// MakeColorConversion); once one is made, the profile governs and gAMA stays the identity.
void ReadProfileChunk(TPNGObject& png, const TChunk& chunk);
// After loading: converts the decoded pixels (or the palette) with the profile read, and
// turns the picture upright as its eXIf chunk says.
void ApplyProfileAndOrientation(TPNGObject& png);

// Registers the chunk classes and the picture class ("png") with the picture container.
// Called once at program start, before any window exists.
void RegisterPngFormat();
void UnregisterPngFormat();

template <class T>
T* TPNGList::FirstOfClass() const {
    for (std::uint32_t i = 0; i < ItemCount(); ++i)
        if (auto* c = dynamic_cast<T*>(Item(i))) return c;
    return nullptr;
}
