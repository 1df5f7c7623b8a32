// Stream structure: header, frames, extensions, registries, errors and warnings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <cstring>
#include <functional>

#include "gif_test_util.h"
#include "platform/graphics/PictureBudget.h"

using namespace giftest;

namespace {

// The indices stay at 0 and 1, so these pixels fit even a two-entry colour table, which several
// tests give the frame.
const Bytes Pixels4 = {0, 1, 1, 0};  // a 2 x 2 frame

// Gives the start of a file, a 2 x 2 screen and its global table, with no frame and no trailer.
// Callers add the rest themselves, so a missing trailer or a cut table is made by leaving
// something off.
GifBuilder Basic() {
    GifBuilder b;
    b.Header(2, 2);
    return b;
}

// Frames of photo-like noise over a 256-colour table: data that compresses hardly at all.
Bytes NoiseAnimation(int frames, int w, int h) {
    // The size value 7 stands for 2^(7+1) = 256 table entries, which the byte-wide noise values
    // below need.
    GifBuilder b;
    b.Header(w, h, 7).Loop(0);
    // The fixed seed makes the same bytes on each call, so an eager and a deferred load can be
    // compared. It runs on from frame to frame, so the frames differ.
    std::uint32_t seed = 12345;
    for (int f = 0; f < frames; ++f) {
        Bytes px(std::size_t(w) * h);
        for (std::uint8_t& p : px) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator that wraps at 2^32 repeat
            // after short periods, and such patterns would let the data compress.
            p = std::uint8_t(seed >> 24);
        }
        b.Gce(1, 4).Image(0, 0, w, h, px, 8);
    }
    return b.Trailer().bytes();
}

// One row of the table below. The file is a function, so its bytes are built when the test runs. A
// row with an error text is compared by that text alone: its frame count, warnings and check are
// not looked at.
struct StreamCase {
    const char* name;
    std::function<Bytes()> file;
    std::string error;                   // "" = loads
    int frames;                          // expected frame count (when it loads)
    std::vector<std::string> warnings;   // in order
    std::function<void(TGIFImage&)> check = nullptr;
};

// Puts one application extension before a 2 x 2 frame, so the extension ends up as entry 0 of
// frame 0. The data goes in raw: it must bring its own sub-block lengths and the closing zero, or
// the image that follows would be read as part of the extension.
Bytes WithAppBlock(int blockSize, const char* ident, Bytes data) {
    GifBuilder b = Basic();
    b.Raw({0x21, 0xFF, blockSize});
    // The block size is also the number of ident bytes copied, so the ident must have at least
    // that many characters. A negative size copies none.
    b.Append(Bytes(ident, ident + std::max(0, blockSize)));
    b.Append(data);
    b.Image(0, 0, 2, 2, Pixels4).Trailer();
    return b.bytes();
}

