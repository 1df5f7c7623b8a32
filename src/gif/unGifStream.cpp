// The GIF stream structure: header, frames, extensions, colour tables, trailer, and the
// two registries that map extension labels and application identifiers to classes.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "gif/unGifInternal.h"

using namespace gifio;

// ---- colour tables ----

void TGIFColorMap::Clear() {
    colors_.clear();
    capacity_ = 0;
    Changed();
}

// Capacity grows in steps instead of jumping to n: 16 first, then 32 more each time, with 256 as
// the ceiling. A request for 17 entries goes 0, 16, 48. It never shrinks here; only Clear and
// Assign can lower it.
void TGIFColorMap::Reserve(int n) {
    while (capacity_ < n && capacity_ < 256) capacity_ = capacity_ < 16 ? 16 : std::min(capacity_ + 32, 256);
    colors_.reserve(std::size_t(capacity_));
}

void TGIFColorMap::Add(const TGIFColor& c) {
    // A full table drops further colours silently, so a caller that needs to know must compare
    // Count() before and after.
    if (Count() >= 256) return;
    Reserve(Count() + 1);
    colors_.push_back(c);
    Changed();
}

// n must not exceed 256, the size of the raw buffer. Both loaders in this document pass 2 <<
// (packed & 7), which runs from 2 to 256. Clear comes first, so if reading stops halfway the table
// is empty rather than a mix of old and new colours.
void TGIFColorMap::ReadEntries(TStream& stream, int n) {
    Clear();
    Reserve(n);
    std::uint8_t raw[256 * 3];
    ReadExact(stream, raw, 3 * n);
    colors_.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) colors_[std::size_t(i)] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
    Changed();
}

// Copies the colours but not the link to an image or frame, so Changed releases the palette
// belonging to this table's owner, not the source's. Source objects of other types go to the base
// class.
void TGIFColorMap::Assign(const TPersistent* source) {
    if (auto* m = dynamic_cast<const TGIFColorMap*>(source)) {
        if (m == this) return;
        colors_ = m->colors_;
        capacity_ = m->capacity_;
        Optimized = m->Optimized;
        Changed();
        return;
    }
    TPersistent::Assign(source);
}

// An index outside the table is answered with entry 0 after a warning, so damaged files still give
// a colour. Only an empty table, which has no entry 0, ends in an exception.
TColor TGIFColorMap::ColorAt(int index) {
    if (index < 0 || index >= Count()) {
        ReportWarning("Invalid color index");  // Tolerance T17
        if (colors_.empty()) throw GIFException("Color table is empty");
        index = 0;
    }
    const TGIFColor& c = colors_[std::size_t(index)];
    // Red goes into the lowest byte: red 1, green 2, blue 3 gives 1 + 512 + 196608 = 197121, or
    // 0x030201.
    return TColor(c.Red + c.Green * 256 + c.Blue * 65536);
}

// Each call on a filled table creates another palette; nothing is cached at this level. An empty
// table gives nullptr, which callers have to expect.
gdi::HPALETTE TGIFColorMap::ToPalette() const {
    if (colors_.empty()) return nullptr;
    gdi::LOGPALETTE lp;
    lp.palNumEntries = gdi::WORD(colors_.size());
    for (std::size_t i = 0; i < colors_.size(); ++i)
        lp.palPalEntry[i] = {colors_[i].Red, colors_[i].Green, colors_[i].Blue, 4 /* no collapse */};
    return gdi::CreatePalette(&lp);
}

void TGIFColorMap::ReportWarning(const std::string& message) {
    if (image_) image_->ReportWarning(this, 1, message);
}

void TGIFGlobalColorMap::Changed() {
    // Clear, Add, ReadEntries and Assign end up here, so a palette built from the old colours is
    // not used after the table changes. New code that edits colors_ has to call Changed too.
    if (image_) image_->ReleaseImagePalette();
}

void TGIFLocalColorMap::Changed() {
    if (frame_) frame_->ReleaseFramePalette();
}

// ---- items ----

