#pragma once
// The picture container and its graphic classes: an abstract graphic that can load
// itself from a stream, report its size, copy another of its class and draw itself into
// a rectangle of a canvas; the canvas over a raster device context; the bitmap graphic
// (BMP read/write); the JPEG graphic (libjpeg); the picture container with its
// extension registry.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/graphics/JpegBands.h"
#include "platform/graphics/Streams.h"
#include "platform/raster/raster.h"
#include "platform/thread/Worker.h"

using TColor = std::int32_t;  // 0x00BBGGRR, or a negative system colour
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
gdi::COLORREF ColorToRGB(TColor c);

using TRect = gdi::RECT;
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

class TPersistent {
public:
    virtual ~TPersistent() = default;
    // Copies `source` into this object; the default asks source->AssignTo(this) and
    // raises EConvertError when neither side knows the other.
    virtual void Assign(const TPersistent* source);

protected:
    virtual void AssignTo(TPersistent* dest) const;
};

// A canvas draws on a device context. A canvas either owns a memory DC (bitmaps) or
// borrows one (the image control's screen buffer).
class TCanvas {
public:
    TCanvas();
    explicit TCanvas(gdi::HDC borrowed);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    gdi::HDC Handle() const { return dc_; }
    void SetHandle(gdi::HDC dc);  // borrow another DC (nullptr: none)
    TColor BrushColor = clWhite;

    void FillRect(const TRect& r);  // with BrushColor
    // Draws a graphic stretched into r (the graphic's own Draw).
    void StretchDraw(const TRect& r, class TGraphic* graphic);
    void Draw(int x, int y, class TGraphic* graphic);
    void CopyRect(const TRect& dst, TCanvas* src, const TRect& srcRect);  // StretchBlt SRCCOPY
    // Called after this canvas was drawn on through its own methods.
    std::function<void()> OnChange;
    void Changed() {
        if (OnChange) OnChange();
    }

private:
    gdi::HDC dc_ = nullptr;
    bool ownsDC_ = false;
};


class TGraphic : public TPersistent {
public:
    TGraphic() = default;
    ~TGraphic() override = default;

    virtual void Draw(TCanvas* canvas, const TRect& rect) = 0;
    virtual bool GetEmpty() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual void SetWidth(int) {}
    virtual void SetHeight(int) {}
    virtual gdi::HPALETTE GetPalette() const { return nullptr; }
    virtual void SetPalette(gdi::HPALETTE) {}
    virtual bool GetTransparent() const { return transparent_; }
    virtual void SetTransparent(bool t) { transparent_ = t; }
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream);
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path);  // via a temporary file beside it, renamed over
    // A new, empty object of the same class (the virtual constructor).
    virtual std::unique_ptr<TGraphic> NewInstance() const = 0;

    std::function<void(TGraphic*)> OnChange;
    void Changed() {
        if (OnChange) OnChange(this);
    }

    // Animations. Whether this graphic shows frames over time; drawing it so that it goes
    // on playing at any size (Draw may play at the graphic's own size only); pausing it and
    // stepping its frames while paused. A still graphic answers false and draws as Draw.
    virtual bool Animated() const { return false; }
    virtual void DrawPlaying(TCanvas* canvas, const TRect& rect) { Draw(canvas, rect); }
    virtual bool SetAnimationPaused(bool) { return false; }
    virtual bool AnimationPaused() const { return false; }
    // `frames` forward (negative: back) from the frame shown; false when it cannot.
    virtual bool StepAnimation(int /*frames*/) { return false; }

private:
    bool transparent_ = false;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// A bitmap graphic backed by one raster bitmap. Copies share pixels until written.
class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;
    void Assign(const TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    void SetWidth(int w) override;
    void SetHeight(int h) override;
    void SetSize(int w, int h);
    gdi::HPALETTE GetPalette() const override { return palette_; }
    void SetPalette(gdi::HPALETTE p) override;  // takes a copy
    void LoadFromStream(TStream& stream) override;  // BMP
    void SaveToStream(TStream& stream) override;    // BMP, uncompressed
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TBitmap>(); }

    TPixelFormat PixelFormat() const;
    void SetPixelFormat(TPixelFormat pf);
    TCanvas* Canvas();  // the bitmap selected into a memory DC; writes through it notify OnChange
    gdi::HBITMAP Handle() const { return bmp_; }
    void SetHandle(gdi::HBITMAP bmp);  // takes ownership
    TColor TransparentColor = clNone;