// Each name becomes part of a test name, so it must be unique and hold just letters, digits or
// underscores. The rows use Pixels4, which has to stay defined above them only in so far as it is
// named in their lambdas.
const StreamCase kCases[] = {
    {"PlainFile", [] { return Basic().Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); }, "", 1, {}},
    {"LowerCaseSignature",
     [] { return GifBuilder().Header(2, 2, 1, 0, "gif89a").Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); }, "", 1, {}},
    {"UnknownVersionCharacters",
     [] { return GifBuilder().Header(2, 2, 1, 0, "GIF12z").Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); }, "", 1,
     {}},
    {"SignatureFourBytesIn",
     [] { return GifBuilder().Raw({1, 2, 3, 4}).Header(2, 2).Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); }, "", 1,
     {}},
    {"BadSignature", [] { return Bytes{'P', 'N', 'G', '8', '9', 'a', 0, 0, 'J', 'P', 'G', 0, 0, 0, 0}; },
     "Invalid GIF signature", 0, {}},
    {"ShortFile", [] { return Bytes{'G', 'I', 'F'}; }, "Premature end of data", 0, {}},
    {"TruncatedScreenDescriptor", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2}; },
     "Premature end of data", 0, {}},
    {"TruncatedGlobalTable",
     [] {
         // The global table is the last thing in these bytes, so dropping two leaves its final
         // three-byte colour with one component.
         Bytes b = Basic().bytes();
         b.resize(b.size() - 2);
         return b;
     },
     "Premature end of data", 0, {}},
    {"ZeroBytesBetweenFramesAndBeforeTrailer",
     [] {
         // Stray zero bytes between whole blocks are passed over without a warning. The next case
         // shows that the same byte after an extension is not harmless.
         return Basic().Raw({0, 0}).Image(0, 0, 2, 2, Pixels4).Raw({0}).Image(0, 0, 2, 2, Pixels4).Raw({0, 0}).Trailer().bytes();
     },
     "", 2, {}},
    {"ZeroByteBetweenExtensionAndImageSplitsTheFrame",
     [] { return Basic().Gce(1, 10).Raw({0}).Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); }, "", 2,
     {"Invalid extension introducer"},
     [](TGIFImage& g) {
         // The zero ends the first frame while it holds just its extension. The pixels then open a
         // second frame, which has lost the graphic control meant for it, so its delay no longer
         // applies.
         EXPECT_TRUE(g.Images[0]->Empty());
         EXPECT_EQ(g.Images[0]->Extensions.Count(), 1);
         EXPECT_FALSE(g.Images[1]->Empty());
         EXPECT_EQ(g.Images[1]->Extensions.Count(), 0);
     }},
    {"TrailingExtensionMakesAFrameWithoutPixels",
     [] { return Basic().Gce(1, 10).Image(0, 0, 2, 2, Pixels4).Gce(1, 10).Trailer().bytes(); }, "", 2, {},
     [](TGIFImage& g) {
         // Here the trailer comes where an image could have followed. The extension is still kept
         // in a frame of its own, and unlike the stray zero this gives no warning.
         EXPECT_TRUE(g.Images[1]->Empty());
         EXPECT_NE(g.Images[1]->GraphicControlExtension(), nullptr);
     }},
    {"MissingTrailer", [] { return Basic().Image(0, 0, 2, 2, Pixels4).Image(0, 0, 2, 2, Pixels4).bytes(); }, "", 2,
     {}},
    {"UnknownBlockTypeEndsFrames",
     [] { return Basic().Image(0, 0, 2, 2, Pixels4).Raw({0x99}).Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); }, "",
     1, {"Unknown GIF block type", "Invalid Image trailer"}},
    {"WidthZeroTakesTheScreenSize",
     [] { return GifBuilder().Header(3, 2).Image(0, 0, 0, 5, Bytes(6, 1)).Trailer().bytes(); }, "", 1,
     {"Image exceeds Logical Screen size"},
     [](TGIFImage& g) {
         // The file says 0 x 5, but a zero width discards both values: the height becomes 2 as
         // well, not 5. That is why the case supplies 3 * 2 = 6 pixels.
         EXPECT_EQ(g.Images[0]->Width(), 3);
         EXPECT_EQ(g.Images[0]->Height(), 2);
     }},
    {"FrameBeyondTheScreenWidensIt",
     [] { return GifBuilder().Header(4, 4).Image(3, 2, 5, 6, Bytes(30, 1)).Trailer().bytes(); }, "", 1, {},
     [](TGIFImage& g) {
         // The right edge is 3 + 5 = 8 and the bottom edge 2 + 6 = 8, so the 4 x 4 screen grows in
         // both directions.
         EXPECT_EQ(g.GetWidth(), 8);
         EXPECT_EQ(g.GetHeight(), 8);
     }},
    {"FrameBeyondSixteenBitsIsClipped",
     [] { return GifBuilder().Header(4, 1).Image(65530, 0, 10, 1, Bytes(10, 1)).Trailer().bytes(); }, "", 1, {},
     [](TGIFImage& g) {
         // The frame would end at 65530 + 10 = 65540, past the largest 16-bit size, so the screen
         // stops at 65535. The load succeeds without a warning.
         EXPECT_EQ(g.GetWidth(), 65535);
         EXPECT_EQ(g.GetHeight(), 1);
     }},
    {"ScreenAboveThePixelLimit",
     [] { return GifBuilder().Header(60000, 60000).Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); },
     "Image is too large", 0, {}},
    {"Netscape", [] { return WithAppBlock(11, "NETSCAPE2.0", {3, 1, 7, 0, 0}); }, "", 1, {},
     [](TGIFImage& g) {
         // The data reads as a sub-block of 3 bytes, id 1, then the count 7, 0 with its low byte
         // first, then the closing zero.
         auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(g.Images[0]->Extensions[0]);
         ASSERT_NE(loop, nullptr);
         EXPECT_EQ(loop->LoopCount, 7);
     }},
    {"Animexts", [] { return WithAppBlock(11, "ANIMEXTS1.0", {3, 1, 2, 0, 5, 2, 0x10, 0x20, 0, 0, 0}); }, "", 1, {},
     [](TGIFImage& g) {
         // Two sub-blocks follow each other: id 1 with the count 2, 0, and id 2 with four bytes
         // 0x10, 0x20, 0, 0. Low byte first, those four make 0x2010. Both idents lead to the same
         // loop class.
         auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(g.Images[0]->Extensions[0]);
         ASSERT_NE(loop, nullptr);
         EXPECT_EQ(loop->LoopCount, 2);
         EXPECT_EQ(loop->BufferingSize, 0x2010u);
     }},
    {"LoopIdNineCountsAsOne", [] { return WithAppBlock(11, "NETSCAPE2.0", {3, 9, 4, 0, 0}); }, "", 1, {},
     [](TGIFImage& g) { EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop*>(g.Images[0]->Extensions[0])->LoopCount, 4); }},
    {"LoopSubBlockOtherIdSkipped", [] { return WithAppBlock(11, "NETSCAPE2.0", {4, 3, 9, 9, 9, 3, 1, 5, 0, 0}); },
     "", 1, {},
     [](TGIFImage& g) { EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop*>(g.Images[0]->Extensions[0])->LoopCount, 5); }},
    {"LoopSubBlockTooShort", [] { return WithAppBlock(11, "NETSCAPE2.0", {2, 1, 7, 0}); }, "Invalid GIF data", 0,
     {}},
    {"BufferingSubBlockTooShort", [] { return WithAppBlock(11, "NETSCAPE2.0", {4, 2, 7, 0, 0, 0}); },
     "Invalid GIF data", 0, {}},
    {"UnknownApplicationKeepsItsBlocks", [] { return WithAppBlock(11, "XMP DataXMP", {2, 'h', 'i', 1, '!', 0}); },
     "", 1, {},
     [](TGIFImage& g) {
         // An ident with no class of its own is kept rather than dropped, and the division into
         // sub-blocks survives: "hi" and "!" stay two blocks and are not joined.
         auto* app = dynamic_cast<TGIFUnknownAppExtension*>(g.Images[0]->Extensions[0]);
         ASSERT_NE(app, nullptr);
         ASSERT_EQ(app->Blocks.size(), 2u);
         EXPECT_EQ(app->Blocks[0].Data, (Bytes{'h', 'i'}));
         EXPECT_EQ(app->Blocks[1].Data, (Bytes{'!'}));
     }},
    {"ApplicationBlockSizeTen", [] { return WithAppBlock(10, "ABCDEFGHIJ", {1, 'x', 0}); }, "", 1, {},
     [](TGIFImage& g) {
         // Ten ident bytes are accepted besides the usual eleven. The two cases after this one fix
         // the limits: nine and twelve both fail the load.
         EXPECT_NE(dynamic_cast<TGIFUnknownAppExtension*>(g.Images[0]->Extensions[0]), nullptr);
     }},
    {"ApplicationBlockSizeNine", [] { return WithAppBlock(9, "ABCDEFGHI", {0}); },
     "Unsupported Application Extension block size", 0, {}},
    {"ApplicationBlockSizeTwelve", [] { return WithAppBlock(12, "NETSCAPE2.0x", {3, 1, 0, 0, 0}); },
     "Unsupported Application Extension block size", 0, {}},
    {"UnknownExtensionLabel", [] { return Basic().Raw({0x21, 0x77, 1, 0, 0}).Image(0, 0, 2, 2, Pixels4).bytes(); },
     "Unknown extension type", 0, {}},
    {"ApplicationLabelAtTheEnd", [] { return Basic().Raw({0x21, 0xFF}).bytes(); }, "Unknown extension type", 0, {}},
    {"GraphicControlCutShort", [] { return Basic().Raw({0x21, 0xF9, 4, 1, 5}).bytes(); }, "", 1,
     {"Premature end of data"},
     [](TGIFImage& g) {
         // The block announces four bytes but the file ends after two. Bit 0 of the packed byte,
         // the transparency flag, did arrive and is readable in the record, yet the frame is not
         // marked transparent. The load itself succeeds with a warning.
         auto* gce = g.Images[0]->GraphicControlExtension();
         ASSERT_NE(gce, nullptr);
         EXPECT_EQ(gce->Record.PackedFields, 1);
         EXPECT_FALSE(g.Images[0]->Transparent()) << "a partial record sets no transparency";
     }},
    {"GraphicControlWithBlockSizeFive",
     [] { return Basic().Raw({0x21, 0xF9, 5, 0, 10, 0, 0, 0, 0}).Image(0, 0, 2, 2, Pixels4).Trailer().bytes(); },
     "", 2, {"Invalid extension introducer"}},
    {"CommentAndPlainTextKeepTheirLines",
     [] {
         // The twelve bytes of the plain text block are left 0, top 0, width 8 and height 8 as
         // 16-bit values, then cell size 4 x 4 and the colours 1 and 0. The text "abc" follows as
         // a sub-block of 3.
         return Basic()
             .Comment("hello")
             .Raw({0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 4, 4, 1, 0, 3, 'a', 'b', 'c', 0})
             .Image(0, 0, 2, 2, Pixels4)
             .Trailer()
             .bytes();
     },
     "", 1, {},
     [](TGIFImage& g) {
         auto* c = dynamic_cast<TGIFCommentExtension*>(g.Images[0]->Extensions[0]);
         auto* t = dynamic_cast<TGIFTextExtension*>(g.Images[0]->Extensions[1]);
         // Both casts must hold before either pointer is used. The indices also check that
         // extensions keep their file order.
         ASSERT_TRUE(c && t);
         EXPECT_EQ(c->Text, std::vector<std::string>{"hello"});
         EXPECT_EQ(t->Text, std::vector<std::string>{"abc"});
         EXPECT_EQ(t->Record.Width, 8);
     }},
    {"TruncatedImageDescriptor", [] { return Basic().Raw({0x2C, 0, 0, 0, 0, 2}).bytes(); }, "Premature end of data",
     0, {}},
    {"TruncatedLocalTable", [] { return Basic().Raw({0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x81, 1, 2, 3}).bytes(); },
     "Premature end of data", 0, {}},
    {"FrameAboveThePixelLimit",
     [] { return GifBuilder().Header(2, 2).ImageRaw(0, 0, 40000, 40000, {2, 0}).Trailer().bytes(); },
     "Image is too large", 0, {}},
};