void TGIFItem::ReportWarning(const std::string& message) {
    if (image_) image_->ReportWarning(this, 1, message);
}

// Default for items that cannot be written. Types that can, such as the trailer and the
// extensions, override it, and SaveToFile then works for them without more code.
void TGIFItem::SaveToStream(TStream&) { throw GIFException("Saving is not supported"); }

void TGIFItem::SaveToFile(const std::string& path) {
    TFileStream f(path, TFileStream::fmCreate);
    SaveToStream(f);
}

void TGIFItem::LoadFromFile(const std::string& path) {
    TFileStream f(path, TFileStream::fmOpenRead);
    LoadFromStream(f);
}

// ---- header ----

namespace {
// Tolerance T2
bool IsGifSignature(const std::uint8_t* sig) {
    // Only the three letters are compared, in either case. The version characters that follow them
    // are read but not checked.
    return std::toupper(sig[0]) == 'G' && std::toupper(sig[1]) == 'I' && std::toupper(sig[2]) == 'F';
}
}  // namespace

// The conditional binds more loosely than ||, so either condition alone is enough to give 2.
int TGIFHeader::RequiredVersion() const { return ColorMap.Optimized || Descriptor.AspectRatio != 0 ? 2 : 1; }

void TGIFHeader::Clear() {
    ColorMap.Clear();
    Descriptor.ScreenWidth = 0;
    Descriptor.ScreenHeight = 0;
}

void TGIFHeader::LoadFromStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t sig[6];
    ReadExact(stream, sig, 6);
    if (!IsGifSignature(sig)) {
        // Tolerance T1.
        // Tolerated: a signature 4 bytes into the stream (a length prefix some writers add).
        stream.SetPosition(start);
        // Counted from the start of the header, not from where the first attempt stopped. With the
        // header at 0, the first try reads bytes 0 to 5 and the second reads 4 to 9; without the
        // SetPosition it would begin at 10.
        stream.Seek(4, TSeekOrigin::soCurrent);
        ReadExact(stream, sig, 6);
        if (!IsGifSignature(sig)) throw GIFException("Invalid GIF signature");
    }
    std::uint8_t d[7];
    ReadExact(stream, d, 7);
    Descriptor.ScreenWidth = Le16(d);
    Descriptor.ScreenHeight = Le16(d + 2);
    Descriptor.PackedFields = d[4];
    Descriptor.BackgroundColorIndex = d[5];
    Descriptor.AspectRatio = d[6];
    // Bit 7 says whether a global table follows, and the low three bits give its size: 0 means 2
    // << 0 = 2 colours, 7 means 2 << 7 = 256. Without a table the old one is cleared, so a reused
    // header keeps no colours from an earlier load.
    if (Descriptor.PackedFields & 0x80)
        ColorMap.ReadEntries(stream, 2 << (Descriptor.PackedFields & 7));
    else
        ColorMap.Clear();
}

void TGIFHeader::Assign(const TPersistent* source) {
    if (auto* h = dynamic_cast<const TGIFHeader*>(source)) {
        if (h == this) return;
        Descriptor = h->Descriptor;
        ColorMap.Assign(&h->ColorMap);
        return;
    }
    TPersistent::Assign(source);
}

// Inherits the rules of ColorAt: an index past the table yields entry 0 with a warning, and a
// header without a global table throws.
TColor TGIFHeader::BackgroundColor() { return ColorMap.ColorAt(Descriptor.BackgroundColorIndex); }

// ---- trailer ----

void TGIFTrailer::SaveToStream(TStream& stream) { WriteByte(stream, 0x3B); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
    // A stream that ends without a trailer is accepted without a word; a different byte only
    // causes a warning, and it is consumed.
    std::uint8_t b;
    // Tolerances T3, T5
    if (ReadByte(stream, b) && b != 0x3B) ReportWarning("Invalid Image trailer");
}

// ---- frames ----

