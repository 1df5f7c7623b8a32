#pragma once
// The GIF reader (87a and 89a): a tree of objects rooted in TGIFImage, a picture the
// picture container can hold, copy, measure and draw; LZW decoding into frame bitmaps;
// animation on a painter thread that leaves every stroke onto a canvas to the
// user-interface thread.
//
// Files: unGifStream.cpp (blocks, extensions, colour tables, registries),
// unGifLzw.cpp (image data), unGifBitmap.cpp (frame bitmaps and palettes),
// unGifPainter.cpp (drawing and animation), unGifImage.cpp (the image itself).
//
// Tolerances: malformed forms the reader accepts on purpose; what shows; the tests
// (Gif/StreamCases.* stands for Gif/StreamCases.LoadsOrFailsAsTheReaderShould).
//  T1  LengthPrefix: a signature 4 bytes into the stream is read from there.
//      Gif/StreamCases.*/SignatureFourBytesIn
//  T2  LooseSignature: "GIF" in any case; the version bytes are not checked.
//      Gif/StreamCases.*/LowerCaseSignature, Gif/StreamCases.*/UnknownVersionCharacters
//  T3  MissingTrailer: the file may end after any frame; the frames read show.
//      Gif/StreamCases.*/MissingTrailer
//  T4  ZeroPadding: zero bytes between blocks are skipped; one between extensions and
//      their image splits them into a frame without pixels and one without extensions
//      (warning "Invalid extension introducer").
//      Gif/StreamCases.*/ZeroBytesBetweenFramesAndBeforeTrailer,
//      Gif/StreamCases.*/ZeroByteBetweenExtensionAndImageSplitsTheFrame
//  T5  UnknownBlock: an unknown block type ends the frames; those before it show
//      (warnings "Unknown GIF block type", "Invalid Image trailer").
//      Gif/StreamCases.*/UnknownBlockTypeEndsFrames
//  T6  ExtensionsWithoutImage: extensions before the trailer make a frame without pixels.
//      Gif/StreamCases.*/TrailingExtensionMakesAFrameWithoutPixels
//  T7  StrayByteAfterExtension: any other byte after an extension warns "Invalid
//      extension introducer" and is read as an image separator, unchecked.
//      Gif/StreamCases.*/GraphicControlWithBlockSizeFive
//  T8  ZeroSizeFrame: a frame of width or height 0 takes the logical screen's size
//      (warning "Image exceeds Logical Screen size").
//      Gif/StreamCases.*/WidthZeroTakesTheScreenSize
//  T9  FrameOutsideScreen: the logical screen grows to cover every frame, up to 65535.
//      Gif/StreamCases.*/FrameBeyondTheScreenWidensIt,
//      Gif/StreamCases.*/FrameBeyondSixteenBitsIsClipped
//  T10 ShortGraphicControl: a graphic control extension cut by the file's end keeps what
//      was read and sets no transparency (warning "Premature end of data").
//      Gif/StreamCases.*/GraphicControlCutShort
//  T11 ApplicationBlockTen: an application block of size 10 is read, as an unknown
//      application. Gif/StreamCases.*/ApplicationBlockSizeTen
//  T12 LoopSubBlockId: only the low 3 bits of a loop sub-block's id count; other ids are
//      skipped. Gif/StreamCases.*/LoopIdNineCountsAsOne,
//      Gif/StreamCases.*/LoopSubBlockOtherIdSkipped
//  T13 CodeSizeOutOfRange: an LZW minimum code size above 8 reads as 8; 0 decodes as
//      given. GifLzw.EdgeCases (CodeSizeElevenReadsAsEight, CodeSizeZero)
//  T14 LenientLzw: no leading clear code; the end code or an undefined code right after
//      a clear is a pixel; a code above the next free one reads as the next free one; a
//      full table keeps 12-bit codes until a clear. GifLzw.EdgeCases,
//      GifLzw.FullTableWithoutClearKeepsTwelveBitCodes
//  T15 TruncatedFrame: image data that ends early keeps the pixels decoded, the rest
//      shows the fill (warnings "Premature end of data", "Decoder bit buffer under-run");
//      a deferred frame keeps what decoded before any fault.
//      GifLzw.TruncatedFrameShowsTheDecodedPartAndTheFillElsewhere,
//      GifLzw.CodeStraddlingTheEndIsDroppedAndTheNextRequestReportsTheUnderRun,
//      GifStream.DeferredFramesDecodeToTheSameAsAnEagerLoad
//  T16 DataLongerThanFrame: image data beyond the frame's pixels is skipped to its end.
//      GifLzw.DataLongerThanTheFrameIsSkippedToItsEnd
//  T17 ColourIndexOutsideTable: an index beyond the table reads as entry 0 (warning
//      "Invalid color index"). GifStream.ColorAtOutsideTheTable
//  T18 MissingColourTable: without a global table the first frame's local one stands
//      for the image; with no table at all the file loads and only a frame bitmap fails,
//      except on a low-colour screen, where the colour cube serves.
//      GifBitmap.PalettesComeFromTheNearestTable,
//      GifBitmap.NoTableAnywhereFailsWhenABitmapIsNeeded
//  T19 ZeroDelay: a delay of 0 plays as DefaultFrameDelay, 1 and 2 as MinimumFrameDelay.
//      GifPainter.WaitsFollowTheDelayTimes
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/graphics/Streams.h"
#include "platform/raster/raster.h"
#include "platform/thread/SyncObjs.h"
#include "platform/thread/Thread.h"