// Adds nothing to the gtest base. It exists so that the rows of kCases can be attached to the test
// by name.
class StreamCases : public ::testing::TestWithParam<StreamCase> {};

// Runs each row twice, from a stream with whole reads and from one that trickles, and expects the
// same result. A reader that takes a short read for the end of the data passes the first round and
// fails the second.
TEST_P(StreamCases, LoadsOrFailsAsTheReaderShould) {
    const StreamCase& c = GetParam();
    const Bytes file = c.file();
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "one byte per read" : "whole reads");
        TGIFImage image;
        std::vector<std::string> warnings;
        // Has to be set before the load, because the warnings come while the file is being read.
        image.OnWarningReport = [&](TPersistent*, int severity, const std::string& m) {
            EXPECT_EQ(severity, 1);
            warnings.push_back(m);
        };
        std::string error;
        std::unique_ptr<TStream> s;
        if (trickle)
            s = std::make_unique<TrickleStream>(file);
        else
            s = std::make_unique<TMemoryStream>(file);
        // The message stays empty when nothing is thrown, which matches the "" of rows that load.
        // An exception of another type is not caught here and fails the test.
        try {
            image.LoadFromStream(*s);
        } catch (const GIFException& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
        if (!c.error.empty()) {
            // The load began at position 0, so that is where the stream must stand again, however
            // far the reader had come.
            EXPECT_EQ(s->Position(), 0) << "a failed load puts the stream back";
            continue;
        }
        EXPECT_EQ(image.Images.Count(), c.frames);
        // Warnings may repeat for decoding detail; the structural ones come in this order.
        std::vector<std::string> structural;
        // The under-run warning depends on how the pixel data ends, not on the block structure, so
        // it is taken out before the exact comparison.
        for (auto& w : warnings)
            if (w != "Decoder bit buffer under-run") structural.push_back(w);
        EXPECT_EQ(structural, c.warnings);
        // Rows without a check leave this function empty, and calling an empty std::function would
        // throw.
        if (c.check) c.check(image);
    }
}