// What a frame and an extension take besides their pixels and data, allocations included
// (measured: two million 1 x 1 frames with a graphic control extension each take 930 MB).
constexpr std::uint64_t kFrameObjectBytes = 384, kExtensionObjectBytes = 96;
// Far more frames than any animation has; the objects alone stay under 50 MB.
constexpr int kMostFrames = 100000;

// The colour map gets the address of this frame so that it can release the frame's palette on a
// change, and extensions keep a frame pointer as well. A frame must therefore stay at one address,
// which holding it by unique_ptr ensures.
TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image, kFrameObjectBytes), ColorMap(image, this), Extensions(image) {}

// Frames are owned by the image's list, so by the time one is destroyed it is no longer
// listed there.
TGIFSubImage::~TGIFSubImage() { Clear(); }

int TGIFSubImage::RequiredVersion() const { return ColorMap.Optimized || Extensions.Count() > 0 ? 2 : 1; }

// Right and bottom are exclusive: Left 10 and Width 5 give a right edge of 15, while the last
// pixel column is 14.
gdi::RECT TGIFSubImage::BoundsRect() const { return {Left(), Top(), Left() + Width(), Top() + Height()}; }

void TGIFSubImage::Clear() {
    // Destroying a graphic control extension calls back into this frame to reset its transparency
    // and its pointer. This must happen while the frame is still whole, which is why the
    // destructor runs Clear itself instead of leaving the work to member destruction.
    Extensions.Clear();
    ColorMap.Clear();
    FreeData();
    Descriptor.Width = 0;
    Descriptor.Height = 0;
    transparent_ = false;
    gce_ = nullptr;
    // The bitmap and mask are guarded by the image's lock. It is recursive, so a thread that
    // already holds it can clear a frame without blocking itself.
    std::lock_guard<std::recursive_mutex> g(image_->BitmapLock());
    bitmap_.reset();
    mask_.reset();
    needMask_ = true;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
    Clear();
    // Extensions come before the image they apply to, so they are read first. That sets the
    // transparency flag before the pixels are decoded.
    Extensions.LoadFromStream(stream, this);

    std::uint8_t next;
    if (!ReadByte(stream, next)) return;
    // The byte was only peeked at. It goes back because it is either the separator, the first of
    // the ten descriptor bytes, or something the image list has to see.
    StepBack(stream);
    if (next == 0x3B || next == 0x00) return;  // extensions only, no image (Tolerance T6)

    std::uint8_t d[10];
    ReadExact(stream, d, 10);  // the separator byte is not checked (Tolerance T7)
    Descriptor.Separator = d[0];
    Descriptor.Left = Le16(d + 1);
    Descriptor.Top = Le16(d + 3);
    Descriptor.Width = Le16(d + 5);
    Descriptor.Height = Le16(d + 7);
    Descriptor.PackedFields = d[9];
    // One zero dimension is enough to replace both with the size of the whole image. This has to
    // be settled before pixels are charged, because ChargeData multiplies Width() by Height().
    if (Descriptor.Width == 0 || Descriptor.Height == 0) {  // Tolerance T8
        Descriptor.Height = std::uint16_t(image_->GetHeight());
        Descriptor.Width = std::uint16_t(image_->GetWidth());
        ReportWarning("Image exceeds Logical Screen size");
    }
    if (Descriptor.PackedFields & 0x80) ColorMap.ReadEntries(stream, 2 << (Descriptor.PackedFields & 7));
    DecodeImageData(stream);
    if (image_->Options.decodeOnLoad) FrameBitmap();
}

