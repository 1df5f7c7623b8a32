// The picture object, its chunk list, the chunk class registry and the chunk stream.
#include "png/unPngImage.h"

#include <cstring>
#include <numeric>

#include "png/unPngStreamIo.h"
#include "png/unPngTexts.h"

using namespace png_io;

// ---- Lists.

void TPNGPointerList::SetCount(std::uint32_t n) {
    // Only slots are dropped here, never the objects they point to, so whoever shrinks the list
    // must already have freed or handed on what the lost slots held.
    if (n == 0) {
        items_.clear();
        items_.shrink_to_fit();
    } else {
        items_.resize(n, nullptr);
    }
}

void TPNGPointerList::Append(void* p) {
    SetCount(ItemCount() + 1);
    items_.back() = p;
}

// Slots after the removed one move down by one, so indexes taken earlier no longer fit. The object
// itself is not freed.
void* TPNGPointerList::Extract(void* p) {
    for (std::size_t i = items_.size(); i-- > 0;) {
        if (items_[i] == p) {
            items_.erase(items_.begin() + std::ptrdiff_t(i));
            return p;
        }
    }
    return nullptr;
}

// ---- Chunk classes and their registry.

std::string TChunkClassInfo::ChunkType() const {
    const std::size_t n = std::strlen(className);
    return n > 6 ? std::string(className + 6) : std::string();
}

namespace {

// The chunk comes back as a bare owning pointer. TChunk has an empty ChunkType, so its type code
// is left for the caller to set.
template <class T>
TChunk* MakeChunk(TPNGObject* owner) {
    auto* chunk = new T(owner);
    const std::string type = T::ClassInfo()->ChunkType();
    if (type.size() == 4) chunk->SetTypeCode(type);
    return chunk;
}

// A function-local static is built on first use, so registering does not depend on the order in
// which other static objects are initialised.
std::vector<TChunkClass>& ChunkClassRegistry() {
    static std::vector<TChunkClass> registry;
    return registry;
}

}  // namespace