// Without this the parameterised test would have no cases. The name of the row is used in place of
// a running number, so a failure shows which file it concerns.
INSTANTIATE_TEST_SUITE_P(Gif, StreamCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifStream, SuccessfulLoadLeavesTheStreamAfterTheTrailer) {
    Bytes file = Basic().Image(0, 0, 2, 2, Pixels4).Trailer().bytes();
    // Taken before the two extra bytes are added, so it marks the position just after the trailer.
    // A reader that consumed "x" or "y" would stand past it.
    const std::size_t end = file.size();
    file.insert(file.end(), {'x', 'y'});
    TMemoryStream s(file);
    TGIFImage image;
    image.LoadFromStream(s);
    EXPECT_EQ(s.Position(), std::int64_t(end));
}

TEST(GifStream, HeaderAndTablesAreKept) {
    TGIFImage image;
    // A table size n means 2^(n+1) entries: 2 gives the 8 global colours checked below, and the
    // final 0 gives the frame a local table of 2.
    auto r = Load(image, GifBuilder().Header(7, 5, 2, 3).Image(1, 1, 2, 2, Pixels4, 2, false, 0).Trailer().bytes());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(image.GetWidth(), 7);
    EXPECT_EQ(image.GetHeight(), 5);
    EXPECT_EQ(image.Header.ColorMap.Count(), 8);
    EXPECT_EQ(image.Header.Descriptor.BackgroundColorIndex, 3);
    const TGIFColor c = TableColor(3);
    // TColor holds red in the low byte, then green, then blue, so the components are weighted with
    // 1, 256 and 65536.
    EXPECT_EQ(image.BackgroundColor(), TColor(c.Red + c.Green * 256 + c.Blue * 65536));
    EXPECT_EQ(image.Images[0]->ColorMap.Count(), 2);
    // The local table of 2 wins over the global one of 8 for a frame that has its own.
    EXPECT_EQ(image.Images[0]->EffectiveColorMap().Count(), 2);
    EXPECT_FALSE(image.GetEmpty());
}

TEST(GifStream, ColorAtOutsideTheTable) {
    TGIFImage image;
    // Background index 9 lies outside the table of 2^(1+1) = 4 colours. The load accepts it, and
    // the fault shows when the colour is asked for.
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 2, 1, 9).Image(0, 0, 2, 2, Pixels4).Trailer().bytes()).error, "");
    std::vector<std::string> warnings;
    image.OnWarningReport = [&](TPersistent* sender, int, const std::string& m) {
        EXPECT_EQ(sender, &image.Header.ColorMap);
        warnings.push_back(m);
    };
    const TGIFColor c0 = TableColor(0);
    // An index out of range gives entry 0 and one warning, sent in the name of the table and not
    // of the image.
    EXPECT_EQ(image.BackgroundColor(), TColor(c0.Red + c0.Green * 256 + c0.Blue * 65536));
    EXPECT_EQ(warnings, std::vector<std::string>{"Invalid color index"});
    // The hook insists on the header's table as the sender, so it is removed before another table
    // is used.
    image.OnWarningReport = nullptr;

    // With no entries there is no colour 0 to fall back on, so the same call has to throw instead
    // of warning.
    TGIFLocalColorMap empty(&image, image.Images[0]);
    EXPECT_THROW(
        {
            try {
                empty.ColorAt(0);
            } catch (const GIFException& e) {
                EXPECT_EQ(e.Message(), "Color table is empty");
                // Thrown on so that EXPECT_THROW outside still sees the exception. The inner catch
                // is there to compare the message, which the macro cannot do.
                throw;
            }
        },
        GIFException);
}

TEST(GifStream, ToPaletteKeepsTheEntriesWithNoCollapse) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 2, 2).Image(0, 0, 2, 2, Pixels4).Trailer().bytes()).error, "");
    // The handle belongs to the caller, and the wrapper releases it even when an assertion below
    // leaves the test early.
    gdi::UniquePalette pal(image.Header.ColorMap.ToPalette());
    ASSERT_TRUE(pal);
    gdi::PALETTEENTRY e[8];
    ASSERT_EQ(gdi::GetPaletteEntries(pal.get(), 0, 8, e), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(e[i].peRed, TableColor(i).Red);
        EXPECT_EQ(e[i].peBlue, TableColor(i).Blue);
        // 4 is PC_NOCOLLAPSE: the entry takes a palette slot of its own instead of being merged
        // with an equal system colour.
        EXPECT_EQ(e[i].peFlags, 4);
    }
    // A table without entries gives no palette at all, not a palette of size zero.
    TGIFLocalColorMap none(&image, nullptr);
    EXPECT_EQ(none.ToPalette(), nullptr);
}