// Replaces the whole content of this frame. It is cleared first, so assigning an empty frame
// leaves this one empty too.
void TGIFSubImage::Assign(const TPersistent* source) {
    auto* src = dynamic_cast<const TGIFSubImage*>(source);
    if (!src) {
        TPersistent::Assign(source);
        return;
    }
    if (src == this) return;
    Clear();
    if (src->Empty()) return;
    Descriptor = src->Descriptor;
    transparent_ = src->transparent_;
    // Charged to this frame's image separately from the source, since each frame refunds its own
    // dataSize_ in FreeData. The size is stored only afterwards, so if charging throws, nothing is
    // refunded that was never charged.
    image_->ChargePixels(static_cast<long long>(src->dataSize_));
    dataSize_ = src->dataSize_;
    data_ = src->data_;
    pending_ = src->pending_;
    ColorMap.Assign(&src->ColorMap);
    // Extensions are copied by writing them out and reading them back. The reader creates new
    // objects of the right classes that point to this frame, which copying the source's pointers
    // would not do.
    TMemoryStream copy;
    src->Extensions.SaveToStream(copy);
    WriteByte(copy, 0x3B);  // ends the list for the reader
    copy.SetPosition(0);
    Extensions.LoadFromStream(copy, this);
    // The lock is taken on the source's image, since it is the source's bitmap that is read here.
    // The mask is not copied; needMask_ is still true from Clear.
    std::lock_guard<std::recursive_mutex> g(src->image_->BitmapLock());
    if (src->bitmap_) {
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->Assign(src->bitmap_.get());
    }
}

void TGIFSubImage::ChargeData() {
    // Refunds the earlier charge first, so loading into the same frame twice does not count its
    // pixels twice.
    FreeData();
    // Widened before multiplying: 65535 x 65535 is 4294836225, more than a 32-bit int can hold.
    const long long pixels = static_cast<long long>(Width()) * Height();
    if (pixels == 0) return;
    if (pixels > image_->Options.framePixelLimit) throw GIFException("Image is too large");
    image_->ChargePixels(pixels);
    dataSize_ = std::size_t(pixels);
}

// Takes its size from dataSize_, so ChargeData must have run before. Filling is skipped only when
// the memory is reported as already zero and the wanted fill is zero as well.
std::shared_ptr<std::uint8_t> TGIFSubImage::NewPixels(std::uint8_t fill) {
    // Slack after the pixels lets the decoder copy short strings in whole words.
    bool zeroed = false;
    std::shared_ptr<std::uint8_t> data = image_->FrameMemory(dataSize_ + 16, zeroed);
    if (!zeroed || fill != 0) std::memset(data.get(), fill, dataSize_ + 16);
    return data;
}

void TGIFSubImage::FreeData() {
    // dataSize_ doubles as the record of what was charged. Setting it to 0 below makes a second
    // call harmless to the count.
    if (dataSize_) image_->RefundPixels(static_cast<long long>(dataSize_));
    data_.reset();
    pending_.reset();
    dataSize_ = 0;
}

// ---- lists ----

void TGIFImageList::LoadFromStream(TStream& stream, TGIFImage* image) {
    // At least 1, because the progress percentage below divides by it.
    const std::int64_t size = std::max<std::int64_t>(stream.Size(), 1);
    auto nextNonZero = [&stream](std::uint8_t& b) {
        do {
            if (!ReadByte(stream, b)) return false;
        } while (b == 0x00);  // tolerated: padding between blocks (Tolerance T4)
        return true;
    };
    std::uint8_t b;
    if (!nextNonZero(b)) return;
    while (b != 0x3B) {
        // At the top of each round b has already been consumed. Stepping back lets the frame read
        // its first block from the beginning.
        StepBack(stream);
        // Reading stops here, but the frames already added stay, and the stream is left standing
        // on the unknown byte.
        if (b != 0x21 && b != 0x2C) {
            ReportWarning("Unknown GIF block type");  // Tolerance T5
            return;
        }
        // Tested before the next frame is created. At 384 bytes for a frame and 96 for one
        // extension, 100000 frames come to 48 million bytes.
        if (Count() >= kMostFrames)
            throw EPictureTooLarge("The picture has more than " + std::to_string(kMostFrames) +
                                   " frames, more than a picture may use.");
        // The frame joins the image only once it has loaded. If loading throws, the unique_ptr
        // destroys it and the image never lists it.
        auto frame = std::make_unique<TGIFSubImage>(image);
        frame->LoadFromStream(stream);
        image->AddFrame(std::move(frame));
        image->Progress(TProgressStage::psRunning, int(stream.Position() * 100 / size), image->Options.decodeOnLoad,
                        "Loading...");
        if (!nextNonZero(b)) return;
    }
    // Puts the 0x3B back, because the trailer's own LoadFromStream expects to read it.
    StepBack(stream);
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TGIFSubImage* frame) {
    std::uint8_t b;
    if (!ReadByte(stream, b)) return;
    while (b != 0x2C && b != 0x3B) {
        // The byte is handed back rather than skipped, so the frame loader decides what it means:
        // zero ends the frame, and others are taken as the start of an image descriptor.
        if (b != 0x21) {
            ReportWarning("Invalid extension introducer");  // Tolerances T4, T7
            StepBack(stream);
            return;
        }
        const TGIFExtensionClass* cls = TGIFExtension::ClassForExtension(stream);
        if (!cls) throw GIFException("Unknown extension type");
        // ClassForExtension leaves the stream on the label, so one step back reaches the 0x21. The
        // extension reads both bytes itself.
        StepBack(stream);
        auto ext = cls->Create(frame);
        ext->LoadFromStream(stream);
        Add(std::move(ext));
        if (!ReadByte(stream, b)) return;
    }
    StepBack(stream);
}