private:
    void Recreate(int w, int h, TPixelFormat pf);
    gdi::HBITMAP bmp_ = nullptr;
    gdi::HPALETTE palette_ = nullptr;
    TPixelFormat pixelFormat_ = TPixelFormat::pfDevice;
    std::unique_ptr<TCanvas> canvas_;
};

// Baseline/progressive JPEG through libjpeg, decoded at full size to 24-bit.
class TJPEGImage : public TGraphic {
public:
    explicit TJPEGImage(TJpegOptions options = {});
    ~TJPEGImage() override;
    void Assign(const TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    void LoadFromStream(TStream& stream) override;
    // Baseline, three components, quality `CompressionQuality`, floating-point DCT.
    void SaveToStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TJPEGImage>(options_); }
    int CompressionQuality = 90;
    // Waits for rows still arriving (see TJpegOptions::rowsLaterScreen); drawing at the picture's size
    // waits only for the rows the canvas shows.
    const TBitmap& Bitmap() const;

protected:
    void AssignTo(TPersistent* dest) const override;

private:
    void Complete() const;
    TJpegOptions options_;
    std::unique_ptr<TBitmap> bitmap_;
    std::shared_ptr<class TPictureReservation> plane_;  // the budget the pixels take, shared by copies
    mutable std::shared_ptr<class TJpegRows> rows_;  // after bitmap_: its workers end first
};

// Registers "jpg" and "jpeg" again, read with `options` (a picture process's) from then on.
void RegisterJpegFormat(const TJpegOptions& options);

// Largest picture a reader agrees to allocate (pixels), so a hostile header gets a
// clear failure instead of exhausting memory.
constexpr long long MaxPicturePixels = 1LL << 28;

// The picture container: holds one graphic of any registered class.
using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;
class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override;
    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> g);
    // The graphic itself, the picture left empty (with no change notification).
    std::unique_ptr<TGraphic> TakeGraphic();
    void Assign(const TPersistent* source) override;  // TPicture or TGraphic: a copy of the graphic
    int Width() const { return graphic_ ? graphic_->GetWidth() : 0; }
    int Height() const { return graphic_ ? graphic_->GetHeight() : 0; }
    // Picks the reader by extension: "拡張子 .ext の画像形式は処理できません" when there is
    // none, else the reader's own failure; the picture is unchanged on failure.
    void LoadFromFile(const std::string& path);
    // The graphic LoadFromFile would read, or its failure; the picture is not touched.
    static std::unique_ptr<TGraphic> ReadFile(const std::string& path);
    std::function<void()> OnChange;

    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   TGraphicFactory factory);
    struct FormatEntry {
        std::string extension;  // lower case, no dot
        std::string description;
        TGraphicFactory factory;
    };
    // Most recent registration first; none -> nullptr.
    static const FormatEntry* FindFormat(const std::string& extension);
    // The text after the last dot of the file name (after the last '/'); empty without one.
    static std::string ExtensionOf(const std::string& path);
    static void UnregisterFileFormat(const std::string& extension);
    // The format a file's first bytes show, as the extension its reader is registered
    // under ("jpg", "png", "gif", "bmp", "webp", "avif", "heic", "tif", "jxl"); empty
    // when they show none of these.
    static std::string ContentFormat(const std::vector<std::uint8_t>& head);
    // Whether `extension` is one of the names of `format` (a ContentFormat answer).
    static bool SameFormat(const std::string& extension, const std::string& format);
    // Bytes of a file's start that ContentFormat looks at.
    static constexpr std::size_t ContentHeadBytes = 64;

private:
    std::unique_ptr<TGraphic> graphic_;
};

// A picture file read on a thread of its own, so that decoding overlaps whatever the
// caller does meanwhile (the toolkit's start-up). Register the readers first.
class TPictureRead {
public:
    explicit TPictureRead(std::string path);
    TPictureRead(const TPictureRead&) = delete;
    TPictureRead& operator=(const TPictureRead&) = delete;
    const std::string& Path() const { return path_; }
    // Waits; the graphic read, or raises what TPicture::ReadFile raised. Once only.
    std::unique_ptr<TGraphic> Take();

private:
    void Read() noexcept;

    std::string path_;
    std::unique_ptr<TGraphic> graphic_;
    std::exception_ptr failure_;
    bool read_ = false;
    TWorker reader_;  // last: joined before the rest goes
};
