// How broken, cut or oddly split image data ends: the error text, or success, and the rows
// decoded. Two inflaters read the same data, and they differ in how far ahead they look,
// so each case sits at one of the places where that could change the outcome: the zlib
// header, the end of the image, the checksum after it, chunk and read boundaries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "png/unPngTexts.h"
#include "png_test_util.h"

using namespace pngtest;

namespace {

// Deflate data written bit by bit, for streams no encoder would write.
class BitWriter {
public:
    void Bits(unsigned value, int count) {
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << used_;
            if (++used_ == 8) Flush();
        }
    }
    // Huffman codes go most significant bit first.
    void Code(unsigned code, int length) {
        for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
    }
    // A symbol of the fixed literal/length code.
    void Fixed(unsigned symbol) {
        if (symbol < 144)
            Code(0x30 + symbol, 8);
        else if (symbol < 256)
            Code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            Code(symbol - 256, 7);
        else
            Code(0xC0 + symbol - 280, 8);
    }
    void FixedBlockHeader(bool last) {
        Bits(last ? 1 : 0, 1);
        Bits(1, 2);
    }
    // Length 3 at the distance of `code` plus `extra`, given in `extraBits` bits.
    void Match3(unsigned code, unsigned extra, int extraBits) {
        Fixed(257);
        Code(code, 5);
        Bits(extra, extraBits);
    }
    // A stored block without data: brings the stream to a byte boundary.
    void EmptyStoredBlock() {
        Bits(0, 3);
        if (used_) Flush();
        bytes_.insert(bytes_.end(), {0x00, 0x00, 0xFF, 0xFF});
    }
    Bytes Done() {
        if (used_) Flush();
        return bytes_;
    }

private:
    void Flush() {
        bytes_.push_back(std::uint8_t(acc_));
        acc_ = 0;
        used_ = 0;
    }
    Bytes bytes_;
    unsigned acc_ = 0;
    int used_ = 0;
};

// The 3 × 3 grey picture of every case: samples 1 to 9, row filter None.
const Bytes kRaw = {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9};

Bytes Adler(const Bytes& raw) { return Be32(std::uint32_t(adler32(1, raw.data(), uInt(raw.size())))); }

// Header, the given deflate data, the checksum of kRaw.
Bytes Wrapped(const Bytes& deflate, const Bytes& trailer = Adler(kRaw)) {
    return Concat({{0x78, 0x01}, deflate, trailer});
}

// kRaw as literals of one fixed block, then `after` writes on.
template <class After>
Bytes Literals(After after) {
    BitWriter w;
    w.FixedBlockHeader(false);
    for (std::uint8_t b : kRaw) w.Fixed(b);
    after(w);
    return w.Done();
}

Bytes Idats(const std::vector<Bytes>& pieces, std::uint32_t width = 3, std::uint32_t height = 3, int interlace = 0) {
    std::vector<Bytes> chunks = {Ihdr(width, height, 8, 0, interlace)};
    for (const Bytes& p : pieces) chunks.push_back(Chunk("IDAT", p));
    chunks.push_back(Chunk("IEND", {}));
    return Png(chunks);
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(std::min(to, b.size())));
}

std::vector<Bytes> BytePieces(const Bytes& b) {
    std::vector<Bytes> out;
    for (std::uint8_t v : b) out.push_back({v});
    return out;
}

// "ok" or the failure's text after the common part, then how many rows from the top hold
// their samples, with "+dirty" when a row below them is not all zero.
std::string Outcome(const Bytes& file, std::int64_t piece, std::uint8_t (*sample)(std::uint32_t, std::uint32_t)) {
    EnsureRegistered();
    TPNGObject png;
    PieceStream stream(file, piece);
    std::string what = "ok";
    try {
        png.LoadFromStream(stream);
    } catch (const EPNGZLIBError& e) {
        what = e.Message().substr(std::string(png_texts::EPNGZLIBErrorText).size());
    } catch (const EPngInvalidCRC&) {
        what = "crc";
    } catch (const EPNGMissingMultipleIDAT&) {
        what = "missing parts";
    } catch (const Exception& e) {
        what = e.Message();
    }
    if (!png.HasHeader() || !png.HeaderChunk()->PixelPlane) return what + " no image";
    const TChunkIHDR* h = png.HeaderChunk();
    std::uint32_t rows = 0;
    auto rowHolds = [&](std::uint32_t y, bool samples) {
        for (std::uint32_t x = 0; x < h->Width; ++x)
            if (png.RowPixels(y)[x] != (samples ? sample(x, y) : 0)) return false;
        return true;
    };
    while (rows < h->Height && rowHolds(rows, true)) ++rows;
    bool dirty = false;
    for (std::uint32_t y = rows; y < h->Height; ++y) dirty = dirty || !rowHolds(y, false);
    return what + " rows=" + std::to_string(rows) + (dirty ? "+dirty" : "");
}