// ---- registries ----

const TGIFExtensionClass* TExtensionList::Find(std::uint8_t label) const {
    // Searched from the end, so a class registered later for the same label takes precedence over
    // an earlier one.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->first == label) return it->second;
    return nullptr;
}

const TGIFExtensionClass* TAppExtensionList::Find(const TGIFAppIdent& ident) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->first == ident) return it->second;
    return nullptr;
}

namespace {
TGIFAppIdent Ident(const char* s) {
    TGIFAppIdent id{};
    // Copies exactly 11 characters without the terminating zero, so s must have at least that
    // many.
    std::memcpy(id.data(), s, 11);
    return id;
}
}  // namespace

TExtensionList& ExtensionList() {
    // Built on the first call, so code that runs during static initialisation can use the registry
    // too. It stores only the addresses of the Class objects, which are valid even before those
    // objects have been initialised.
    static TExtensionList list = [] {
        TExtensionList l;
        l.Add(0x01, &TGIFTextExtension::Class);
        l.Add(0xF9, &TGIFGraphicControlExtension::Class);
        l.Add(0xFE, &TGIFCommentExtension::Class);
        l.Add(0xFF, &TGIFApplicationExtension::Class);
        return l;
    }();
    return list;
}

TAppExtensionList& AppExtensionList() {
    static TAppExtensionList list = [] {
        TAppExtensionList l;
        l.Add(Ident("NETSCAPE2.0"), &TGIFAppExtNSLoop::Class);
        // Both identifiers share one class. Loading overwrites AppIdent with what the stream
        // holds, so each is saved again under its own name.
        l.Add(Ident("ANIMEXTS1.0"), &TGIFAppExtNSLoop::Class);
        return l;
    }();
    return list;
}

// ---- extensions ----

namespace {

template <typename T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* frame) {
    return std::make_unique<T>(frame);
}

// Shared by the application extension and its subclasses.
const TGIFExtensionClass* RefineApplication(const TGIFExtensionClass* self, TStream& stream) {
    // On a match the stream stays after the identifier, so the next round in ClassForExtension
    // sees the data that follows. For a NETSCAPE2.0 loop block, the first round returns
    // TGIFAppExtNSLoop; the second meets size 3, which is neither 10 nor 11, and returns self,
    // which ends the search.
    const std::int64_t start = stream.Position();
    std::uint8_t size;
    if (!ReadByte(stream, size)) return nullptr;
    if (size == 10) {
        std::uint8_t skip[10];
        if (stream.Read(skip, 10) < 10) return nullptr;
        return &TGIFUnknownAppExtension::Class;
    }
    if (size == 11) {
        TGIFAppIdent id;
        if (stream.Read(id.data(), 11) < 11) {
            stream.SetPosition(start);
            return self;
        }
        const TGIFExtensionClass* found = AppExtensionList().Find(id);
        // An application nobody registered gets the class that keeps its data blocks raw, so they
        // can be written out again.
        return found ? found : &TGIFUnknownAppExtension::Class;
    }
    stream.SetPosition(start);
    return self;
}