class TGIFImage;
class TGIFSubImage;
class TGIFExtension;
class TGIFPainter;

class GIFException : public Exception {
public:
    using Exception::Exception;
};

// ---- how an image reads ----

struct TGifOptions {
    // Build each frame's bitmap right after the frame is read.
    bool decodeOnLoad = false;
    // Decode only the first frame while the image is read; every later frame keeps a view
    // of its image data in the file's bytes and takes memory and decodes only on its first
    // use (the painter's, a copy's), so the first frame can be shown as soon as it is there,
    // in the same time however many frames follow. A frame whose data proves broken then
    // keeps what decoded.
    bool deferFrameDecoding = false;
    // The screen shows 8 bits per pixel or fewer (RegisterGifFormat asks the screen).
    bool lowColorScreen = false;
    // Limits against hostile files, in pixels, checked before anything is allocated: one
    // frame's index buffer, the sum of all frames' buffers of an image, and the logical
    // screen (which sizes the animation buffers). Exceeding one fails the load.
    long long framePixelLimit = MaxPicturePixels;
    long long imagePixelLimit = 1LL << 29;
    long long screenPixelLimit = MaxPicturePixels;
};

// Registers "gif" with the picture container, its images read with `options` and the
// screen's depth. Call once at start, before any window exists. UnregisterGifFormat undoes
// the registration.
void RegisterGifFormat(TGifOptions options = {});
void UnregisterGifFormat();

// ---- paint options ----

using TGIFPaintOptions = std::uint16_t;
constexpr TGIFPaintOptions PaintOnThread = 0x0001;
constexpr TGIFPaintOptions PaintTransparent = 0x0002;
constexpr TGIFPaintOptions PaintAnimated = 0x0004;
constexpr TGIFPaintOptions PaintLooped = 0x0008;
constexpr TGIFPaintOptions PaintLoopForever = 0x0010;
constexpr TGIFPaintOptions PaintCheckCanvas = 0x0020;
constexpr TGIFPaintOptions PaintDirect = 0x0040;
constexpr TGIFPaintOptions PaintClearOnLoop = 0x0080;
constexpr TGIFPaintOptions PaintTiled = 0x0100;
constexpr TGIFPaintOptions PaintDithered = 0x0200;
constexpr TGIFPaintOptions PaintAutoDither = 0x0400;
constexpr TGIFPaintOptions DefaultPaintOptions = 0x068F;

constexpr int DelayUnitMs = 12;
constexpr int DefaultFrameDelay = 10;
constexpr int MinimumFrameDelay = 3;
constexpr int MaximumFrameDelay = 1000;
constexpr long LargeFrameThreshold = 500000;

// ---- notifications ----

enum class TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TGraphic* sender, TProgressStage stage, int percent, bool redrawNow,
                                          const TRect& r, const std::string& message)>;
using TGIFWarning = std::function<void(TPersistent* sender, int severity, const std::string& message)>;
using TGIFPainterHook = std::function<void(TGIFPainter* sender)>;