std::uint8_t SmallSample(std::uint32_t x, std::uint32_t y) { return std::uint8_t(3 * y + x + 1); }
std::uint8_t LargeSample(std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 7 + y * 13) % 251); }
// Row 164 repeats row 163.
std::uint8_t RepeatedLastRow(std::uint32_t x, std::uint32_t y) { return LargeSample(x, std::min(y, 163u)); }

struct Case {
    const char* name;
    Bytes file;
    std::int64_t piece;  // bytes per read
    const char* outcome;
};

void Check(const std::vector<Case>& cases, std::uint8_t (*sample)(std::uint32_t, std::uint32_t)) {
    for (const Case& c : cases) EXPECT_EQ(Outcome(c.file, c.piece, sample), c.outcome) << c.name;
}

constexpr std::int64_t kWhole = 1 << 30;

}  // namespace

TEST(PngInflate, ZlibHeader) {
    const Bytes body = Slice(Zlib(kRaw), 2, 1000);  // deflate data and checksum
    auto withHeader = [&](std::uint8_t cmf, std::uint8_t flg) { return Concat({{cmf, flg}, body}); };
    // The check bits make CMF·256 + FLG a multiple of 31.
    auto checked = [](std::uint8_t cmf, std::uint8_t flags) {
        return std::uint8_t(flags + (31 - (cmf * 256 + flags) % 31) % 31);
    };
    const Bytes dictionary = Concat({{0x78, checked(0x78, 0x20)}, Be32(1), body});
    Check({
              {"check bits wrong", Idats({withHeader(0x78, 0x9D)}), kWhole, "data error (-3) rows=0"},
              {"method not deflate", Idats({withHeader(0x79, checked(0x79, 0))}), kWhole, "data error (-3) rows=0"},
              {"window above 32 KB", Idats({withHeader(0x88, checked(0x88, 0))}), kWhole, "data error (-3) rows=0"},
              {"smallest window", Idats({withHeader(0x08, checked(0x08, 0))}), kWhole, "ok rows=3"},
              {"header split over two chunks", Idats({{0x78}, Slice(Zlib(kRaw), 1, 1000)}), kWhole, "ok rows=3"},
              {"preset dictionary", Idats({dictionary}), kWhole, "need dictionary (2) rows=0"},
              {"preset dictionary, one byte per chunk", Idats(BytePieces(dictionary)), kWhole,
               "need dictionary (2) rows=0"},
              {"preset dictionary, its id cut short", Idats({Slice(dictionary, 0, 4)}), kWhole,
               "missing parts rows=0"},
          },
          SmallSample);
}

