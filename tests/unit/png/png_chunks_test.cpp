// The chunk stream and object model: order rules, skips, checks, every chunk's reading,
// copying, the registry and the failures with their texts.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "png/unPngStreamIo.h"
#include "png/unPngTexts.h"
#include "png_test_util.h"

using namespace pngtest;

namespace {

// A valid 1 × 1 grey image's data: one filter byte and one sample.
const Bytes kOnePixelData = Zlib({0, 0x80});

// The two lists fix where extra chunks go: `before` lands between IHDR and IDAT, `after` between
// IDAT and IEND. The position matters to the tests, since a gAMA or PLTE acts on the image data
// according to whether it comes first.
Bytes OnePixelPng(const std::vector<Bytes>& before = {}, const std::vector<Bytes>& after = {}) {
    std::vector<Bytes> chunks = {Ihdr(1, 1, 8, 0)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(Chunk("IDAT", kOnePixelData));
    chunks.insert(chunks.end(), after.begin(), after.end());
    chunks.push_back(Chunk("IEND", {}));
    return Png(chunks);
}

// Runs `load` and returns the failure's message, or "" when it did not fail.
template <class E>
std::string FailureOf(const std::function<void()>& load) {
    // The handler for E has to stand before the one for Exception, its base, or it would never be
    // reached. A failure of another class comes back with a prefix, so a comparison with the
    // expected text fails and still shows what happened.
    try {
        load();
    } catch (const E& e) {
        return e.Message();
    } catch (const Exception& e) {
        return "other failure: " + e.Message();
    }
    return "";
}

// Being a dynamic_cast, this also accepts classes derived from E. The plain function signature
// lets HeaderChecks store `&Is<E>` in its table, where an exception type itself could not be
// stored.
template <class E>
bool Is(const Exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

// Lists the type codes in list order. It also works on an object whose load failed, which is how
// the tests see how far the reader got.
std::vector<std::string> ChunkTypes(const TPNGObject& png) {
    std::vector<std::string> types;
    for (std::uint32_t i = 0; i < png.ChunkList.ItemCount(); ++i) types.push_back(png.ChunkList.Item(i)->TypeCode());
    return types;
}

}  // namespace

TEST(PngChunkStream, AnyWrongSignatureByteIsRefusedBeforeAnyChunk) {
    EnsureRegistered();
    for (int i = 0; i < 8; ++i) {
        // The file is built anew in each round, so exactly one signature byte is wrong at a time.
        // Flipping bit 0x20 turns the 'P' (0x50) into 'p' (0x70), for example.
        Bytes file = OnePixelPng();
        file[std::size_t(i)] ^= 0x20;
        TPNGObject png;
        PieceStream s(file, 1 << 20);
        EXPECT_EQ(FailureOf<EPNGInvalidFileHeader>([&] { png.LoadFromStream(s); }),
                  "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
                  "invalid header. This file may be corruped, try obtaining it again.")
            << "byte " << i;
        // The refusal must come before a chunk object is made, so the picture stays empty.
        EXPECT_TRUE(png.GetEmpty());
    }
}

TEST(PngChunkStream, OrderRulesAndStructuralFailures) {
    const Bytes idat = Chunk("IDAT", kOnePixelData);
    // `failure` is a function because the expected exception class is a template argument of
    // FailureOf and differs from row to row. `chunksLeft` is what the list must hold after the
    // failed load.
    struct Case {
        const char* name;
        Bytes file;
        std::function<std::string(const Bytes&)> failure;
        std::vector<std::string> chunksLeft;
    } cases[] = {
        {"tEXt before IHDR", Png({Chunk("tEXt", {'a', 0, 'b'}), Ihdr(1, 1, 8, 0), idat, Chunk("IEND", {})}),
         [](const Bytes& f) { return FailureOf<EPNGIHDRNotFirst>([&] { Load(f); }); },
         {}},
        {"cHRM first", Png({Chunk("cHRM", Bytes(32)), Ihdr(1, 1, 8, 0), idat, Chunk("IEND", {})}),
         [](const Bytes& f) { return FailureOf<EPNGIHDRNotFirst>([&] { Load(f); }); },
         {}},
        {"unknown critical chunk", Png({Ihdr(1, 1, 8, 0), Chunk("AbCd", {1, 2}), idat, Chunk("IEND", {})}),
         [](const Bytes& f) { return FailureOf<EPNGUnknownCriticalChunk>([&] { Load(f); }); },
         {"IHDR", "AbCd"}},
        {"no IDAT", Png({Ihdr(1, 1, 8, 3), Chunk("PLTE", {1, 2, 3}), Chunk("IEND", {})}),
         [](const Bytes& f) { return FailureOf<EPNGNoImageData>([&] { Load(f); }); },
         {"IHDR", "PLTE", "IEND"}},
        {"ends after a whole chunk", Png({Ihdr(1, 1, 8, 0), idat}),
         [](const Bytes& f) { return FailureOf<EPngUnexpectedEnd>([&] { Load(f); }); },
         {"IHDR", "IDAT"}},
        {"ends inside a chunk length", Concat({Png({Ihdr(1, 1, 8, 0), idat}), {0, 0}}),
         [](const Bytes& f) { return FailureOf<EPngUnexpectedEnd>([&] { Load(f); }); },
         {"IHDR", "IDAT"}},
        {"ends inside tEXt data", Concat({Png({Ihdr(1, 1, 8, 0), idat}), Be32(100), {'t', 'E', 'X', 't', 'a', 0}}),
         [](const Bytes& f) { return FailureOf<EPngInvalidCRC>([&] { Load(f); }); },
         {"IHDR", "IDAT", "tEXt"}},
        {"length above 2^31 - 1", Concat({Png({Ihdr(1, 1, 8, 0), idat}), Be32(0x80000000u), {'t', 'E', 'X', 't'}}),
         [](const Bytes& f) { return FailureOf<EPngUnexpectedEnd>([&] { Load(f); }); },
         {"IHDR", "IDAT"}},
        // Must fail on the missing data, not try to allocate 2 GiB first.
        {"length far beyond the stream",
         Concat({Png({Ihdr(1, 1, 8, 0), idat}), Be32(0x7FFFFFF0u), {'a', 'b', 'C', 'd', 1, 2, 3}}),
         [](const Bytes& f) { return FailureOf<EPngInvalidCRC>([&] { Load(f); }); },
         {"IHDR", "IDAT", "abCd"}},
        {"bad CRC of an ancillary chunk", [] {
             Bytes text = Chunk("tEXt", {'k', 0, 'v'});
             // The last byte of a chunk belongs to its CRC. Changing one bit there leaves length,
             // type and data intact, so the checksum is the sole fault.
             text.back() ^= 1;
             return OnePixelPng({text});
         }(),
         [](const Bytes& f) { return FailureOf<EPngInvalidCRC>([&] { Load(f); }); },
         {"IHDR", "tEXt"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = c.failure(c.file);
        // An empty message would mean that the file loaded, and the prefix "other failure" at
        // position 0 that it failed with the wrong class. The two checks together prove the
        // expected class without spelling out each text.
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.rfind("other failure", 0), std::string::npos) << message;
        // The chunks read so far stay in the list.
        TPNGObject png;
        // Load gives back no object when it throws, so the file is read a second time into a local
        // object whose list can be inspected afterwards.
        EnsureRegistered();
        PieceStream s(c.file, 1 << 20);
        EXPECT_THROW(png.LoadFromStream(s), Exception);
        // A chunk joins the list before its data and CRC are checked: the cut tEXt and the abCd
        // with the huge length are both still there. A length of 0x80000000 is refused earlier, so
        // that file leaves just IHDR and IDAT.
        EXPECT_EQ(ChunkTypes(png), c.chunksLeft);
    }
    // The full texts are checked for two rows picked by index: 4 is "ends after a whole chunk" and
    // 0 is "tEXt before IHDR". Inserting or moving rows above them changes which file is tested
    // here.
    EXPECT_EQ(FailureOf<EPngUnexpectedEnd>([&] { Load(cases[4].file); }),
              "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of "
              "the file.");
    EXPECT_EQ(FailureOf<EPNGIHDRNotFirst>([&] { Load(cases[0].file); }),
              "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is "
              "not the first)");
}

TEST(PngChunkStream, SkipsAndKeepsChunksAsItShould) {
    // cHRM with a wrong CRC is skipped unchecked; an unknown ancillary chunk is kept with
    // its data; IDAT chunks after the image data are skipped unchecked.
    Bytes chrm = Chunk("cHRM", Bytes(32, 7));
    chrm.back() ^= 0xFF;
    Bytes lateIdat = Chunk("IDAT", {1, 2, 3});
    lateIdat.back() ^= 0xFF;
    const Bytes file = OnePixelPng({chrm, Chunk("abCd", {9, 8, 7})}, {Chunk("tEXt", {'a', 0, 'b'}), lateIdat});
    auto png = Load(file);
    // Seven chunks go in and five come out: the cHRM and the second IDAT are missing from the
    // list, and their broken CRCs raise no failure.
    EXPECT_EQ(ChunkTypes(*png), (std::vector<std::string>{"IHDR", "abCd", "IDAT", "tEXt", "IEND"}));
    const TChunk* unknown = png->ChunkList.Item(1);
    // An unregistered type is held by the base class itself, so the type code is what tells such
    // chunks apart.
    EXPECT_EQ(unknown->ChunkClass(), TChunk::ClassInfo());
    ASSERT_EQ(unknown->BodySize(), 3u);
    EXPECT_EQ(unknown->Body()[0], 9);
    EXPECT_EQ(png->ChunkList.Item(2)->BodySize(), 0u) << "IDAT data is never kept";
    // Chunks after IEND are not read at all.
    Bytes withTail = file;
    // Three bytes are too few even for a chunk's length field, so a reader that went on after IEND
    // would fail with an unexpected end.
    withTail.insert(withTail.end(), {1, 2, 3});
    EXPECT_NO_THROW(Load(withTail));
}

TEST(PngChunkStream, HeaderChecks) {
    // `expected` is a function pointer so that the table can name a different exception class per
    // row.
    struct Case {
        const char* name;
        Bytes ihdrData;
        bool (*expected)(const Exception&);  // null: accepted
    };
    // Builds the 13 data bytes of IHDR, two big-endian sizes and five single bytes, without
    // checking them, so that impossible values can be written. The 12-byte case takes a valid
    // header and drops its last byte.
    const auto header = [](std::uint32_t w, std::uint32_t h, int depth, int type, int compression, int filter,
                           int interlace) {
        Bytes d = Concat({Be32(w), Be32(h)});
        d.insert(d.end(), {std::uint8_t(depth), std::uint8_t(type), std::uint8_t(compression), std::uint8_t(filter),
                           std::uint8_t(interlace)});
        return d;
    };
    const Bytes whole = header(1, 1, 8, 0, 0, 0, 0);
    const Case cases[] = {
        {"width 65535", header(65535, 1, 1, 0, 0, 0, 0), nullptr},
        {"width 65536", header(65536, 1, 1, 0, 0, 0, 0), &Is<EPNGSizeExceeds>},
        {"height 65536", header(1, 65536, 1, 0, 0, 0, 0), &Is<EPNGSizeExceeds>},
        {"width with top bit", header(0x80000001u, 1, 1, 0, 0, 0, 0), &Is<EPNGSizeExceeds>},
        {"width 0", header(0, 1, 8, 0, 0, 0, 0), &Is<EPngInvalidIHDR>},
        {"height 0", header(1, 0, 8, 0, 0, 0, 0), &Is<EPngInvalidIHDR>},
        {"compression 1", header(1, 1, 8, 0, 1, 0, 0), &Is<EPNGUnknownCompression>},
        {"interlace 2", header(1, 1, 8, 0, 0, 0, 2), &Is<EPNGUnknownInterlace>},
        {"filter method 1", header(1, 1, 8, 0, 0, 1, 0), nullptr},
        {"12 bytes", Bytes(whole.begin(), whole.end() - 1), &Is<EPngInvalidIHDR>},
        {"RGB 4-bit", header(1, 1, 4, 2, 0, 0, 0), &Is<EPngInvalidIHDR>},
        {"grey 3-bit", header(1, 1, 3, 0, 0, 0, 0), &Is<EPngInvalidIHDR>},
        {"colour type 5", header(1, 1, 8, 5, 0, 0, 0), &Is<EPngInvalidIHDR>},
        {"grey+alpha 4-bit", header(1, 1, 4, 4, 0, 0, 0), &Is<EPngInvalidIHDR>},
        // Beyond what a picture may allocate: refused before any memory is taken.
        {"65535 x 65535", header(65535, 65535, 8, 6, 0, 0, 0), &Is<EPNGOutMemory>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data has to suffice for the largest accepted image. A row of 65535 one-bit pixels
        // takes 8192 bytes plus its filter byte, which is 65536 / 8 + 1 = 8193. Smaller images
        // leave the rest unused, and the zeros are valid filter bytes.
        const Bytes file = Png({Chunk("IHDR", c.ihdrData), Chunk("IDAT", Zlib(Bytes(65536 / 8 + 1, 0))),
                                Chunk("IEND", {})});
        if (!c.expected) {
            EXPECT_NO_THROW(Load(file));
            continue;
        }
        // EXPECT_THROW needs the class at compile time, but here it comes from the table, so the
        // exception is caught by its base and handed to the row's predicate.
        try {
            Load(file);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_TRUE(c.expected(e)) << e.Message();
        }
    }
}

TEST(PngChunkStream, PaletteAndTransparencyChunks) {
    // Takes a size in bytes, not in entries, so that lengths which are no multiple of three can be
    // made. The values count up and wrap to 0 after 255.
    const auto palette = [](std::size_t bytes) {
        Bytes p(bytes);
        for (std::size_t i = 0; i < bytes; ++i) p[i] = std::uint8_t(i);
        return Chunk("PLTE", p);
    };
    const auto paletteImage = [](const std::vector<Bytes>& extra) {
        return SimplePng(1, 1, 8, 3, {0, 0}, extra);
    };
    // A palette has at most 256 entries of three bytes, 768 in all. 769 and 770 are beyond that,
    // and 767 is within it but leaves two bytes over after 255 entries.
    for (std::size_t bytes : {769u, 770u, 767u})
        EXPECT_THROW(Load(paletteImage({palette(bytes)})), EPNGInvalidPalette) << bytes;
    {
        auto png = Load(paletteImage({palette(768)}));
        // 768 / 3 gives 256 entries. The count must also reach the bitmap header, which describes
        // the colour table to the drawing code.
        EXPECT_EQ(png->ChunkList.FirstOfClass<TChunkPLTE>()->EntryCount, 256u);
        EXPECT_EQ(png->HeaderChunk()->DibInfo.bmiHeader.biClrUsed, 256u);
    }
    // There are 256 alpha values at most, so 257 bytes are refused although the two-entry palette
    // itself is valid. The failure is the palette's own exception class.
    EXPECT_THROW(Load(paletteImage({palette(6), Chunk("tRNS", Bytes(257, 0))})), EPNGInvalidPalette);
    EXPECT_EQ(FailureOf<EPNGInvalidPalette>([&] { Load(paletteImage({palette(769)})); }),
              "The \"Portable Network Graphics\" image contains an invalid palette.");

    // In these rows the flag is set when exactly one value is below 255: {255, 255, 0, 255} and
    // {128} have one, {0, 0} has two, {255, 255} and the empty chunk have none.
    struct Case {
        Bytes alpha;
        bool isColorKey;
    } cases[] = {{{255, 255, 0, 255}, true}, {{0, 0}, false}, {{128}, true}, {{255, 255}, false}, {{}, false}};
    for (const auto& c : cases) {
        // The twelve bytes make four palette entries, as many as the longest alpha list here has
        // values.
        auto png = Load(paletteImage({palette(12), Chunk("tRNS", c.alpha)}));
        const auto* trns = png->ChunkList.FirstOfClass<TChunktRNS>();
        ASSERT_NE(trns, nullptr);
        EXPECT_EQ(trns->IsColorKey, c.isColorKey) << c.alpha.size();
        // A tRNS shorter than the palette leaves the later entries opaque.
        for (std::size_t i = c.alpha.size(); i < 256; ++i) ASSERT_EQ(trns->AlphaValues[i], 255);
    }
    // Grey and RGB images: tRNS is a colour key.
    auto grey = Load(SimplePng(1, 1, 8, 0, {0, 0}, {Chunk("tRNS", {0, 7})}));
    EXPECT_TRUE(grey->ChunkList.FirstOfClass<TChunktRNS>()->IsColorKey);
}

TEST(PngChunkStream, GammaMaps) {
    // For a gAMA value g the expected entries follow 255 * (i / 255) ^ (100000 / (g * 2.2)),
    // rounded. With 45455 the exponent is about 1 and the map is the identity; with 100000 it is
    // 0.4545, so 64 becomes 136. A value of 0 leaves the identity instead of dividing by zero.
    struct Case {
        Bytes data;
        std::vector<std::pair<int, int>> expected;  // index, GammaMap value
    } cases[] = {
        {Be32(45455), {{0, 0}, {1, 1}, {64, 64}, {128, 128}, {200, 200}, {255, 255}}},
        {Be32(100000), {{0, 0}, {1, 21}, {64, 136}, {128, 186}, {255, 255}}},
        {Be32(0), {{1, 1}, {128, 128}}},
        {{0, 1, 0}, {{1, 0}, {128, 0}, {254, 0}, {255, 255}}},  // 3 bytes: the value 1
    };
    for (const auto& c : cases) {
        auto png = Load(OnePixelPng({Chunk("gAMA", c.data)}));
        for (auto [i, v] : c.expected) EXPECT_EQ(png->GammaMap[std::size_t(i)], v) << "index " << i;
    }
    // A body of the wrong length is replaced, not padded: 0, 1, 0 read as a number would be 256,
    // yet the chunk reports 1 and a body of four bytes. The huge exponent that follows from 1
    // sends the entries below 255 to 0.
    auto png = Load(OnePixelPng({Chunk("gAMA", {0, 1, 0})}));
    EXPECT_EQ(png->ChunkList.FirstOfClass<TChunkgAMA>()->GammaValue(), 1u);
    EXPECT_EQ(png->ChunkList.FirstOfClass<TChunkgAMA>()->BodySize(), 4u);
}

TEST(PngChunkStream, InformationalChunks) {
    // The layout is the keyword, its zero terminator, a compression method byte of 0 and then a
    // zlib stream. The broken one below has a valid start, but 1, 2, 3 is no zlib stream.
    const Bytes ztxt = Concat({{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}, Zlib({'h', 'e', 'l', 'l', 'o'})});
    const Bytes badZtxt = {'K', 0, 0, 1, 2, 3};
    auto png = Load(OnePixelPng({Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a', 'b'}), Chunk("tEXt", {'N', 'o', 'Z'}),
                                 Chunk("zTXt", ztxt), Chunk("zTXt", badZtxt),
                                 Chunk("tIME", {0x07, 0xE8, 2, 29, 23, 59, 60}),
                                 Chunk("pHYs", Concat({Be32(2835), Be32(5670), {1}})), Chunk("tIME", {1, 2})}));
    std::vector<const TChunktEXt*> texts;
    // The cast also matches zTXt chunks, because their class derives from TChunktEXt. That is why
    // four texts are expected from two tEXt and two zTXt chunks, in file order.
    for (std::uint32_t i = 0; i < png->ChunkList.ItemCount(); ++i)
        if (auto* t = dynamic_cast<const TChunktEXt*>(png->ChunkList.Item(i))) texts.push_back(t);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0]->Keyword, "Title");
    EXPECT_EQ(texts[0]->Text(), "ab");
    // With no zero byte to separate them, the whole body is the keyword and the text is empty.
    EXPECT_EQ(texts[1]->Keyword, "NoZ");
    EXPECT_EQ(texts[1]->Text(), "");
    EXPECT_EQ(texts[2]->Keyword, "Comment");
    EXPECT_EQ(texts[2]->Text(), "hello");
    EXPECT_EQ(texts[3]->Text(), "") << "broken compressed text is dropped";
    const auto* time = png->ChunkList.FirstOfClass<TChunktIME>();
    // The year is stored big-endian: 0x07 * 256 + 0xE8 = 1792 + 232 = 2024. The second 60 is a
    // leap second and must be kept as it is.
    EXPECT_EQ(time->Year, 2024);
    EXPECT_EQ(time->Month, 2);
    EXPECT_EQ(time->Second, 60);
    const auto* phys = png->ChunkList.FirstOfClass<TChunkpHYs>();
    EXPECT_EQ(phys->PPUnitX, 2835u);
    EXPECT_EQ(phys->PPUnitY, 5670u);
    EXPECT_EQ(phys->UnitType, 1);
    // The second tIME has the wrong length and keeps zeros.
    const auto* secondTime = dynamic_cast<const TChunktIME*>(png->ChunkList.Item(png->ChunkList.ItemCount() - 3));
    ASSERT_NE(secondTime, nullptr);
    EXPECT_EQ(secondTime->Year, 0);
}

TEST(PngChunkStream, CopyIsDeepWithIdentityGamma) {
    // Two rows of one RGB pixel, each led by filter byte 0. The values differ, so swapped rows or
    // channels would show.
    const Bytes rows = {0, 10, 20, 30, 0, 40, 50, 60};
    auto source = Load(SimplePng(1, 2, 8, 2, rows,
                                 {Chunk("gAMA", Be32(100000)), Chunk("tRNS", Concat({Be16(1), Be16(2), Be16(3)})),
                                  Chunk("tEXt", {'a', 0, 'b'})}));
    TPNGObject copy;
    copy.Assign(source.get());
    ASSERT_EQ(copy.ChunkList.ItemCount(), source->ChunkList.ItemCount());
    for (std::uint32_t i = 0; i < copy.ChunkList.ItemCount(); ++i) {
        EXPECT_EQ(copy.ChunkList.Item(i)->ChunkClass(), source->ChunkList.Item(i)->ChunkClass());
        EXPECT_EQ(copy.ChunkList.Item(i)->TypeCode(), source->ChunkList.Item(i)->TypeCode());
        // The copied chunks must point to their new owner. A pointer left at the source would
        // dangle once the source is reset below.
        EXPECT_EQ(copy.ChunkList.Item(i)->OwnerImage(), &copy);
    }
    // The RGB pixels went through the gamma map when they were decoded, and the copy takes them in
    // that state. Its own map is therefore the identity even though it holds a gAMA chunk of
    // 100000.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(copy.GammaMap[std::size_t(i)], i);
    for (std::uint32_t y = 0; y < 2; ++y) EXPECT_EQ(DisplayedRgb(copy, 0, y), DisplayedRgb(*source, 0, y));
    EXPECT_EQ(copy.ChunkList.FirstOfClass<TChunkgAMA>()->GammaValue(), 100000u);
    EXPECT_EQ(copy.ChunkList.FirstOfClass<TChunktRNS>()->AlphaValues[1], 1);
    EXPECT_EQ(copy.ChunkList.FirstOfClass<TChunktEXt>()->Text(), "b");
    // The copy outlives its source.
    source.reset();
    // The lower row was stored as 40, 50, 60, so the copy must show the gamma values of these
    // numbers, corrected once and not twice.
    const auto g = GammaFormula(100000);
    EXPECT_EQ(DisplayedRgb(copy, 0, 1), std::uint32_t(g[40] << 16 | g[50] << 8 | g[60]));
    // Assigning nothing empties; a foreign class cannot be copied into a header.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.GetEmpty());
    TPNGObject other;
    // These two chunks are built directly and not appended to the list of `other`. The check runs
    // in both directions, since neither class may take the other's data.
    TChunkPLTE plte(&other);
    TChunkIHDR ihdr(&other);
    EXPECT_EQ(FailureOf<EPngError>([&] { ihdr.CopyFrom(plte); }), "The chunks must be compatible to be assigned.");
    EXPECT_THROW(plte.CopyFrom(ihdr), EPngError);
}

TEST(PngChunkStream, LoadingAgainReplacesEverything) {
    EnsureRegistered();
    TPNGObject png;
    // The missing IDAT is noticed at IEND, after the header and palette have been stored. The
    // failed load thus leaves chunks behind, and the next load has to clear them.
    const Bytes broken = Png({Ihdr(1, 1, 8, 0), Chunk("PLTE", {1, 2, 3}), Chunk("IEND", {})});
    PieceStream s1(broken, 1 << 20);
    EXPECT_THROW(png.LoadFromStream(s1), EPNGNoImageData);
    EXPECT_FALSE(png.GetEmpty());
    const Bytes good = OnePixelPng({Chunk("gAMA", Be32(100000))});
    PieceStream s2(good, 1 << 20);
    png.LoadFromStream(s2);
    // PLTE came from the failed file and must be gone from the list.
    EXPECT_EQ(ChunkTypes(png), (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
    const Bytes plain = OnePixelPng();
    PieceStream s3(plain, 1 << 20);
    png.LoadFromStream(s3);
    // The previous file's gamma of 100000 mapped 1 to 21. This file has no gAMA to overwrite the
    // map, so a 1 shows that loading itself resets it.
    EXPECT_EQ(png.GammaMap[1], 1) << "the gamma maps start over";
}

TEST(PngRegistry, ClassesListsAndPictureContainer) {
    EnsureRegistered();
    TPNGObject owner;
    // The last two rows have no class of their own and fall back to TChunk: iTXt is not
    // registered, and "ihdr" shows that the lookup respects case.
    const std::pair<const char*, TChunkClass> known[] = {
        {"IEND", TChunkIEND::ClassInfo()}, {"IHDR", TChunkIHDR::ClassInfo()}, {"IDAT", TChunkIDAT::ClassInfo()},
        {"PLTE", TChunkPLTE::ClassInfo()}, {"gAMA", TChunkgAMA::ClassInfo()}, {"tRNS", TChunktRNS::ClassInfo()},
        {"pHYs", TChunkpHYs::ClassInfo()}, {"tIME", TChunktIME::ClassInfo()}, {"tEXt", TChunktEXt::ClassInfo()},
        {"zTXt", TChunkzTXt::ClassInfo()}, {"iTXt", TChunk::ClassInfo()},     {"ihdr", TChunk::ClassInfo()}};
    for (auto [type, cls] : known) {
        auto chunk = CreateChunkFor(&owner, type);
        EXPECT_EQ(chunk->ChunkClass(), cls) << type;
        // The chunk keeps the code it was asked for even when the base class, whose own type is
        // empty, stands in.
        EXPECT_EQ(chunk->TypeCode(), type);
    }
    EXPECT_EQ(TChunk::ClassInfo()->ChunkType(), "");
    EXPECT_EQ(TChunkzTXt::ClassInfo()->ChunkType(), "zTXt");

    // FirstOfClass also finds derived classes; Extract removes the last occurrence.
    TPNGList list(&owner);
    TChunkzTXt z(&owner);
    TChunktEXt t(&owner);
    // The same chunk is appended twice on purpose. The list keeps both entries, which makes it
    // visible which of them Extract removes.
    list.Append(&z);
    list.Append(&t);
    list.Append(&z);
    EXPECT_EQ(list.FirstOfClass<TChunktEXt>(), &z);
    EXPECT_EQ(list.FirstOfClass<TChunkzTXt>(), &z);
    EXPECT_EQ(list.FirstOfClass<TChunkPLTE>(), nullptr);
    // From z, t, z the last z goes and z, t stays, so index 1 holds t. Had the first one been
    // removed, index 1 would hold z.
    EXPECT_EQ(list.Extract(&z), &z);
    EXPECT_EQ(list.ItemCount(), 2u);
    EXPECT_EQ(list.ItemAt(1), &t);
    // An item that is not in the list and an index past its end both give null and not a failure.
    EXPECT_EQ(list.Extract(&owner), nullptr);
    EXPECT_EQ(list.ItemAt(5), nullptr);

    const auto* format = TPicture::FindFormat("png");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->description, "Portable Network Graphics");
    // The factory's result is a temporary that lives until the end of this statement, so the
    // pointer must not be kept beyond it.
    EXPECT_NE(dynamic_cast<TPNGObject*>(format->factory().get()), nullptr);
    TPicture picture;
    picture.LoadFromFile(std::string(GW_TESTDATA) + "/pngsuite/png/basn2c08.png");
    EXPECT_NE(dynamic_cast<TPNGObject*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Width(), 32);
}

TEST(PngTexts, ZlibResultTexts) {
    // Results from -6 to 2 have a text, and the neighbours 3 and -7 give an empty one. Zero has no
    // description, so its number stands alone without a leading space.
    EXPECT_EQ(ZlibErrorTexts(-6), "incompatible version (-6)");
    EXPECT_EQ(ZlibErrorTexts(-3), "data error (-3)");
    EXPECT_EQ(ZlibErrorTexts(0), "(0)");
    EXPECT_EQ(ZlibErrorTexts(2), "need dictionary (2)");
    EXPECT_EQ(ZlibErrorTexts(3), "");
    EXPECT_EQ(ZlibErrorTexts(-7), "");
}

TEST(PngCrc, MatchesZlibForEveryLengthAndSplit) {
    // The folded path takes whole 16-byte blocks from 256 bytes on; the table the rest.
    std::vector<std::uint8_t> data(70000);
    std::uint32_t seed = 1;
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the shift takes higher bits because the low bits of such
    // a generator repeat quickly.
    for (auto& b : data) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    // Offsets 1 and 13 start the data off a 16-byte boundary relative to offset 0. The lengths
    // from 0 to 1099 cross the 256-byte threshold and leave every possible remainder: 273, for
    // instance, is 17 blocks and one byte.
    for (std::size_t offset : {0u, 1u, 13u}) {
        for (std::size_t length = 0; length < 1100; ++length) {
            const std::uint32_t want = std::uint32_t(crc32(0, data.data() + offset, uInt(length)));
            // UpdateCrc returns the running register without the final inversion, whereas crc32
            // includes it, hence the complement before comparing.
            ASSERT_EQ(~png_io::UpdateCrc(png_io::kCrcStart, data.data() + offset, length), want)
                << "length " << length << ", offset " << offset;
        }
    }
    std::uint32_t crc = png_io::kCrcStart;
    // The pieces are 1, 4, 13, 40, 121 bytes and so on. `at` advances by the old step before the
    // new one is computed, and the + 1 keeps the step from becoming 0, which would loop forever.
    // The inversion waits until the last piece, as the register is carried from call to call.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 9973 + 1)
        crc = png_io::UpdateCrc(crc, data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(~crc, std::uint32_t(crc32(0, data.data(), uInt(data.size()))));
}