TEST(GifStream, RegistriesFindTheClasses) {
    EXPECT_EQ(ExtensionList().Find(0xF9), &TGIFGraphicControlExtension::Class);
    EXPECT_EQ(ExtensionList().Find(0x01), &TGIFTextExtension::Class);
    EXPECT_EQ(ExtensionList().Find(0xFE), &TGIFCommentExtension::Class);
    // The label 0xFF leads to the general application class. The particular one is found in a
    // second registry, by the eleven ident characters.
    EXPECT_EQ(ExtensionList().Find(0xFF), &TGIFApplicationExtension::Class);
    EXPECT_EQ(ExtensionList().Find(0x02), nullptr);
    TGIFAppIdent id;
    std::memcpy(id.data(), "ANIMEXTS1.0", 11);
    EXPECT_EQ(AppExtensionList().Find(id), &TGIFAppExtNSLoop::Class);
    // Turns the ident into "ANIMEXTS1.1". One different character at the very end must be enough
    // for no match.
    id[10] = '1';
    EXPECT_EQ(AppExtensionList().Find(id), nullptr);
}

TEST(GifStream, ClassForExtensionRefinesAndLeavesTheStreamInPlace) {
    const char* ident = "NETSCAPE2.0";
    // The bytes start at the label, not at the introducer 0x21, because that is where the stream
    // stands when the class is looked up.
    Bytes b = {0xFF, 11};
    b.insert(b.end(), ident, ident + 11);
    b.insert(b.end(), {3, 1, 0, 0, 0});
    TMemoryStream s(b);
    EXPECT_EQ(TGIFExtension::ClassForExtension(s), &TGIFAppExtNSLoop::Class);
    // The lookup reads past the label and the ident to choose the class, then goes back, so the
    // extension can be read from its label afterwards.
    EXPECT_EQ(s.Position(), 0);
}

TEST(GifStream, GraphicControlGoverningAndTransparency) {
    TGIFImage image;
    // Two graphic controls stand before one image. The first has disposal 2, delay 30 and no
    // transparent index; the second has other values and the transparent index 3.
    ASSERT_EQ(Load(image, Basic().Gce(2, 30).Gce(1, 40, 3).Image(0, 0, 2, 2, Pixels4).Trailer().bytes()).error, "");
    TGIFSubImage* f = image.Images[0];
    auto* first = dynamic_cast<TGIFGraphicControlExtension*>(f->Extensions[0]);
    ASSERT_EQ(f->GraphicControlExtension(), first) << "the first one governs";
    EXPECT_EQ(first->Disposal(), 2);
    EXPECT_EQ(first->Delay(), 30);
    EXPECT_TRUE(f->Transparent()) << "any transparent one marks the frame";
    // The second one goes first, so that the governing one keeps index 0 and the change in
    // transparency can be put down to this deletion alone.
    f->Extensions.Delete(1);
    EXPECT_FALSE(f->Transparent()) << "destroying it clears the flag";
    f->Extensions.Delete(0);
    EXPECT_EQ(f->GraphicControlExtension(), nullptr);
}

// The version is worked out for each part by itself: the graphic control raises its own frame to
// 2, while the header stays at 1 until it holds an aspect ratio.
TEST(GifStream, RequiredVersions) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Basic().Image(0, 0, 2, 2, Pixels4).Gce(1, 1).Image(0, 0, 2, 2, Pixels4).Trailer().bytes()).error, "");
    EXPECT_EQ(image.Header.RequiredVersion(), 1);
    EXPECT_EQ(image.Images[0]->RequiredVersion(), 1);
    EXPECT_EQ(image.Images[1]->RequiredVersion(), 2);
    image.Header.Descriptor.AspectRatio = 49;
    EXPECT_EQ(image.Header.RequiredVersion(), 2);
}

TEST(GifStream, AssignCopiesFramesExtensionsAndSettings) {
    TGIFImage src;
    // The three frames cover different ground: one with its own table and three kinds of
    // extension, one that widens the 2 x 2 screen to 1 + 2 = 3, and one made by a trailing
    // extension, without pixels.
    Bytes file = Basic()
                     .Gce(2, 25, 1)
                     .Loop(3, "ANIMEXTS1.0")
                     .Comment("c")
                     .Image(0, 0, 2, 2, Pixels4, 2, false, 1)
                     .Gce(1, 10)
                     .Image(1, 1, 2, 2, {1, 1, 0, 0})
                     .Gce(1, 10)
                     .Trailer()
                     .bytes();
    ASSERT_EQ(Load(src, file).error, "");
    src.PaintOptions = 0x0123;
    src.BackdropColor = clBlack;
    src.PlaybackSpeed = 250;
    int hookCalls = 0;
    src.OnPaintEnd = [&](TGIFPainter*) { ++hookCalls; };
    src.OnWarningReport = [](TPersistent*, int, const std::string&) {};
    // Makes the source build its bitmap first, so the copy is taken from a frame that has already
    // been drawn.
    ASSERT_NE(src.Images[0]->FrameBitmap(), nullptr);

    TGIFImage copy;
    copy.Assign(&src);
    ASSERT_EQ(copy.Images.Count(), 3);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.GetHeight(), 3);
    EXPECT_EQ(copy.PaintOptions, 0x0123);
    EXPECT_EQ(copy.BackdropColor, clBlack);
    EXPECT_EQ(copy.PlaybackSpeed, 100) << "speed keeps the target's value";
    // The hooks are treated differently: the warning hook stays behind, while the paint hook comes
    // along and still reaches the counter of this test.
    EXPECT_FALSE(copy.OnWarningReport);
    ASSERT_TRUE(copy.OnPaintEnd);
    // Null is fine here, as the lambda set above does not look at its argument.
    copy.OnPaintEnd(nullptr);
    EXPECT_EQ(hookCalls, 1);

    TGIFSubImage* f = copy.Images[0];
    EXPECT_EQ(Bytes(f->Data(), f->Data() + f->DataSize()), Pixels4);
    EXPECT_EQ(f->ColorMap.Count(), 4);
    ASSERT_EQ(f->Extensions.Count(), 3);
    auto* gce = f->GraphicControlExtension();
    ASSERT_NE(gce, nullptr);
    EXPECT_EQ(gce->Disposal(), 2);
    EXPECT_EQ(gce->Delay(), 25);
    EXPECT_TRUE(f->Transparent());
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(f->Extensions[1]);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount, 3);
    // The ident must be copied with the count, since NETSCAPE2.0 and ANIMEXTS1.0 share one class
    // and the class alone does not tell them apart.
    EXPECT_EQ(std::string(loop->AppIdent.begin(), loop->AppIdent.end()), "ANIMEXTS1.0");
    EXPECT_EQ(dynamic_cast<TGIFCommentExtension*>(f->Extensions[2])->Text, std::vector<std::string>{"c"});
    EXPECT_NE(f->FrameBitmap(), nullptr);

    EXPECT_TRUE(copy.Images[2]->Empty());
    EXPECT_EQ(copy.Images[2]->Extensions.Count(), 0) << "a frame without pixels is copied bare";
}