TEST(PngInflate, WhatFollowsTheLastRow) {
    // kRaw, then the end of the block and a final block of the invalid type 3.
    const Bytes badTypeNext = Literals([](BitWriter& w) {
        w.Fixed(256);
        w.Bits(1, 1);
        w.Bits(3, 2);
    });
    // The same with one byte more output first, which inflating the image never needs.
    const Bytes badTypeAfterMore = Literals([](BitWriter& w) {
        w.Fixed(42);
        w.Fixed(256);
        w.Bits(1, 1);
        w.Bits(3, 2);
    });
    // The end of the block and an empty stored block reach a byte boundary; the bad block
    // header is the next byte.
    const Bytes aligned = Literals([](BitWriter& w) {
        w.Fixed(256);
        w.EmptyStoredBlock();
    });
    const Bytes badType = {0x07};
    // A match 17 back, before the data's start, and one with distance code 30, which is none.
    const Bytes tooFarNext = Literals([](BitWriter& w) { w.Match3(8, 0, 3); });
    const Bytes badDistanceCodeNext = Literals([](BitWriter& w) { w.Match3(30, 0, 0); });
    const Bytes badLengthCodeNext = Literals([](BitWriter& w) { w.Fixed(286); });
    // Within the image: the third byte repeats from 5 bytes back, with 2 written.
    BitWriter inside;
    inside.FixedBlockHeader(true);
    inside.Fixed(0);
    inside.Fixed(1);
    inside.Match3(4, 0, 1);
    inside.Fixed(256);
    // Only the image's literals: no end of block, no checksum.
    const Bytes bare = Literals([](BitWriter&) {});

    Check({
              {"bad block type right after the image", Idats({Wrapped(badTypeNext)}), kWhole,
               "data error (-3) rows=0"},
              {"bad block type after more output", Idats({Wrapped(badTypeAfterMore)}), kWhole, "ok rows=3"},
              {"bad block type in the next chunk", Idats({Concat({{0x78, 0x01}, aligned}), badType}), kWhole,
               "ok rows=3"},
              {"bad block type in the same chunk", Idats({Concat({{0x78, 0x01}, aligned, badType})}), kWhole,
               "data error (-3) rows=0"},
              {"bad block type, read a byte at a time", Idats({Concat({{0x78, 0x01}, aligned, badType})}), 1,
               "ok rows=3"},
              {"distance too far back right after the image", Idats({Wrapped(tooFarNext)}), kWhole, "ok rows=3"},
              {"distance too far back inside the image", Idats({Wrapped(inside.Done())}), kWhole,
               "data error (-3) rows=0"},
              {"distance code 30 right after the image", Idats({Wrapped(badDistanceCodeNext)}), kWhole,
               "data error (-3) rows=0"},
              {"length code 286 right after the image", Idats({Wrapped(badLengthCodeNext)}), kWhole,
               "data error (-3) rows=0"},
              {"data stops after the last row", Idats({Concat({{0x78, 0x01}, bare})}), kWhole, "ok rows=3"},
              {"data stops after the last row, a byte per chunk", Idats(BytePieces(Concat({{0x78, 0x01}, bare}))),
               kWhole, "ok rows=3"},
              {"data stops inside the last row", Idats({Slice(Concat({{0x78, 0x01}, bare}), 0, 12)}), kWhole,
               "missing parts rows=0"},
          },
          SmallSample);
}

TEST(PngInflate, Adler32) {
    const Bytes good = Zlib(kRaw);
    Bytes bad = good;
    bad.back() ^= 1;
    const std::size_t n = bad.size();
    // More rows in the stream than the image has: the image never reaches the checksum.
    Bytes longer = kRaw;
    longer.insert(longer.end(), {0, 10, 11, 12});
    Bytes longerBad = Zlib(longer);
    longerBad.back() ^= 1;
    Check({
              {"right", Idats({good}), kWhole, "ok rows=3"},
              {"wrong", Idats({bad}), kWhole, "data error (-3) rows=0"},
              {"wrong, in a chunk of its own", Idats({Slice(bad, 0, n - 4), Slice(bad, n - 4, n)}), kWhole,
               "ok rows=3"},
              {"wrong, split over two chunks", Idats({Slice(bad, 0, n - 2), Slice(bad, n - 2, n)}), kWhole,
               "ok rows=3"},
              {"wrong, one byte per chunk", Idats(BytePieces(bad)), kWhole, "ok rows=3"},
              {"wrong, one byte per read", Idats({bad}), 1, "ok rows=3"},
              {"wrong, three bytes per read", Idats({bad}), 3, "ok rows=3"},
              {"wrong, after rows the image has no room for", Idats({longerBad}), kWhole, "ok rows=3"},
              {"cut inside the checksum", Idats({Slice(good, 0, n - 2)}), kWhole, "ok rows=3"},
          },
          SmallSample);
}

TEST(PngInflate, ChunkSplitsAndEarlyEnds) {
    const Bytes z = Zlib(kRaw);
    const Bytes twoRows = Zlib(Slice(kRaw, 0, 8));
    Check({
              {"empty chunks first and between", Idats({{}, {}, Slice(z, 0, 5), {}, Slice(z, 5, 1000)}), kWhole,
               "ok rows=3"},
              {"only empty chunks", Idats({{}, {}}), kWhole, "missing parts rows=0"},
              {"one byte per chunk", Idats(BytePieces(z)), kWhole, "ok rows=3"},
              {"one byte per chunk and per read", Idats(BytePieces(z)), 1, "ok rows=3"},
              {"stream ends after two rows", Idats({twoRows}), kWhole, "ok rows=2"},
              {"stream ends after two rows, then more data", Idats({Concat({twoRows, z})}), kWhole, "ok rows=2"},
              {"deflate data cut, IEND next", Idats({Slice(z, 0, 6)}), kWhole, "missing parts rows=0"},
              {"file ends inside the data", Slice(Idats({z}), 0, 8 + 25 + 8 + 6), kWhole, "crc rows=0"},
          },
          SmallSample);
}