// Each sub-block becomes one string of 1 to 255 bytes. A zero size ends the list; a stream that
// ends where a size is due also ends it, keeping the lines read so far.
void ReadLines(TStream& stream, std::vector<std::string>& lines) {
    lines.clear();
    std::uint8_t n;
    if (!ReadByte(stream, n)) return;
    while (n != 0) {
        std::string line(n, '\0');
        ReadExact(stream, line.data(), n);
        lines.push_back(std::move(line));
        if (!ReadByte(stream, n)) return;
    }
}

void WriteLines(TStream& stream, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        for (std::size_t at = 0; at < line.size(); at += 255) {
            // A size byte can count to 255 at most, so longer lines are split: 600 characters
            // become 255, 255 and 90, and read back as three lines. An empty line writes nothing,
            // because its zero size would end the list early.
            const std::size_t n = std::min<std::size_t>(255, line.size() - at);
            WriteByte(stream, std::uint8_t(n));
            stream.WriteBuffer(line.data() + at, std::int64_t(n));
        }
    WriteByte(stream, 0);
}

}  // namespace

const TGIFExtensionClass TGIFGraphicControlExtension::Class{"TGIFGraphicControlExtension", 0xF9, nullptr,
                                                            &Make<TGIFGraphicControlExtension>};
const TGIFExtensionClass TGIFTextExtension::Class{"TGIFTextExtension", 0x01, nullptr, &Make<TGIFTextExtension>};
const TGIFExtensionClass TGIFCommentExtension::Class{"TGIFCommentExtension", 0xFE, nullptr,
                                                     &Make<TGIFCommentExtension>};
const TGIFExtensionClass TGIFApplicationExtension::Class{"TGIFApplicationExtension", 0xFF, &RefineApplication,
                                                         &Make<TGIFApplicationExtension>};
// Carries the same label as the plain application extension, so a label lookup cannot tell them
// apart. RefineApplication selects this class from the bytes after the label.
const TGIFExtensionClass TGIFUnknownAppExtension::Class{"TGIFUnknownAppExtension", 0xFF, &RefineApplication,
                                                        &Make<TGIFUnknownAppExtension>};
const TGIFExtensionClass TGIFAppExtNSLoop::Class{"TGIFAppExtNSLoop", 0xFF, &RefineApplication,
                                                 &Make<TGIFAppExtNSLoop>};

// A null frame is allowed; the extension then has no image either, and its warnings go nowhere.
TGIFExtension::TGIFExtension(TGIFSubImage* frame)
    : TGIFItem(frame ? frame->Image() : nullptr, kExtensionObjectBytes), frame_(frame) {}

// Expects the stream just after the 0x21. It narrows the class until a round returns the same one,
// then restores the position, so the lookup consumes nothing however far the refining steps have
// read.
const TGIFExtensionClass* TGIFExtension::ClassForExtension(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::uint8_t label;
    if (!ReadByte(stream, label)) return nullptr;
    const TGIFExtensionClass* cls = ExtensionList().Find(label);
    while (cls) {
        const TGIFExtensionClass* next = cls->RefineClass(stream);
        if (next == cls) break;
        cls = next;
    }
    stream.SetPosition(start);
    return cls;
}

void TGIFExtension::LoadFromStream(TStream& stream) {
    std::uint8_t h[2];
    ReadExact(stream, h, 2);
    if (h[0] != 0x21) throw GIFException("Invalid extension introducer");
    if (h[1] != ExtensionLabel()) throw GIFException("Internal error: Extension Instance does not match Extension Label");
    LoadContent(stream);
}