// The painter's time source. Tests install their own to step an animation without
// waiting; the default is the millisecond clock and a real sleep.
class TGIFPainterClock {
public:
    virtual ~TGIFPainterClock() = default;
    virtual std::uint32_t Now() = 0;
    // The sleep of a painter that is not threaded (threaded painters wait on their event).
    virtual void Sleep(std::uint32_t ms) = 0;
};

// ---- colour tables ----

struct TGIFColor {
    std::uint8_t Red = 0, Green = 0, Blue = 0;
};

class TGIFColorMap : public TPersistent {
public:
    explicit TGIFColorMap(TGIFImage* image) : image_(image) {}
    int Count() const { return int(colors_.size()); }
    int Capacity() const { return capacity_; }
    bool Optimized = false;  // "sorted"; set only by optimisation, never from a stream
    const TGIFColor& operator[](int i) const { return colors_[std::size_t(i)]; }
    const TGIFColor* Data() const { return colors_.data(); }

    void Clear();
    void Add(const TGIFColor& c);
    // Clears, then reads exactly n entries.
    void ReadEntries(TStream& stream, int n);
    void Assign(const TPersistent* source) override;
    // index outside the table: warning "Invalid color index", then entry 0, or
    // GIFException "Color table is empty" when there is none.
    TColor ColorAt(int index);
    gdi::HPALETTE ToPalette() const;  // none when empty; caller owns the result

    virtual void ReportWarning(const std::string& message);
    virtual void Changed() {}

protected:
    TGIFImage* image_;

private:
    void Reserve(int n);
    std::vector<TGIFColor> colors_;
    int capacity_ = 0;
};

class TGIFHeader;
class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFImage* image) : TGIFColorMap(image) {}
    void Changed() override;  // releases the image palette
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    TGIFLocalColorMap(TGIFImage* image, TGIFSubImage* frame) : TGIFColorMap(image), frame_(frame) {}
    void Changed() override;  // releases the frame palette

private:
    TGIFSubImage* frame_;
};

// ---- items ----

class TGIFItem : public TPersistent {
public:
    // `objectBytes`: what the item itself takes, reserved from the picture budget for its
    // life, so that a file of millions of tiny frames is refused like one huge frame.
    explicit TGIFItem(TGIFImage* image, std::uint64_t objectBytes = 0) : objectBytes_(objectBytes), image_(image) {}
    TGIFImage* Image() const { return image_; }
    virtual int RequiredVersion() const { return 1; }  // 1 = 87a, 2 = 89a
    virtual void ReportWarning(const std::string& message);
    virtual void SaveToStream(TStream& stream);
    virtual void LoadFromStream(TStream& stream) = 0;
    void SaveToFile(const std::string& path);
    void LoadFromFile(const std::string& path);

private:
    TPictureReservation objectBytes_;

protected:
    TGIFImage* image_;
};

// The stream's fixed records, field by field (read and written byte by byte, so the
// layout in memory does not matter).
struct TLogicalScreenDescriptor {
    std::uint16_t ScreenWidth = 0;
    std::uint16_t ScreenHeight = 0;
    std::uint8_t PackedFields = 0;
    std::uint8_t BackgroundColorIndex = 0;
    std::uint8_t AspectRatio = 0;
};
struct TImageDescriptor {
    std::uint8_t Separator = 0x2C;
    std::uint16_t Left = 0;
    std::uint16_t Top = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t PackedFields = 0;
};
struct TGraphicControlRecord {
    std::uint8_t BlockSize = 4;
    std::uint8_t PackedFields = 0;
    std::uint16_t DelayTime = 0;
    std::uint8_t TransparentColorIndex = 0;
    std::uint8_t Terminator = 0;
};
struct TTextRecord {
    std::uint8_t BlockSize = 12;
    std::uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    std::uint8_t CellWidth = 0, CellHeight = 0;
    std::uint8_t TextFGColorIndex = 0, TextBGColorIndex = 0;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image) : TGIFItem(image), ColorMap(image) {}
    TLogicalScreenDescriptor Descriptor;
    TGIFGlobalColorMap ColorMap;
    int RequiredVersion() const override;
    void LoadFromStream(TStream& stream) override;
    void Assign(const TPersistent* source) override;
    void Clear();
    TColor BackgroundColor();  // ColorAt(background colour index)
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
};