// Each class gets one static info object, so its address identifies the class and comparing two
// TChunkClass pointers is enough. The class name is data as well: TChunktRNS serves "tRNS", and
// renaming the class would change the chunk it is chosen for.
#define GW_CHUNK_CLASS_INFO(T)                                         \
    TChunkClass T::ClassInfo() {                                       \
        static const TChunkClassInfo info{#T, &MakeChunk<T>};          \
        return &info;                                                  \
    }
GW_CHUNK_CLASS_INFO(TChunk)
GW_CHUNK_CLASS_INFO(TChunkIEND)
GW_CHUNK_CLASS_INFO(TChunkIHDR)
GW_CHUNK_CLASS_INFO(TChunkIDAT)
GW_CHUNK_CLASS_INFO(TChunkPLTE)
GW_CHUNK_CLASS_INFO(TChunktRNS)
GW_CHUNK_CLASS_INFO(TChunkgAMA)
GW_CHUNK_CLASS_INFO(TChunkpHYs)
GW_CHUNK_CLASS_INFO(TChunktIME)
GW_CHUNK_CLASS_INFO(TChunktEXt)
GW_CHUNK_CLASS_INFO(TChunkzTXt)
#undef GW_CHUNK_CLASS_INFO

void AddChunkClass(TChunkClass chunkClass) { ChunkClassRegistry().push_back(chunkClass); }

void ClearChunkClasses() { ChunkClassRegistry().clear(); }

// The type code is set again at the end because the fallback TChunk has no type of its own; an
// unregistered chunk thus still remembers what it was called in the stream.
std::unique_ptr<TChunk> CreateChunkFor(TPNGObject* owner, const std::string& type) {
    TChunkClass chosen = TChunk::ClassInfo();
    for (TChunkClass c : ChunkClassRegistry()) {
        if (c->ChunkType() == type) {
            chosen = c;
            break;
        }
    }
    std::unique_ptr<TChunk> chunk(chosen->create(owner));
    chunk->SetTypeCode(type);
    return chunk;
}

// ---- TChunk.

TChunk::TChunk(TPNGObject* owner) : body_(1, 0), owner_(owner) {}

// Item gives null for an empty list and dynamic_cast passes null through, so an empty list and a
// wrong first chunk both end in the same exception.
TChunkIHDR* TChunk::HeaderChunk() const {
    auto* header = dynamic_cast<TChunkIHDR*>(owner_->ChunkList.Item(0));
    if (!header) throw EPNGHeaderNotPresent(png_texts::EPNGHeaderNotPresentText);
    return header;
}

// The owner is not copied: the new chunk keeps the picture it was created for.
void TChunk::CopyFrom(const TChunk& source) {
    typeCode_ = source.typeCode_;
    body_ = source.body_;
}

bool TChunk::ReadChunk(TStream& stream, const std::string& type, std::uint32_t length) {
    // The body grows with the data that actually arrives, so a length far beyond the
    // stream's end never allocates more than the stream holds.
    ResizeBody(0);
    std::uint32_t got = 0;
    while (got < length) {
        // Each step asks for at most as much as has already arrived, but at least 64 KB. A length
        // of 300000 is read as 65536, 65536, 131072 and 37856 bytes.
        const std::uint32_t want = std::min(length - got, std::max<std::uint32_t>(got, 1u << 16));
        ResizeBody(got + want);
        const std::uint32_t n = ReadFull(stream, Body() + got, want);
        got += n;
        if (n < want) {
            ResizeBody(got);
            throw EPngInvalidCRC(png_texts::EPngInvalidCRCText);
        }
    }
    std::uint8_t stored[4];
    if (ReadFull(stream, stored, 4) != 4) throw EPngInvalidCRC(png_texts::EPngInvalidCRCText);
    // The checksum runs over the four type letters and then the data; the length field is not part
    // of it. The running value is complemented before it is compared with the stored one.
    std::uint32_t crc = UpdateCrc(kCrcStart, type.data(), 4);
    crc = UpdateCrc(crc, Body(), BodySize());
    if (~crc != BigEndian32(stored)) throw EPngInvalidCRC(png_texts::EPngInvalidCRCText);
    return true;
}

// ---- TPNGObject.

TPNGObject::TPNGObject() : ImageCanvas(std::make_unique<TCanvas>(nullptr)) { ResetGammaTables(); }

// The list frees only its slots, so without this call the chunks would leak.
TPNGObject::~TPNGObject() { ClearAll(); }

void TPNGObject::ResetGammaTables() {
    std::iota(GammaMap.begin(), GammaMap.end(), std::uint8_t(0));
    std::iota(InverseGammaMap.begin(), InverseGammaMap.end(), std::uint8_t(0));
}

void TPNGObject::ClearAll() {
    ResetGammaTables();
    InflatedTextBytes = 0;
    ProfileGoverns = false;
    Conversion.reset();
    // Later chunks may refer to the header while they go, so free from the end.
    for (std::uint32_t i = ChunkList.ItemCount(); i-- > 0;) {
        delete ChunkList.Item(i);
        // The slot is emptied at once, so a chunk destroyed later in this loop cannot find a freed
        // one through the list.
        ChunkList.SetItemAt(i, nullptr);
    }
    ChunkList.SetCount(0);
}

bool TPNGObject::HasHeader() const {
    return ChunkList.ItemCount() > 0 && dynamic_cast<TChunkIHDR*>(ChunkList.Item(0)) != nullptr;
}

TChunkIHDR* TPNGObject::HeaderChunk() const {
    if (!HasHeader()) throw EPNGHeaderNotPresent(png_texts::EPNGHeaderNotPresentText);
    return static_cast<TChunkIHDR*>(ChunkList.Item(0));
}

int TPNGObject::GetWidth() const { return HasHeader() ? int(HeaderChunk()->Width) : 0; }

int TPNGObject::GetHeight() const { return HasHeader() ? int(HeaderChunk()->Height) : 0; }

// Unlike the width and height, which read as 0 without a header, this throws when there is none.
gdi::HPALETTE TPNGObject::GetPalette() const { return HeaderChunk()->PaletteHandle; }

namespace {

// Trims the chunk list to the chunks made so far when a load or copy fails part-way.
class ChunkListGuard {
public:
    // `kept` must rise as soon as a chunk is stored: trimming to a lower count would drop the only
    // pointer to that chunk and leak it.
    explicit ChunkListGuard(TPNGList& list) : list_(list) {}
    ~ChunkListGuard() {
        if (!done_) list_.SetCount(kept);
    }
    void Done() { done_ = true; }
    std::uint32_t kept = 0;

private:
    TPNGList& list_;
    bool done_ = false;
};

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Far more chunks than any picture has (the image data's run counts as one); the chunk
// objects alone stay under 15 MB.
constexpr std::uint32_t kMostChunks = 100000;

// Bit 5 is the ASCII lower-case bit of the first letter: "IDAT" (73) has it clear and is critical,
// "tEXt" (116) has it set and is not.
bool IsCritical(const std::string& type) { return (std::uint8_t(type[0]) & 32) == 0; }

}  // namespace

// The old picture is gone before the first byte is read. A load that fails later leaves the chunks
// read so far in the list, owned by the picture until the next ClearAll.
void TPNGObject::LoadFromStream(TStream& stream) {
    ClearAll();
    std::uint8_t signature[8];
    if (ReadFull(stream, signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
        throw EPNGInvalidFileHeader(png_texts::EPNGInvalidFileHeaderText);

    ChunkList.SetCount(10);
    ChunkListGuard guard(ChunkList);
    bool imageDataSeen = false;
    for (;;) {
        // Slots are added ten at a time: with 10 slots and 10 chunks kept, the list grows to 20
        // before the next chunk is read.
        if (ChunkList.ItemCount() < guard.kept + 1) ChunkList.SetCount(ChunkList.ItemCount() + 10);
        std::uint8_t head[8];
        if (ReadFull(stream, head, 4) != 4) throw EPngUnexpectedEnd(png_texts::EPngUnexpectedEndText);
        const std::uint32_t length = BigEndian32(head);
        if (length > kMaxChunkLength) throw EPngUnexpectedEnd(png_texts::EPngUnexpectedEndText);
        if (ReadFull(stream, head + 4, 4) != 4) throw EPngUnexpectedEnd(png_texts::EPngUnexpectedEndText);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);

        // Slot 0 must hold the header, because HeaderChunk looks nowhere else.
        if (guard.kept == 0 && type != "IHDR") throw EPNGIHDRNotFirst(png_texts::EPNGIHDRNotFirstText);
        // Tolerances T2, T3 (unPngImage.h).
        // The first IDAT chunk decodes every IDAT chunk that follows it directly; a later
        // run has nothing to add. cHRM is of no use on this display path.
        if ((type == "IDAT" && imageDataSeen) || type == "cHRM") {
            // The 4 extra bytes are the CRC. A skipped chunk takes no slot and does not count
            // towards kMostChunks.
            stream.Seek(std::int64_t(length) + 4, TSeekOrigin::soCurrent);
            continue;
        }
        if (type == "IDAT") imageDataSeen = true;

        if (guard.kept >= kMostChunks)
            throw EPictureTooLarge("The picture has more than " + std::to_string(kMostChunks) +
                                   " chunks, more than a picture may use.");
        TChunk* chunk = CreateChunkFor(this, type).release();
        ChunkList.SetItemAt(guard.kept, chunk);
        ++guard.kept;
        // Getting the plain TChunk class means that no registered class matched. An unknown chunk
        // that is not critical is kept with its raw data.
        if (chunk->ChunkClass() == TChunk::ClassInfo() && IsCritical(type))
            throw EPNGUnknownCriticalChunk(png_texts::EPNGUnknownCriticalChunkText);
        if (!chunk->ReadChunk(stream, type, length)) break;
        if (type == "iCCP" && !imageDataSeen) ReadProfileChunk(*this, *chunk);
        if (type == "IEND") break;  // Tolerance T1: what follows is never read.
    }
    // Unused slots must go, since GetEmpty and CopyImage go by the slot count and CopyImage
    // dereferences each item.
    ChunkList.SetCount(guard.kept);
    guard.Done();
    if (!imageDataSeen) throw EPNGNoImageData(png_texts::EPNGNoImageDataText);
    ApplyProfileAndOrientation(*this);
    Changed();
}

void TPNGObject::CopyImage(const TPNGObject& source) {
    // Copying onto itself would clear the source before it was read.
    if (&source == this) return;
    Interlacing = source.Interlacing;
    SetWriteChunkLimit(source.WriteChunkLimit());
    WriteLevel = source.WriteLevel;
    WriteFilters = source.WriteFilters;
    ClearAll();

    ChunkList.SetCount(source.ChunkList.ItemCount());
    ChunkListGuard guard(ChunkList);
    for (std::uint32_t i = 0; i < source.ChunkList.ItemCount(); ++i) {
        const TChunk* from = source.ChunkList.Item(i);
        // The class comes from the source chunk, not from the registry, so the copy has the same
        // type whatever is registered at the time.
        TChunk* chunk = from->ChunkClass()->create(this);
        ChunkList.SetItemAt(i, chunk);
        guard.kept = i + 1;
        // The chunk is in its slot before it copies, so the header is already reachable through
        // the owner, and a copy that throws leaves the chunk to be freed with the list.
        chunk->CopyFrom(*from);
    }
    guard.Done();
}

void TPNGObject::Assign(const TPersistent* source) {
    if (!source) {
        ClearAll();
    } else if (const auto* png = dynamic_cast<const TPNGObject*>(source)) {
        CopyImage(*png);
    } else if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        ImportBitmap(*bitmap);
    } else {
        // Other source types are left to the base class, and the Changed call below is skipped for
        // them.
        TGraphic::Assign(source);
        return;
    }
    Changed();
}

// ---- Registration with the picture container.

void RegisterPngFormat() {
    // Clearing first keeps a repeated call from listing the classes twice. TChunk is not
    // registered because CreateChunkFor falls back to it anyway.
    ClearChunkClasses();
    for (TChunkClass c : {TChunkIEND::ClassInfo(), TChunkIHDR::ClassInfo(), TChunkIDAT::ClassInfo(),
                          TChunkPLTE::ClassInfo(), TChunkgAMA::ClassInfo(), TChunktRNS::ClassInfo(),
                          TChunkpHYs::ClassInfo(), TChunktIME::ClassInfo(), TChunktEXt::ClassInfo(),
                          TChunkzTXt::ClassInfo()})
        AddChunkClass(c);
    TPicture::RegisterFileFormat("png", "Portable Network Graphics",
                                 [] { return std::unique_ptr<TGraphic>(std::make_unique<TPNGObject>()); });
}

// With the registry empty even IHDR becomes a plain TChunk, so a TPNGObject used directly after
// this refuses to load with EPNGUnknownCriticalChunk.
void UnregisterPngFormat() {
    TPicture::UnregisterFileFormat("png");
    ClearChunkClasses();
}