void TGIFExtension::SaveToStream(TStream& stream) {
    const std::uint8_t h[2] = {0x21, ExtensionLabel()};
    stream.WriteBuffer(h, 2);
    SaveContent(stream);
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame) {
    // The first graphic control extension of a frame becomes the one it refers to; later ones are
    // stored in the list without replacing it.
    if (frame_ && !frame_->GraphicControlExtension()) frame_->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (!frame_) return;
    if (Transparent()) frame_->SetTransparent(false);
    // Only the registered extension clears the pointer, so destroying another one does not detach
    // it.
    if (frame_->GraphicControlExtension() == this) frame_->SetGraphicControlExtension(nullptr);
}

void TGIFGraphicControlExtension::LoadContent(TStream& stream) {
    // Prefilled with the current record so that a short read leaves the missing bytes as they
    // were. If only three bytes arrive, the high byte of the delay and the fields after it keep
    // their old values.
    std::uint8_t raw[6] = {Record.BlockSize,
                           Record.PackedFields,
                           std::uint8_t(Record.DelayTime),
                           std::uint8_t(Record.DelayTime >> 8),
                           Record.TransparentColorIndex,
                           Record.Terminator};
    const std::int64_t got = stream.Read(raw, 6);
    Record.BlockSize = raw[0];
    Record.PackedFields = raw[1];
    Record.DelayTime = Le16(raw + 2);
    Record.TransparentColorIndex = raw[4];
    Record.Terminator = raw[5];
    if (got < 6)  // Tolerance T10
        ReportWarning("Premature end of data");  // tolerated: the record keeps what was read
    else if (Transparent() && frame_)
        frame_->SetTransparent(true);
}

void TGIFGraphicControlExtension::SaveContent(TStream& stream) {
    std::uint8_t raw[6] = {Record.BlockSize, Record.PackedFields, 0, 0, Record.TransparentColorIndex,
                           Record.Terminator};
    PutLe16(raw + 2, Record.DelayTime);
    stream.WriteBuffer(raw, 6);  // the record carries its own block terminator
}

void TGIFTextExtension::LoadContent(TStream& stream) {
    // Thirteen bytes: the block size and the twelve it introduces. They are unpacked one by one,
    // so neither struct padding nor the machine's byte order matters. The text follows as ordinary
    // sub-blocks.
    std::uint8_t r[13];
    ReadExact(stream, r, 13);
    Record.BlockSize = r[0];
    Record.Left = Le16(r + 1);
    Record.Top = Le16(r + 3);
    Record.Width = Le16(r + 5);
    Record.Height = Le16(r + 7);
    Record.CellWidth = r[9];
    Record.CellHeight = r[10];
    Record.TextFGColorIndex = r[11];
    Record.TextBGColorIndex = r[12];
    ReadLines(stream, Text);
}

void TGIFTextExtension::SaveContent(TStream& stream) {
    std::uint8_t r[13] = {Record.BlockSize};
    PutLe16(r + 1, Record.Left);
    PutLe16(r + 3, Record.Top);
    PutLe16(r + 5, Record.Width);
    PutLe16(r + 7, Record.Height);
    r[9] = Record.CellWidth;
    r[10] = Record.CellHeight;
    r[11] = Record.TextFGColorIndex;
    r[12] = Record.TextBGColorIndex;
    stream.WriteBuffer(r, 13);
    WriteLines(stream, Text);
}

// No fixed record precedes the text here; the sub-blocks start directly after the label.
void TGIFCommentExtension::LoadContent(TStream& stream) { ReadLines(stream, Text); }
void TGIFCommentExtension::SaveContent(TStream& stream) { WriteLines(stream, Text); }

void TGIFApplicationExtension::LoadContent(TStream& stream) {
    std::uint8_t size;
    ReadExact(stream, &size, 1);
    if (size == 10)  // Tolerance T11
        AppIdent.fill(0);
    else if (size < 10)
        throw GIFException("Unsupported Application Extension block size");
    ReadExact(stream, AppIdent.data(), 11);
    // Moves to the end of the first block whatever its size. For size 10 the 11-byte read went one
    // too far, so this steps back 1 onto the next size byte; for size 12 it skips 1.
    stream.Seek(std::int64_t(size) - 11, TSeekOrigin::soCurrent);
    ReadAppData(stream);
}