// Owning list of items; deleting or clearing destroys them.
template <typename T>
class TGIFList : public TPersistent {
public:
    explicit TGIFList(TGIFImage* image) : image_(image) {}
    int Count() const { return int(items_.size()); }
    T* operator[](int i) const { return items_[std::size_t(i)].get(); }
    T* Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return items_.back().get();
    }
    void Delete(int i) {
        auto victim = std::move(items_[std::size_t(i)]);
        items_.erase(items_.begin() + i);
    }
    void Clear() {
        // Items may look at the list while they are destroyed; empty it first.
        auto old = std::move(items_);
        items_.clear();
        while (!old.empty()) old.pop_back();
    }
    int IndexOf(const T* item) const {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == item) return int(i);
        return -1;
    }
    virtual void ReportWarning(const std::string& message);
    virtual void SaveToStream(TStream& stream) const {
        for (auto& item : items_) item->SaveToStream(stream);
    }

protected:
    TGIFImage* image_;
    std::vector<std::unique_ptr<T>> items_;
};

class TGIFExtensionList : public TGIFList<TGIFExtension> {
public:
    using TGIFList::TGIFList;
    void LoadFromStream(TStream& stream, TGIFSubImage* frame);
};

class TGIFImageList : public TGIFList<TGIFSubImage> {
public:
    using TGIFList::TGIFList;
    void LoadFromStream(TStream& stream, TGIFImage* image);
};

class TGIFGraphicControlExtension;

// A frame: image descriptor, local colour table, extensions, pixel indices and the
// bitmaps built from them.
class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;
    TImageDescriptor Descriptor;
    TGIFLocalColorMap ColorMap;
    TGIFExtensionList Extensions;

    int Left() const { return Descriptor.Left; }
    int Top() const { return Descriptor.Top; }
    int Width() const { return Descriptor.Width; }
    int Height() const { return Descriptor.Height; }
    bool Interlaced() const { return Descriptor.PackedFields & 0x40; }
    // No pixels: no buffer, or width or height 0.
    bool Empty() const { return (!data_ && !pending_) || dataSize_ == 0 || Width() == 0 || Height() == 0; }
    // The pixel indices, decoding them first when they are still waiting (any thread).
    const std::uint8_t* Data() const {
        EnsurePixels();
        return Pixels();
    }
    // Whether the pixel indices are in memory; a frame waiting for its first use holds
    // only a view of the file's bytes.
    bool Decoded() const;
    std::size_t DataSize() const { return dataSize_; }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool t) { transparent_ = t; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return gce_; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* g) { gce_ = g; }
    gdi::RECT BoundsRect() const;

    int RequiredVersion() const override;
    void LoadFromStream(TStream& stream) override;
    void Assign(const TPersistent* source) override;
    void Clear();

    // Image data (LZW) into the pixel index buffer; the stream stands at the minimum
    // code size byte and is left after the image data.
    void DecodeImageData(TStream& stream);

    // Frame bitmaps (8 bits per pixel) and palettes; safe from any thread.
    TBitmap* FrameBitmap();
    bool HasMask();  // the mask query: builds the mask first when it is still to be built
    gdi::HBITMAP TransparencyMask() const { return mask_.get(); }
    gdi::HPALETTE FramePalette();
    TGIFColorMap& EffectiveColorMap();
    void ReleaseFrameBitmap();
    void ReleaseFramePalette();

    // Drawing (user-interface thread).
    gdi::RECT MapFrameRect(const gdi::RECT& r) const;
    void PaintFrame(TCanvas* canvas, const gdi::RECT& r, bool transparent, bool tiled);
    void PaintFrameIn(TCanvas* canvas, const gdi::RECT& r, bool transparent, bool tiled);