// Frames of a copy share the source's pixel memory; it must stay valid and unchanged
// when the source is cleared or reads another file. Small pictures and long animations
// take their frame memory by different routes, so both are covered.
TEST(GifStream, CopiesShareFramePixelsAndKeepThemWhenTheSourceChanges) {
    struct Case {
        const char* name;
        int size, frames;
    };
    // The sizes are 9 pixels in all against 300 * 300 * 16 = 1,440,000.
    for (const Case& c : {Case{"one small frame", 3, 1}, Case{"long animation", 300, 16}}) {
        SCOPED_TRACE(c.name);
        GifBuilder b;
        b.Header(c.size, c.size, 3);
        std::vector<Bytes> pixels;
        for (int n = 0; n < c.frames; ++n) {
            Bytes px(std::size_t(c.size) * c.size);
            // Makes runs of seven equal pixels, shifted by one colour from frame to frame: pixel 7
            // is 1 in frame 0 and 2 in frame 1. A mix-up of neighbouring frames would therefore
            // show.
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i / 7 + std::size_t(n)) % 8);
            pixels.push_back(px);
            b.Gce(1, 10).Image(0, 0, c.size, c.size, px, 3);
        }
        TGIFImage src;
        ASSERT_EQ(Load(src, b.Trailer().bytes()).error, "");
        TGIFImage copy;
        copy.Assign(&src);
        ASSERT_EQ(copy.Images.Count(), c.frames);
        // Compares addresses, not contents: the copy must point at the very same memory.
        for (int n = 0; n < c.frames; ++n) EXPECT_EQ(copy.Images[n]->Data(), src.Images[n]->Data()) << n;

        // Loading again replaces the source's frames. The copy is compared with the pixels kept in
        // this test, because the source can no longer serve as the reference.
        ASSERT_EQ(Load(src, Basic().Image(0, 0, 2, 2, Pixels4).Trailer().bytes()).error, "");
        for (int n = 0; n < c.frames; ++n) {
            const TGIFSubImage* f = copy.Images[n];
            ASSERT_EQ(f->DataSize(), pixels[std::size_t(n)].size());
            EXPECT_EQ(Bytes(f->Data(), f->Data() + f->DataSize()), pixels[std::size_t(n)]) << n;
        }
        src.Clear();
        EXPECT_EQ(Bytes(copy.Images[0]->Data(), copy.Images[0]->Data() + copy.Images[0]->DataSize()), pixels[0]);
        // The bitmap is first asked for after the source was cleared, so it has to come from what
        // the copy itself holds.
        EXPECT_NE(copy.Images[c.frames - 1]->FrameBitmap(), nullptr);
    }
}