// The closing zero is written here, so an override of WriteAppData must write its sub-blocks only,
// without a terminator.
void TGIFApplicationExtension::SaveContent(TStream& stream) {
    WriteByte(stream, 11);
    stream.WriteBuffer(AppIdent.data(), 11);
    WriteAppData(stream);
    WriteByte(stream, 0);
}

void TGIFApplicationExtension::ReadAppData(TStream&) {
    // Reached when no subclass was chosen, for instance for a first block of 12 bytes, which
    // RefineApplication leaves with the plain class. Subclasses that can read their data override
    // this.
    throw GIFException("Unsupported Application Extension block size");
}

void TGIFApplicationExtension::WriteAppData(TStream&) {}

void TGIFUnknownAppExtension::ReadAppData(TStream& stream) {
    Blocks.clear();
    std::uint8_t size;
    while (ReadByte(stream, size) && size != 0) {
        TGIFBlock block;
        block.Size = size;
        block.Data.resize(size);
        ReadExact(stream, block.Data.data(), size);
        Blocks.push_back(std::move(block));
    }
}

void TGIFUnknownAppExtension::WriteAppData(TStream& stream) {
    for (const TGIFBlock& b : Blocks) {
        // A zero size byte would read as the terminator and cut off the blocks after it. For the
        // others, Data must hold at least Size bytes.
        if (b.Size == 0) continue;
        WriteByte(stream, b.Size);
        stream.WriteBuffer(b.Data.data(), b.Size);
    }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
    // Gives a newly created extension a valid identifier to save; loading replaces it.
    std::memcpy(AppIdent.data(), "NETSCAPE2.0", 11);
    LoopCount = 0;
}

void TGIFAppExtNSLoop::ReadAppData(TStream& stream) {
    std::uint8_t size, id;
    while (ReadByte(stream, size) && size != 0) {
        if (!ReadByte(stream, id)) return;
        // The size counts the id byte just read, so size - 1 bytes remain. Blocks with an id not
        // handled below are skipped by that amount.
        std::int64_t rest = size - 1;
        if ((id & 7) == 1) {  // only the low bits of the id count (Tolerance T12)
            if (size < 3) throw GIFException("Invalid GIF data");
            std::uint8_t v[2];
            ReadExact(stream, v, 2);
            LoopCount = Le16(v);
            // The size byte covers the id and two value bytes, so 3 leaves nothing to skip. With
            // size 3, id 1 and bytes 10, 0, the loop count becomes 10; with size 5, two extra
            // bytes are passed over.
            rest = size - 3;
        } else if ((id & 7) == 2) {
            if (size < 5) throw GIFException("Invalid GIF data");
            std::uint8_t v[4];
            ReadExact(stream, v, 4);
            BufferingSize = std::uint32_t(v[0]) | (std::uint32_t(v[1]) << 8) | (std::uint32_t(v[2]) << 16) |
                            (std::uint32_t(v[3]) << 24);
            rest = size - 5;
        }
        stream.Seek(rest, TSeekOrigin::soCurrent);
    }
}

void TGIFAppExtNSLoop::WriteAppData(TStream& stream) {
    // Size 3, id 1, then the loop count with its low byte first, the layout ReadAppData expects.
    std::uint8_t loop[4] = {3, 1, 0, 0};
    PutLe16(loop + 2, LoopCount);
    stream.WriteBuffer(loop, 4);
    // The buffering block is optional and is left out when the value is zero. Its size of 5 covers
    // the id and four value bytes.
    if (BufferingSize) {
        const std::uint8_t buf[6] = {5,
                                     2,
                                     std::uint8_t(BufferingSize),
                                     std::uint8_t(BufferingSize >> 8),
                                     std::uint8_t(BufferingSize >> 16),
                                     std::uint8_t(BufferingSize >> 24)};
        stream.WriteBuffer(buf, 6);
    }
}