private:
    friend class TGIFImage;
    // Counts the frame's pixels against the limits; the memory comes with NewPixels.
    void ChargeData();
    std::shared_ptr<std::uint8_t> NewPixels(std::uint8_t fill);
    void FreeData();
    const std::uint8_t* Pixels() const;
    void DecodeInto(TStream& stream, std::uint8_t* out, std::uint8_t fill);
    // Decodes deferred image data (see TGifOptions::deferFrameDecoding); at once when there is none.
    void EnsurePixels() const;
    struct PendingPixels;
    void BuildBitmap();
    void BuildPlain(gdi::HBITMAP bmp, std::uint8_t* bits, int rowBytes);
    void BuildDithered(gdi::HBITMAP bmp, std::uint8_t* bits, int rowBytes);

    // Shared with the frame's copies: written only while the frame is read, and a new
    // read allocates anew, so sharing is copy-on-write. A deferred frame has no data_:
    // its pixels arrive in pending_.
    std::shared_ptr<std::uint8_t> data_;
    std::size_t dataSize_ = 0;  // charged against the limits whenever it is not 0
    std::shared_ptr<PendingPixels> pending_;  // shared with copies, like data_
    std::unique_ptr<TBitmap> bitmap_;
    gdi::UniqueBitmap mask_;
    bool needMask_ = true;
    gdi::UniquePalette palette_;
    bool transparent_ = false;
    TGIFGraphicControlExtension* gce_ = nullptr;
};

// ---- extensions ----

// The class of an extension as a value: label, refinement and virtual constructor.
struct TGIFExtensionClass {
    const char* Name;
    std::uint8_t Label;
    // Given the stream after the label, a more specific class, the class itself, or none.
    const TGIFExtensionClass* (*Refine)(const TGIFExtensionClass* self, TStream& stream);
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* frame);
    const TGIFExtensionClass* RefineClass(TStream& stream) const { return Refine ? Refine(this, stream) : this; }
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* frame);
    TGIFSubImage* Frame() const { return frame_; }
    virtual const TGIFExtensionClass* ClassType() const = 0;
    std::uint8_t ExtensionLabel() const { return ClassType()->Label; }
    int RequiredVersion() const override { return 2; }
    // Introducer and label, then the kind's content.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // Finds the class for the extension whose introducer was just read; the stream is
    // left where it was. none: no class.
    static const TGIFExtensionClass* ClassForExtension(TStream& stream);

protected:
    virtual void LoadContent(TStream& stream) = 0;
    virtual void SaveContent(TStream& stream) = 0;
    TGIFSubImage* frame_;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
    ~TGIFGraphicControlExtension() override;
    static const TGIFExtensionClass Class;
    const TGIFExtensionClass* ClassType() const override { return &Class; }
    TGraphicControlRecord Record;
    int Disposal() const { return (Record.PackedFields >> 2) & 7; }
    bool UserInput() const { return Record.PackedFields & 2; }
    bool Transparent() const { return Record.PackedFields & 1; }
    int Delay() const { return Record.DelayTime; }
    int TransparentColorIndex() const { return Record.TransparentColorIndex; }

protected:
    void LoadContent(TStream& stream) override;
    void SaveContent(TStream& stream) override;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass Class;
    const TGIFExtensionClass* ClassType() const override { return &Class; }
    TTextRecord Record;
    std::vector<std::string> Text;

protected:
    void LoadContent(TStream& stream) override;
    void SaveContent(TStream& stream) override;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass Class;
    const TGIFExtensionClass* ClassType() const override { return &Class; }
    std::vector<std::string> Text;

protected:
    void LoadContent(TStream& stream) override;
    void SaveContent(TStream& stream) override;
};

using TGIFAppIdent = std::array<std::uint8_t, 11>;

class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass Class;
    const TGIFExtensionClass* ClassType() const override { return &Class; }
    TGIFAppIdent AppIdent{};  // identifier (8) and authentication code (3)

protected:
    void LoadContent(TStream& stream) override;
    void SaveContent(TStream& stream) override;
    // The base class knows no data layout: reading it fails the load.
    virtual void ReadAppData(TStream& stream);
    virtual void WriteAppData(TStream& stream);
};

struct TGIFBlock {
    std::uint8_t Size = 0;
    std::vector<std::uint8_t> Data;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    static const TGIFExtensionClass Class;
    const TGIFExtensionClass* ClassType() const override { return &Class; }
    std::vector<TGIFBlock> Blocks;

protected:
    void ReadAppData(TStream& stream) override;
    void WriteAppData(TStream& stream) override;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
    static const TGIFExtensionClass Class;
    const TGIFExtensionClass* ClassType() const override { return &Class; }
    std::uint16_t LoopCount = 1;
    std::uint32_t BufferingSize = 0;

protected:
    void ReadAppData(TStream& stream) override;
    void WriteAppData(TStream& stream) override;
};