// Deferred decoding (the program's mode) must end with the very frames an eager load
// gives, for well-formed files, cut-off data and broken codes alike, in copies too.
TEST(GifStream, DeferredFramesDecodeToTheSameAsAnEagerLoad) {
    Bytes px(36);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i % 4);
    const Bytes animation = Basic()
                                .Gce(1, 10)
                                .Image(0, 0, 6, 6, px)
                                .Gce(1, 10)
                                .Image(0, 0, 6, 6, px, 2, true)
                                .Gce(2, 10, 3)
                                .Image(1, 1, 4, 4, Bytes(16, 1))
                                .Trailer()
                                .bytes();
    Bytes cut = Basic().Gce(1, 10).Image(0, 0, 6, 6, px).Gce(1, 10).Image(0, 0, 6, 6, px).bytes();
    // The last four bytes belong to the second frame, so its data stops early and the file has no
    // trailer either.
    cut.resize(cut.size() - 4);
    // Code size 2 makes the first codes three bits wide, with 4 to clear, 5 to end and 6 as the
    // first free entry. The 0xFF bytes give code 7, which nothing has defined yet. Sound frames
    // stand before and after it.
    const Bytes broken = Basic()
                             .Gce(1, 10)
                             .Image(0, 0, 2, 2, Pixels4)
                             .Gce(1, 10)
                             .ImageRaw(0, 0, 2, 2, {2, 3, 0xFF, 0xFF, 0xFF, 0})
                             .Gce(1, 10)
                             .Image(0, 0, 2, 2, Pixels4)
                             .Trailer()
                             .bytes();
    std::vector<std::pair<std::string, Bytes>> files = {{"animation", animation},
                                                        {"cut off", cut},
                                                        {"broken", broken},
                                                        {"50 noise frames", NoiseAnimation(50, 40, 30)}};
    const std::string suite = std::string(GW_TESTDATA) + "/gif-animation-suite/gifs/";
    if (DIR* dir = opendir(suite.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string n = e->d_name; n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0)
                files.emplace_back(n, ReadFile(suite + n));
        closedir(dir);
    }
    // Four files are built above, so more than ten means at least seven came from the folder.
    // Without this a missing folder would shrink the test unnoticed.
    EXPECT_GT(files.size(), 10u) << "the animation suite is missing";

    // Reads the pixels of all frames, which also makes deferred ones decode. A frame without
    // pixels gives an empty entry, so the positions still line up.
    const auto frames = [](const TGIFImage& g) {
        std::vector<Bytes> out;
        for (int i = 0; i < g.Images.Count(); ++i) {
            const TGIFSubImage* f = g.Images[i];
            out.push_back(f->Empty() ? Bytes{} : Bytes(f->Data(), f->Data() + f->DataSize()));
        }
        return out;
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        TGIFImage eager;
        const LoadResult e = Load(eager, file);
        TGIFImage deferred({.deferFrameDecoding = true});
        const LoadResult d = Load(deferred, file);
        EXPECT_EQ(d.error, e.error);
        ASSERT_EQ(deferred.Images.Count(), eager.Images.Count());
        EXPECT_EQ(deferred.GetWidth(), eager.GetWidth());
        TGIFImage copy;
        copy.Assign(&deferred);  // before anything decoded the later frames
        // The copy is read before its source, so the decoding is started through the copy. The
        // next line then checks that the source gives the same frames.
        EXPECT_EQ(frames(copy), frames(eager));
        EXPECT_EQ(frames(deferred), frames(eager));
        for (int i = 0; i < eager.Images.Count(); ++i)
            EXPECT_EQ(deferred.Images[i]->FrameBitmap() != nullptr, eager.Images[i]->FrameBitmap() != nullptr) << i;
    }

    // A later frame with a circular code table fails an eager load; deferred, the first
    // frame is shown by then, and the broken frame keeps what decoded before the fault.
    const Bytes circular = ReadFile(std::string(GW_FIXTURES) + "/gif/crashers/circular_table.gif");
    ASSERT_GT(circular.size(), 25u);
    // 6 bytes of signature, 7 of screen descriptor and 4 colours of 3 bytes make 25. The sound
    // frame goes in at this point, ahead of the broken one.
    Bytes twoFrames(circular.begin(), circular.begin() + 25);  // header and global table
    // Built without a header, so the bytes are a bare image block that can be set into another
    // file.
    const Bytes good = GifBuilder().Image(0, 0, 4, 1, {1, 2, 3, 0}).bytes();
    twoFrames.insert(twoFrames.end(), good.begin(), good.end());
    twoFrames.insert(twoFrames.end(), circular.begin() + 25, circular.end());
    TGIFImage eager;
    EXPECT_EQ(Load(eager, twoFrames).error, "Circular decoder table entry");
    TGIFImage deferred({.deferFrameDecoding = true});
    EXPECT_EQ(Load(deferred, twoFrames).error, "");
    ASSERT_EQ(deferred.Images.Count(), 2);
    EXPECT_EQ(Bytes(deferred.Images[0]->Data(), deferred.Images[0]->Data() + 4), (Bytes{1, 2, 3, 0}));
    EXPECT_NE(deferred.Images[1]->Data(), nullptr);
    EXPECT_NE(deferred.Images[1]->FrameBitmap(), nullptr);
}