// A larger picture whose data breaks far into it: the rows decoded before the break are
// those of whole row blocks, exactly as before.
TEST(PngInflate, RowsKeptWhenTheDataBreaks) {
    constexpr std::uint32_t kWidth = 200, kHeight = 600;
    Bytes raw;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < kWidth; ++x) raw.push_back(LargeSample(x, y));
    }
    // Stored blocks of 1000 bytes: the break's place in the output is known exactly.
    auto stored = [&](std::size_t brokenBlock) {
        Bytes z = {0x78, 0x01};
        for (std::size_t at = 0, block = 0; at < raw.size(); at += 1000, ++block) {
            const std::size_t n = std::min<std::size_t>(1000, raw.size() - at);
            const bool last = at + n == raw.size();
            const std::uint16_t nlen = std::uint16_t(~n ^ (block == brokenBlock ? 1 : 0));
            z.insert(z.end(), {std::uint8_t(last), std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(nlen),
                               std::uint8_t(nlen >> 8)});
            z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        }
        const Bytes a = Adler(raw);
        z.insert(z.end(), a.begin(), a.end());
        return Idats({z}, kWidth, kHeight);
    };
    Check({
              {"clean", stored(1000), kWhole, "ok rows=600"},
              {"break in the first row block", stored(5), kWhole, "data error (-3) rows=0"},
              {"break in the third row block", stored(85), kWhole, "data error (-3) rows=328"},
              {"break in the third row block, small reads", stored(85), 7, "data error (-3) rows=328"},
          },
          LargeSample);

    // 328 rows make two whole row blocks: the last block is large enough for the inflater
    // to write it directly, and the checksum after it is still zlib's to check.
    Bytes fullBlocks(raw.begin(), raw.begin() + 328 * (kWidth + 1));
    Bytes badAdler = Zlib(fullBlocks);
    badAdler.back() ^= 1;
    Check({
              {"whole row blocks, right checksum", Idats({Zlib(fullBlocks)}, kWidth, 328), kWhole, "ok rows=328"},
              {"whole row blocks, wrong checksum", Idats({badAdler}, kWidth, 328), kWhole, "data error (-3) rows=164"},
          },
          LargeSample);
}

// zlib, once a request for rows is filled, reads on through the next symbol; when that
// uses up the input at hand it reads the next chunk before giving any more rows, even if
// the rows could come from what it already holds.
TEST(PngInflate, InputUsedUpLookingPastARequest) {
    // 165 rows of 201 bytes: a first request of 164 rows, then one of a single row. The
    // first 164 rows are a stored block; the last is one match of 201 bytes 201 back.
    Bytes raw;
    for (std::uint32_t y = 0; y < 164; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < 200; ++x) raw.push_back(RepeatedLastRow(x, y));
    }
    const std::uint16_t n = std::uint16_t(raw.size());
    Bytes stored = {0x78, 0x01, 0x00, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)};
    stored.insert(stored.end(), raw.begin(), raw.end());
    BitWriter match;
    match.FixedBlockHeader(true);
    match.Fixed(283);  // lengths 195 to 226
    match.Bits(6, 5);
    match.Code(15, 5);  // distances 193 to 256
    match.Bits(8, 6);
    const Bytes cut = Concat({stored, match.Done()});
    match.Fixed(256);
    raw.insert(raw.end(), raw.end() - 201, raw.end());
    const Bytes whole = Concat({stored, match.Done(), Adler(raw)});

    // A 12 × 1 Adam7 picture whose data stops right after its last symbol.
    const Bytes adam7 = {0x78, 0x5E, 0x73, 0xF5, 0x98, 0xFE, 0xF9, 0x49, 0xB2, 0x8B, 0x2B, 0x12, 0x05};
    Check({
              {"whole stream", Idats({whole}, 200, 165), kWhole, "ok rows=165"},
              {"cut after the match", Idats({cut}, 200, 165), kWhole, "missing parts rows=164"},
              {"cut after the match, the match in a chunk of its own",
               Idats({Slice(cut, 0, stored.size()), Slice(cut, stored.size(), cut.size())}, 200, 165), kWhole,
               "ok rows=165"},
          },
          RepeatedLastRow);
    Check({{"Adam7, cut after the last symbol", Idats({adam7}, 12, 1, 1), kWhole, "missing parts rows=0+dirty"}},
          SmallSample);
}