// Label -> class and application identifier -> class; one of each per process, filled
// on first use. Lookups search from the last entry back.
class TExtensionList {
public:
    void Add(std::uint8_t label, const TGIFExtensionClass* cls) { entries_.push_back({label, cls}); }
    const TGIFExtensionClass* Find(std::uint8_t label) const;

private:
    std::vector<std::pair<std::uint8_t, const TGIFExtensionClass*>> entries_;
};
class TAppExtensionList {
public:
    void Add(const TGIFAppIdent& ident, const TGIFExtensionClass* cls) { entries_.push_back({ident, cls}); }
    const TGIFExtensionClass* Find(const TGIFAppIdent& ident) const;

private:
    std::vector<std::pair<TGIFAppIdent, const TGIFExtensionClass*>> entries_;
};
TExtensionList& ExtensionList();
TAppExtensionList& AppExtensionList();

// ---- the image ----

class TGIFImage : public TGraphic {
public:
    explicit TGIFImage(TGifOptions options = {});
    ~TGIFImage() override;

    // TGraphic
    void Assign(const TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override { return Images.Count() == 0; }
    int GetWidth() const override { return Header.Descriptor.ScreenWidth; }
    int GetHeight() const override { return Header.Descriptor.ScreenHeight; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    gdi::HPALETTE GetPalette() const override { return const_cast<TGIFImage*>(this)->ImagePalette(); }
    void SetPalette(gdi::HPALETTE palette) override;
    void LoadFromStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TGIFImage>(Options); }
    bool Equals(const TGraphic* other) const { return other == this; }
    bool Animated() const override { return Images.Count() > 1 && (PaintOptions & PaintAnimated); }
    // The composite plays whatever the rectangle's size.
    void DrawPlaying(TCanvas* canvas, const TRect& rect) override { Draw(canvas, rect); }
    // A paused painter waits until told to show one more frame (StepAnimation(1)); going
    // back (StepAnimation(-1)) composes the frame again from the last one that hides all
    // before it, or from the first.
    bool SetAnimationPaused(bool paused) override;
    bool AnimationPaused() const override { return paused_; }
    bool StepAnimation(int frames) override;

    virtual void ReportWarning(TPersistent* sender, int severity, const std::string& message);

    void Clear();
    void FitScreenToFrames();
    TColor BackgroundColor() { return Header.BackgroundColor(); }
    gdi::HPALETTE ImagePalette();  // cached; owned by the image
    void ReleaseImagePalette();
    bool NeedsDither() const;
    void Progress(TProgressStage stage, int percent, bool redrawNow, const std::string& message);

    // Animation (unGifPainter.cpp).
    TGIFPainter* StartPainter(TCanvas* canvas, const TRect& rect, TGIFPaintOptions options);
    void StopPainters();
    void StopScreenPainter();
    void ReleaseComposite();

    TGIFImageList Images;
    TGIFHeader Header;
    TThreadList<TGIFPainter*> ActivePainters;
    TGIFPaintOptions PaintOptions = DefaultPaintOptions;
    TGifOptions Options;
    int ColorReduction = 6;
    int ReductionBits = 8;
    int DitherMode = 0;
    int Compression = 0;
    TGIFWarning OnWarningReport;
    TProgressEvent OnProgress;
    std::unique_ptr<TBitmap> CompositeBitmap;
    TGIFPainter* ScreenPainter = nullptr;
    TThreadPriority PainterPriority = TThreadPriority::tpNormal;
    int PlaybackSpeed = 100;
    TColor BackdropColor = clNone;
    TGIFPainterHook OnPaintStart, OnPaintLoop, OnFramePaint, OnFramePainted, OnPaintEnd;
    TGIFPainterClock* PainterClock = nullptr;  // none: the real clock
    bool PaletteModified = false;

    // Guards frame bitmaps, masks and palettes, which a painter thread may build.
    std::recursive_mutex& BitmapLock() const { return bitmapLock_; }

private:
    friend class TGIFSubImage;
    friend class TGIFImageList;
    friend class TGIFPainter;
    void AddFrame(std::unique_ptr<TGIFSubImage> frame);
    bool FirstFrameHidesWhatLayUnder() const;
    void ChargePixels(long long pixels);  // against Options.imagePixelLimit
    void RefundPixels(long long pixels);
    // Memory for a frame's index buffer; `zeroed` tells whether it arrives cleared.
    std::shared_ptr<std::uint8_t> FrameMemory(std::size_t bytes, bool& zeroed);

    gdi::UniquePalette palette_;
    bool drawing_ = false;
    bool paused_ = false;
    // The first paint drew the first frame straight onto the screen's canvas: the composite
    // still holds only what lay under the picture until the painter's first stroke.
    bool compositeLacksFirst_ = false;
    bool paletteBusy_ = false;
    long long pixelsHeld_ = 0;
    std::mutex frameMemoryLock_;  // frames may be decoded on a painter thread; taken alone
    std::shared_ptr<gdi::PixelStore> frameBlock_;  // the block frames are being cut from
    std::size_t frameBlockUsed_ = 0;
    mutable std::recursive_mutex bitmapLock_;
};

// ---- the painter ----

class TGIFPainter : public TThread {
public:
    TGIFPainter(TGIFImage* image, TCanvas* canvas, const TRect& rect, TGIFPaintOptions options);
    ~TGIFPainter() override;