// Deferred frames hold a view of the file's bytes, not a copy and not pixels: loading a
// long animation costs the memory of its first frame, each later frame takes its pixels
// on first use, and the budget still counts every frame up front.
TEST(GifStream, DeferredFramesTakeMemoryOnlyWhenUsed) {
    const int frames = 50, w = 200, h = 150;
    const Bytes file = NoiseAnimation(frames, w, h);
    TGIFImage eager;
    ASSERT_EQ(Load(eager, file).error, "");

    auto owned = std::make_shared<Bytes>(file);
    const std::uint64_t reservedBefore = PictureBytesReserved();
    // Taken after the eager image and the shared file bytes exist, so neither counts towards the
    // growth measured below.
    const std::size_t heapBefore = mallinfo2().uordblks;
    auto image = std::make_unique<TGIFImage>(TGifOptions{.deferFrameDecoding = true});
    {
        // The stream lives in this inner block and is gone before the measurement, so the frames
        // must hold their own share of the bytes.
        TSharedMemoryStream s(TSharedBytes{owned, owned->data(), std::int64_t(owned->size())});
        image->LoadFromStream(s);
    }
    const std::size_t heapGrowth = mallinfo2().uordblks - heapBefore;
    ASSERT_EQ(image->Images.Count(), frames);
    EXPECT_TRUE(image->Images[0]->Decoded());
    for (int i = 1; i < frames; ++i) EXPECT_FALSE(image->Images[i]->Decoded()) << i;
    // The first frame's pixels and the frames' objects, far less than the data of the rest.
    EXPECT_LT(heapGrowth, std::size_t(w * h) + file.size() / 4) << "of a file of " << file.size() << " bytes";
    // One byte per pixel: 50 * 200 * 150 = 1,500,000, although a single frame has been decoded so
    // far.
    EXPECT_GE(PictureBytesReserved() - reservedBefore, std::uint64_t(frames) * w * h);

    // The caller lets go of the file; the frames keep what they still need of it.
    owned.reset();
    TGIFImage copy;
    copy.Assign(image.get());
    // Goes from the last frame to the first, so each one has to decode without the help of an
    // earlier one.
    for (int i = frames - 1; i >= 0; --i) {
        const TGIFSubImage* f = image->Images[i];
        ASSERT_EQ(f->DataSize(), eager.Images[i]->DataSize());
        EXPECT_EQ(Bytes(f->Data(), f->Data() + f->DataSize()),
                  Bytes(eager.Images[i]->Data(), eager.Images[i]->Data() + f->DataSize()))
            << i;
        // The copy was made while this frame was still undecoded, so the state of decoding itself
        // is shared, not just the finished pixels.
        EXPECT_TRUE(copy.Images[i]->Decoded()) << "a copy shares the decoded pixels: " << i;
    }
    // From here on the copy is the sole holder of the pixels.
    image.reset();
    EXPECT_EQ(Bytes(copy.Images[7]->Data(), copy.Images[7]->Data() + w * h),
              Bytes(eager.Images[7]->Data(), eager.Images[7]->Data() + w * h));
}

TEST(GifStream, ProgressReportsLoadingAndItsOutcome) {
    std::vector<std::pair<TProgressStage, int>> seen;
    std::vector<std::string> texts;
    // The hook writes to the two lists of the test, so they are declared first and outlive both
    // images.
    auto listen = [&](TGIFImage& image) {
        image.OnProgress = [&](TGraphic*, TProgressStage st, int pct, bool, const TRect&, const std::string& m) {
            seen.push_back({st, pct});
            texts.push_back(m);
        };
    };
    {
        TGIFImage image;
        listen(image);
        ASSERT_EQ(Load(image, Basic().Image(0, 0, 2, 2, Pixels4).Trailer().bytes()).error, "");
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front().first, TProgressStage::psStarting);
        EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 100));
        EXPECT_EQ(texts.front(), "Loading...");
    }
    seen.clear();
    {
        TGIFImage image;
        listen(image);
        ASSERT_NE(Load(image, Bytes{'G', 'I', 'F'}).error, "");
        // A failed load also reports its end, but with 0 instead of 100, so a listener can close
        // its display and tell the outcome.
        EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 0));
    }
}

TEST(GifStream, ReloadingReplacesEverything) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(9, 9, 2).Image(0, 0, 2, 2, Pixels4).Image(0, 0, 2, 2, Pixels4).bytes()).error, "");
    // The size -1 leaves out the global table, so the count of 0 below shows that the 8 colours of
    // the first file are gone. The frame brings its own table instead.
    ASSERT_EQ(Load(image, GifBuilder().Header(3, 3, -1).Image(0, 0, 2, 2, Pixels4, 2, false, 0).Trailer().bytes()).error, "");
    EXPECT_EQ(image.Images.Count(), 1);
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.Header.ColorMap.Count(), 0);
}

TEST(GifStream, RegistrationMakesGifPicturesLoadable) {
    // A copy of the settings, not a reference. They are shared by the whole program and are put
    // back below, so that other tests see the real depth.
    const auto screen = gdi::Screen();
    // The options given reach every image the format makes, with the screen's depth.
    const auto registered = [] {
        auto graphic = TPicture::FindFormat("gif")->factory();
        // The options are returned by value, because the picture they come from is destroyed when
        // the lambda ends. A wrong type would make the reference cast throw.
        return dynamic_cast<TGIFImage&>(*graphic).Options;
    };
    gdi::Screen().bitsPerPixel = 8;
    RegisterGifFormat({.deferFrameDecoding = true, .imagePixelLimit = 1000});
    EXPECT_TRUE(registered().lowColorScreen);
    EXPECT_TRUE(registered().deferFrameDecoding);
    EXPECT_EQ(registered().imagePixelLimit, 1000);
    gdi::Screen().bitsPerPixel = 32;
    // Registering again replaces the earlier options, so deferral is off once more. The new depth
    // of 32 bits also clears the low-colour setting.
    RegisterGifFormat();
    EXPECT_FALSE(registered().lowColorScreen);
    EXPECT_FALSE(registered().deferFrameDecoding);
    gdi::Screen() = screen;

    // Asked for in capitals here and in small letters above: the lookup ignores case.
    const auto* entry = TPicture::FindFormat("GIF");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->description, "GIF Image");
    TPicture picture;
    picture.LoadFromFile(std::string(GW_TESTDATA) + "/gif-animation-suite/gifs/animated_loop.gif");
    auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->Images.Count(), 4);
    EXPECT_EQ(picture.Width(), 100);

    TPicture copy;
    copy.Assign(&picture);
    auto* gif2 = dynamic_cast<TGIFImage*>(copy.Graphic());
    ASSERT_NE(gif2, nullptr);
    EXPECT_EQ(gif2->Images.Count(), 4);
    // The list of formats is shared too, so it is left without GIF. One call is enough, even
    // though the format was registered twice.
    UnregisterGifFormat();
    EXPECT_EQ(TPicture::FindFormat("gif"), nullptr);
}

}  // namespace