    void StartPainting();
    void StopPainting();
    // Ends the wait for the next frame now.
    void Wake();
    TGIFImage* Image() const { return image_; }
    bool Threaded() const { return threaded_; }
    bool IsTerminated() const { return Terminated(); }
    bool FrameShown() const { return firstFrameShown_; }

    TGIFPaintOptions PaintOptions;
    std::atomic<int> PlaybackSpeed;  // 0: waits until woken (paused)
    std::atomic<int> ActiveFrame{-1};
    std::uint8_t CurrentDisposal = 0;
    std::uint8_t PreviousDisposal = 0;
    TGIFPainterHook OnPaintStart, OnPaintLoop, OnFramePaint, OnFramePainted, OnPaintEnd;
    TCanvas* Canvas() const { return canvas_; }
    const TRect& PaintRect() const { return rect_; }
    TBitmap* CompositeBuffer() const { return composite_.get(); }

protected:
    void Execute() override;

private:
    friend class TGIFImage;
    void Animate();
    void Wait(int delay, std::uint32_t& lastTime, std::int64_t& lastWait);
    void CallInGuiThread(const std::function<void()>& step);
    void FireHook(const TGIFPainterHook& hook);
    void ShowFrameDirect();
    void ShowFrameBuffered();
    void ClearFrameArea(TGIFSubImage* frame);
    int PlayableFrames() const;
    std::uint8_t DisposalOf(int index) const;
    bool HidesAllBefore(int index) const;
    void ComposeAgain(int target);
    void ReleasePainter();
    // The planes of a painter whose first frame the image drew itself: made on the
    // painter's thread, filled from the target on the user-interface thread.
    void MakePlanes();
    void FillPlanes();
    std::uint32_t Now();

    TGIFImage* image_;
    TCanvas* canvas_;
    TRect rect_;
    bool threaded_;
    std::atomic<bool> firstFrameShown_{false};
    TGIFPainter** reference_ = nullptr;
    std::unique_ptr<TEvent> event_;
    gdi::COLORREF background_ = 0;
    gdi::HDC dc_ = nullptr;
    std::unique_ptr<TBitmap> composite_, scratch_, saved_, start_;
    std::unique_ptr<TBitmap> screen_;  // the image's composite, until the first stroke hands it over
    bool ownScreen_ = false;
    bool wantSaved_ = false, wantStart_ = false, wantComposite_ = false;  // planes still to make
    bool planesMade_ = true, planesFilled_ = true;
    bool firstOutside_ = false;  // the image drew the first frame onto the screen itself
    TGIFPainterClock* clock_;
    std::atomic<int> stepsBack_{0};
    int shown_ = -1;  // the frame on the canvas; the painter's thread alone
};

template <typename T>
void TGIFList<T>::ReportWarning(const std::string& message) {
    if (image_) image_->ReportWarning(this, 1, message);
}
