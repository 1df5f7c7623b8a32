// LZW decoding: a literal reference decoder and giflib as oracles, and the edge cases.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>
#include <random>

#include "gif_test_util.h"

using namespace giftest;

namespace {

// ---- the reference: the decoding rules written out one value at a time ----

struct Reference {
    Bytes pixels;
    std::vector<std::string> warnings;
    std::string error;
    // Bytes taken from the data, including the code size byte and the sub-block sizes; it shows
    // where the next block of a file would be looked for.
    std::size_t consumed = 0;
};

// Decodes one frame by pulling values through layers: Produce places pixels, FetchValue hands out
// the pending string, DecodeNext expands the next code, FetchCode cuts it from the bit buffer and
// Refill loads one sub-block at a time. Decode does not reset the read position or the bit state,
// so an object serves for a single call. It keeps references to the data and the result, which
// must outlive it.
class ReferenceDecoder {
public:
    ReferenceDecoder(const Bytes& data, Reference& r) : data_(data), r_(r) {}

    void Decode(int width, int height, bool interlaced, std::uint8_t fill) {
        // Filled before anything is read, so that a missing code size or a stream that ends early
        // leaves the fill in the pixels not reached.
        r_.pixels.assign(std::size_t(width) * height, fill);
        std::uint8_t m;
        if (!ReadByte(m)) return Done();
        // Larger code sizes are read as 8, because values must fit a byte. Size 8 gives clear code
        // 256, end code 257, first free entry 258 and nine-bit codes.
        minimum_ = m > 8 ? 8 : m;
        clear_ = 1 << minimum_;
        end_ = clear_ + 1;
        width_ = minimum_ + 1;
        limit_ = 2 * clear_;
        next_ = clear_ + 2;
        try {
            Produce(width, height, interlaced);
            // One more request after the last pixel lets an end code that follows it be read, and
            // may also report an under-run. If the data still has not ended, the remaining
            // sub-blocks are skipped, so that consumed points behind the terminator.
            FetchValue();
            if (!ended_) Skip();
        } catch (const GIFException& e) {
            r_.error = e.Message();
        }
        Done();
    }

private:
    void Done() { r_.consumed = at_; }
    bool ReadByte(std::uint8_t& b) {
        if (at_ >= data_.size()) return false;
        b = data_[at_++];
        return true;
    }
    void Produce(int width, int height, bool interlaced) {
        if (!interlaced) {
            for (std::size_t i = 0; i < r_.pixels.size(); ++i) {
                const int v = FetchValue();
                // A negative value means that no more data comes; the rest of the frame keeps its
                // fill.
                if (v < 0) return;
                r_.pixels[i] = std::uint8_t(v);
            }
            return;
        }
        static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        int pass = 0, row = 0;
        for (int n = 0; n < height; ++n) {
            for (int x = 0; x < width; ++x) {
                const int v = FetchValue();
                if (v < 0) return;
                r_.pixels[std::size_t(row) * width + x] = std::uint8_t(v);
            }
            // Steps to the next row of the pass and moves on when the frame is left. It takes a
            // loop because low frames have empty passes: with height 2, row 0 is followed by 8, 4
            // and 2, all outside, and then by row 1.
            row += steps[pass];
            while (row >= height && pass < 3) row = starts[++pass];
        }
    }
    // Returns one pixel value, or a negative number at the end. Strings are pushed last value
    // first, so popping from the back gives them in reading order.
    int FetchValue() {
        if (!stack_.empty()) {
            const int v = stack_.back();
            stack_.pop_back();
            return v;
        }
        return DecodeNext();
    }
    void Push(int v) {
        // No valid string is longer than the 4096-entry table, so reaching 8192 means that the
        // prefix chain loops. This catches loops through several entries, which the self-reference
        // test in DecodeNext does not see.
        if (stack_.size() >= 8192) throw GIFException("Circular decoder table entry");
        stack_.push_back(v);
    }
    int DecodeNext() {
        int code = FetchCode();
        if (code < 0) return code;
        // A clear code empties the table down to its single-value roots and returns to the
        // starting code width. Values of the string in progress are dropped with the stack.
        if (code == clear_) {
            for (int k = 0; k < 4096; ++k) prefix_[k] = 0, suffix_[k] = k < clear_ ? k : 0;
            width_ = minimum_ + 1;
            limit_ = 2 * clear_;
            next_ = clear_ + 2;
            stack_.clear();
            // Repeated clear codes count as one. The code after them is returned as it is, without
            // being looked up, so even the end code 257 becomes a pixel there, stored as 257 &
            // 0xFF = 1. A negative result passes through as the end of the data.
            do code = FetchCode();
            while (code == clear_);
            first_ = previous_ = code;
            return code;
        }
        if (code == end_) {
            // Skips to the terminator only if Refill has not read it yet; a second skip would run
            // into the block after the frame.
            if (!ended_) Skip();
            return -2;
        }
        const int incoming = code;
        // A code that is not in the table yet stands for the previous string followed by that
        // string's first value. That last value is pushed first, then the previous string is
        // expanded. Codes beyond the next free one are treated the same way.
        if (code >= next_) {
            Push(first_);
            code = previous_;
        }
        // Walks from the end of the string to its root, pushing each entry's value. An entry can
        // be its own prefix when its code came straight after a clear and so became previous_
        // before it was defined.
        while (code >= clear_) {
            Push(suffix_[code]);
            if (prefix_[code] == code) throw GIFException("Circular decoder table entry");
            code = prefix_[code];
        }
        first_ = suffix_[code];
        Push(first_);
        // The new entry is the previous string plus this string's first value. Once 4096 entries
        // exist nothing is added and codes stay at twelve bits. Before that, reaching the limit
        // widens them: with roots of 8 bits, filling entry 511 brings next_ to 512 and the width
        // to ten.
        if (next_ <= 4095) {
            prefix_[next_] = previous_;
            suffix_[next_] = first_;
            ++next_;
            if (next_ >= limit_ && limit_ <= 4095) limit_ *= 2, ++width_;
        }
        // Keeps the code as it was read, since code itself has been reduced to a root by now.
        previous_ = incoming;
        return FetchValue();
    }
    // Jumps from size byte to size byte up to the zero terminator. A size that points past the end
    // of the data stops the loop too, because ReadByte then fails.
    void Skip() {
        std::uint8_t s;
        while (ReadByte(s) && s != 0) at_ += s;
        ended_ = true;
    }
    // Loads the next sub-block behind the last two bytes of the old one. Returns false when the
    // data is finished or no size byte is left; the zero terminator itself still returns true and
    // sets ended_.
    bool Refill() {
        if (ended_) {
            // Warns only when all bits are used up. Leftover bits are first dropped by FetchCode,
            // so the warning comes with the request after that.
            if (bitPos_ >= bitLimit_) r_.warnings.push_back("Decoder bit buffer under-run");
            return false;
        }
        // A code can begin in one sub-block and finish in the next. At most twelve bits wide, its
        // unread part fits in these two bytes.
        buf_[0] = buf_[len_ - 2];
        buf_[1] = buf_[len_ - 1];
        std::uint8_t size;
        if (!ReadByte(size)) return false;
        if (size == 0) {
            ended_ = true;
        } else if (size > data_.size() - std::min(at_, data_.size())) {
            // The size byte claims more than is there. The bytes that exist are still decoded, so
            // this is a warning and not an error.
            r_.warnings.push_back("Premature end of data");
            size = std::uint8_t(data_.size() - at_);
        }
        for (int i = 0; i < size; ++i) buf_[2 + i] = data_[at_++];
        len_ = size + 2;
        // Places the position so that the unread bits end where the new bytes begin: with 5 bits
        // left it becomes 16 - 5 = 11. At the start nothing is left, so it is 16, the first byte
        // of the new data.
        bitPos_ = bitPos_ - bitLimit_ + 16;
        bitLimit_ = len_ * 8;
        return true;
    }
    int FetchCode() {
        // The first code is a clear that is not in the data, so the table is set up even when the
        // stream has none. A real one that follows is swallowed by the loop in DecodeNext.
        if (fresh_) {
            fresh_ = false;
            return clear_;
        }
        // The next sub-block is fetched even if the remaining bits are exactly enough, which can
        // read the terminator together with the last code. The loop below then asks for more only
        // if bits are really missing, and so copes with one-byte sub-blocks.
        if (bitPos_ + width_ >= bitLimit_) {
            if (!Refill()) return -1;
            while (bitPos_ + width_ > bitLimit_) {
                if (ended_) {
                    // Too few bits for a whole code: they are dropped, so that the next request
                    // finds the buffer empty and gives the under-run warning.
                    bitPos_ = bitLimit_;
                    return -1;
                }
                if (!Refill()) return -1;
            }
        }
        int code = 0;
        // Bits are packed from the lowest bit of each byte upwards, and the first bit read is the
        // lowest of the code.
        for (int i = 0; i < width_; ++i, ++bitPos_) code |= ((buf_[bitPos_ >> 3] >> (bitPos_ & 7)) & 1) << i;
        return code;
    }

    const Bytes& data_;
    Reference& r_;
    std::size_t at_ = 0;
    // next_ is the entry to be defined next and limit_ the value of next_ at which codes grow by a
    // bit. first_ is the first value of the last string and previous_ its code; together they make
    // the next entry.
    int minimum_ = 0, clear_ = 0, end_ = 0, width_ = 0, limit_ = 0, next_ = 0, first_ = 0, previous_ = 0;
    // Each entry is a string written as another entry plus one value. Entries below clear_ are the
    // values themselves and end the chain.
    int prefix_[4096] = {}, suffix_[4096] = {};
    std::vector<int> stack_;
    // Two carried bytes and a sub-block of up to 255 need 257.
    std::uint8_t buf_[260] = {};
    int bitPos_ = 0, bitLimit_ = 0, len_ = 2;
    bool fresh_ = true, ended_ = false;
};

// The reader's result in the same shape as Reference, so that the two can be compared field by
// field.
struct Decoded {
    Bytes pixels;
    std::vector<std::string> warnings;
    std::string error;
    std::int64_t consumed = 0;
};

// Decodes image data (minimum code size byte first) into a frame of the given shape.
Decoded DecodeFrame(const Bytes& data, int width, int height, bool interlaced, int transparentIndex = -1) {
    TGIFImage image;
    TGIFSubImage frame(&image);
    Decoded d;
    image.OnWarningReport = [&d](TPersistent*, int, const std::string& m) { d.warnings.push_back(m); };
    if (transparentIndex >= 0) {
        // A graphic control extension with only the transparency flag set, followed by 0x2C, the
        // image separator that comes after the extensions in a file. The index given here is the
        // one that unreached pixels are expected to hold.
        TMemoryStream gce(Bytes{0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(transparentIndex), 0, 0x2C});
        frame.Extensions.LoadFromStream(gce, &frame);
    }
    frame.Descriptor.Width = std::uint16_t(width);
    frame.Descriptor.Height = std::uint16_t(height);
    frame.Descriptor.PackedFields = interlaced ? 0x40 : 0;
    TMemoryStream s(data);
    try {
        frame.DecodeImageData(s);
    } catch (const GIFException& e) {
        d.error = e.Message();
    }
    // Taken after the catch, so the position is known for failed decodes too.
    d.consumed = s.Position();
    if (frame.Data()) d.pixels.assign(frame.Data(), frame.Data() + frame.DataSize());
    return d;
}

Bytes WithCodeSize(int minimum, const Bytes& subBlocks) {
    Bytes b(subBlocks.size() + 1);
    b[0] = std::uint8_t(minimum);
    std::copy(subBlocks.begin(), subBlocks.end(), b.begin() + 1);
    return b;
}

// Packs the listed codes at the widths the writer is using at that point. Without the leading
// clear a stream tests that the decoder starts with a table already set up.
Bytes Codes(int minimum, std::initializer_list<int> codes, bool leadingClear = true) {
    CodeWriter w(minimum);
    if (leadingClear) w.Clear();
    for (int c : codes) w.Code(c);
    return w.Finish();
}

// ---- differential: random streams, reference against the reader ----

TEST(GifLzw, MatchesTheReferenceOnRandomStreams) {
    // The fixed seed repeats the same rounds, so a reported round can be run again. The
    // distribution is left to the standard library, so another library may give other streams.
    std::mt19937 rng(1234);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int failures = 0, withErrors = 0;
    for (int round = 0; round < 3000 && failures < 5; ++round) {
        // One round in thirteen writes code size 11, which is read as 8; the codes are therefore
        // written for the effective size.
        const int minimum = pick(0, 12) == 12 ? 11 : pick(0, 8);
        const int effective = std::min(minimum, 8);
        CodeWriter w(effective);
        if (pick(0, 3)) w.Clear();
        const int codes = pick(0, 900);
        // A third of the rounds use only codes that a valid stream could hold. The others may pick
        // end codes in mid-stream and codes up to three past the next free one.
        const bool wellFormed = pick(0, 2) == 0;
        for (int i = 0; i < codes; ++i) {
            const int roll = pick(0, 99);
            int code;
            if (roll < 2)
                code = w.clearCode();
            else if (roll < 3 && !wellFormed)
                code = w.endCode();
            else if (wellFormed)
                code = pick(0, 4) ? pick(0, w.clearCode() - 1) : pick(w.clearCode() + 2, std::max(w.clearCode() + 2, std::min(w.nextFree(), 4095)));
            else
                code = pick(0, std::min(w.nextFree() + 3, 4095));
            // Straight after the start the next free code has no previous string to build on, so a
            // well-formed stream cannot begin with it.
            if (wellFormed && code == w.nextFree() && i == 0) code = 0;
            // Cuts the code to the current width: at nine bits, 514 is written as 2.
            w.Code(code & ((1 << w.width()) - 1));
        }
        if (pick(0, 1)) w.End();
        Bytes packed = w.Finish();
        for (int i = pick(0, 3); i > 0; --i) packed.push_back(std::uint8_t(pick(0, 255)));
        // One round in four uses sub-blocks of 1 to 9 bytes, so that codes often run across a
        // boundary.
        const std::size_t blockSize = pick(0, 3) ? 255 : std::size_t(pick(1, 9));
        Bytes data = WithCodeSize(minimum, SubBlocks(packed, blockSize, pick(0, 5) != 0));
        // One round in seven is cut at a random place, possibly down to the code size byte alone.
        if (pick(0, 6) == 0 && data.size() > 2) data.resize(std::size_t(pick(1, int(data.size()) - 1)));
        if (pick(0, 3) == 0) data.insert(data.end(), {2, 7, 7, 0});  // more sub-blocks after the frame's end
        data.push_back(0x3B);

        const int width = pick(0, 5) ? pick(1, 40) : 0, height = pick(1, 30);
        const bool interlaced = pick(0, 1);
        const int transparent = pick(0, 2) ? -1 : pick(0, 255);

        Reference ref;
        ReferenceDecoder(data, ref).Decode(width, height, interlaced, transparent >= 0 ? std::uint8_t(transparent) : 0);
        const Decoded got = DecodeFrame(data, width, height, interlaced, transparent);
        if (!ref.error.empty()) ++withErrors;
        // Errors and warnings must agree in every round. Pixels and the end position count only
        // when no error is expected, because a failed decode makes no promise about them.
        const bool same = got.error == ref.error && (!ref.error.empty() || (got.pixels == ref.pixels || (width == 0 && got.pixels.empty()))) &&
                          got.warnings == ref.warnings && (!ref.error.empty() || std::size_t(got.consumed) == ref.consumed);
        if (!same) {
            ++failures;
            ADD_FAILURE() << "round " << round << " min " << minimum << " " << width << "x" << height
                          << (interlaced ? " interlaced" : "") << " error '" << got.error << "' vs '" << ref.error
                          << "' consumed " << got.consumed << " vs " << ref.consumed << " warnings " << got.warnings.size()
                          << " vs " << ref.warnings.size();
        }
    }
    EXPECT_GT(withErrors, 0) << "the random streams should also reach the circular-entry failure";
}

// ---- giflib as the oracle ----

struct MemoryGif {
    Bytes bytes;
    static int Write(GifFileType* f, const GifByteType* data, int n) {
        // giflib passes back the pointer given to EGifOpen. Returning the full count tells it that
        // everything was written.
        auto* self = static_cast<MemoryGif*>(f->UserData);
        self->bytes.insert(self->bytes.end(), data, data + n);
        return n;
    }
};

Bytes EncodeWithGiflib(int width, int height, int bits, const Bytes& pixels, bool interlaced) {
    MemoryGif out;
    int err = 0;
    // The output object must stay alive until EGifCloseFile, which writes the trailer through the
    // same callback.
    GifFileType* f = EGifOpen(&out, &MemoryGif::Write, &err);
    std::vector<GifColorType> colors(std::size_t(1) << bits);
    for (std::size_t i = 0; i < colors.size(); ++i) colors[i] = {GifByteType(i), GifByteType(i * 3), GifByteType(255 - i)};
    ColorMapObject* map = GifMakeMapObject(int(colors.size()), colors.data());
    EGifPutScreenDesc(f, width, height, bits, 0, map);
    EGifPutImageDesc(f, 0, 0, width, height, interlaced, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    auto putRow = [&](int y) {
        std::memcpy(line.data(), pixels.data() + std::size_t(y) * width, std::size_t(width));
        EGifPutLine(f, line.data(), width);
    };
    // giflib sets the interlace flag but writes lines in the order it gets them, so the four
    // passes have to be made here.
    if (interlaced) {
        static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = starts[p]; y < height; y += steps[p]) putRow(y);
    } else {
        for (int y = 0; y < height; ++y) putRow(y);
    }
    // The bytes are complete only after closing. The map can be freed next because
    // EGifPutScreenDesc stored its own copy.
    EGifCloseFile(f, &err);
    GifFreeMapObject(map);
    return out.bytes;
}

struct OracleCase {
    const char* name;
    int width, height, bits;
    bool interlaced;
    int pattern;  // 0 noise, 1 gradient, 2 solid, 3 stripes
};

class GiflibOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(GiflibOracle, DecodesWhatGiflibEncoded) {
    const OracleCase& c = GetParam();
    std::mt19937 rng(77);
    Bytes pixels(std::size_t(c.width) * c.height);
    const int colors = 1 << c.bits;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            int v = 0;
            // The patterns load the decoder differently: noise gives short strings and fills the
            // table quickly, a solid colour gives ever longer strings, and gradient and stripes
            // lie between.
            switch (c.pattern) {
            case 0: v = int(rng() % unsigned(colors)); break;
            case 1: v = (x / 3 + y / 5) % colors; break;
            case 2: v = colors - 1; break;
            default: v = (x / 7) % 2 ? 0 : (y % colors); break;
            }
            pixels[std::size_t(y) * c.width + x] = std::uint8_t(v);
        }
    const Bytes file = EncodeWithGiflib(c.width, c.height, c.bits, pixels, c.interlaced);
    TGIFImage image;
    const LoadResult r = Load(image, file);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ASSERT_EQ(image.Images.Count(), 1);
    const TGIFSubImage* f = image.Images[0];
    ASSERT_EQ(f->DataSize(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), f->Data()));
}

INSTANTIATE_TEST_SUITE_P(Gif, GiflibOracle,
                         ::testing::Values(OracleCase{"Noise256", 300, 200, 8, false, 0},
                                           OracleCase{"Noise2", 97, 61, 1, false, 0},
                                           OracleCase{"Noise16Interlaced", 123, 77, 4, true, 0},
                                           OracleCase{"Gradient", 640, 480, 8, false, 1},
                                           OracleCase{"GradientInterlaced", 333, 129, 6, true, 1},
                                           OracleCase{"SolidLongStrings", 1000, 1000, 8, false, 2},
                                           OracleCase{"Stripes", 257, 255, 3, false, 3},
                                           OracleCase{"OnePixel", 1, 1, 1, false, 0},
                                           OracleCase{"OneRowInterlaced", 50, 1, 2, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifLzw, SuiteFramesMatchGiflib) {
    const std::string dir = std::string(GW_TESTDATA) + "/gif-animation-suite/gifs/";
    for (const char* name : {"animated_loop.gif", "animated_loop_interlaced.gif", "animated_transparent_loop.gif",
                             "static_transparent.gif", "animated_transparent_loop_frames_out_of_bounds.gif"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFile(dir + name);
        TGIFImage image;
        ASSERT_EQ(Load(image, file).error, "");
        int err = 0;
        std::string path = dir + name;
        GifFileType* g = DGifOpenFileName(path.c_str(), &err);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(DGifSlurp(g), GIF_OK);
        ASSERT_EQ(image.Images.Count(), g->ImageCount);
        for (int i = 0; i < g->ImageCount; ++i) {
            const SavedImage& s = g->SavedImages[i];
            const TGIFSubImage* f = image.Images[i];
            // The sizes are asserted first, since std::equal below reads as many values from
            // Data() as the expected raster has.
            ASSERT_EQ(f->Width(), s.ImageDesc.Width);
            ASSERT_EQ(f->Height(), s.ImageDesc.Height);
            // DGifSlurp puts interlaced rows in place itself.
            const Bytes expected(s.RasterBits, s.RasterBits + std::size_t(s.ImageDesc.Width) * s.ImageDesc.Height);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f->Data())) << "frame " << i;
        }
        DGifCloseFile(g, &err);
    }
}

// ---- edge cases ----

Bytes Ramp(int n, int colors) {
    // A fixed sequence without long runs; the i / 5 term shifts the pattern every five values.
    // Ramp(4, 4) is 0, 3, 2, 1. A value depends only on its position and the colour count, so a
    // shorter ramp is the start of a longer one.
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[std::size_t(i)] = std::uint8_t((i * 7 + i / 5) % colors);
    return b;
}

TEST(GifLzw, InterlacedHeightsPutEveryRowInPlace) {
    // Heights below 5 leave some passes without rows, 5 is the first to use all four, and 9 and 17
    // give the first pass a second and a third row.
    for (int height : {1, 2, 3, 4, 5, 8, 9, 17}) {
        SCOPED_TRACE(height);
        const int width = 3;
        const Bytes pixels = Ramp(width * height, 4);
        TGIFImage image;
        ASSERT_EQ(Load(image, GifBuilder().Header(width, height).Image(0, 0, width, height, pixels, 2, true).Trailer().bytes()).error, "");
        const TGIFSubImage* f = image.Images[0];
        EXPECT_EQ(Bytes(f->Data(), f->Data() + f->DataSize()), pixels);
    }
}

TEST(GifLzw, InterlacedRowOrderOfFiveRows) {
    // Rows arrive as 0, 4, 2, 1, 3: each arriving row is filled with its arrival number.
    const Bytes stream = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
    const Decoded d = DecodeFrame(WithCodeSize(3, SubBlocks(EncodeLzw(stream, 3))), 2, 5, true);
    // Row 1 arrives fourth and row 3 last, so reading downwards the arrival numbers are 0, 3, 2,
    // 4, 1.
    EXPECT_EQ(d.pixels, (Bytes{0, 0, 3, 3, 2, 2, 4, 4, 1, 1}));
}

struct EdgeCase {
    const char* name;
    Bytes data;   // minimum code size byte and sub-blocks
    int width, height, transparent;
    // Left empty when the values are not written out by hand; the result is then compared with the
    // reference alone.
    Bytes pixels;
    std::vector<std::string> warnings;
    std::string error;
    bool checkWarnings = true;  // otherwise only against the reference
};

std::vector<EdgeCase> EdgeCases() {
    std::vector<EdgeCase> v;
    v.push_back({"OneBitImageWithCodeSizeTwo", WithCodeSize(2, SubBlocks(EncodeLzw({0, 1, 1, 0, 1, 0}, 2))), 3, 2, -1,
                 {0, 1, 1, 0, 1, 0}, {}, ""});
    v.push_back({"CodeSizeElevenReadsAsEight", WithCodeSize(11, SubBlocks(EncodeLzw({200, 200, 7, 200}, 8))), 4, 1,
                 -1, {200, 200, 7, 200}, {}, ""});
    // Index 0 is the only root here: clear is 1, end is 2 and the first free entry is 3. Codes 0
    // and 0 define entry 3 as 0 0, so code 3 supplies the last two of the four pixels.
    v.push_back({"CodeSizeZero", WithCodeSize(0, SubBlocks(Codes(0, {0, 0, 3, 2}))), 4, 1, -1, {0, 0, 0, 0}, {}, ""});
    // After 1 and 2, entry 6 is 1 2; decoding it defines entry 7 as 2 1. Codes 6 and 7 thus give
    // the last four pixels, and 5 is the end code.
    v.push_back({"NoLeadingClearStartsCleared", WithCodeSize(2, SubBlocks(Codes(2, {1, 2, 6, 7, 5}, false))), 6, 1,
                 -1, {1, 2, 1, 2, 2, 1}, {}, ""});
    v.push_back({"EndCodeRightAfterClearIsAPixel", WithCodeSize(8, SubBlocks(Codes(8, {257, 5, 6, 257}))), 3, 1, -1,
                 {1, 5, 6}, {}, ""});
    v.push_back({"UndefinedCodeAfterClearIsAPixel", WithCodeSize(2, SubBlocks(Codes(2, {7, 1, 5}))), 3, 1, -1,
                 {7 & 0xFF, 1, 0}, {}, ""});
    // Only entry 6 would be free, yet 7 is accepted as the previous string 1 plus its first value,
    // giving 1 1. The end code then leaves the fourth pixel at the fill.
    v.push_back({"CodeAboveNextFreeReadsAsNextFree", WithCodeSize(2, SubBlocks(Codes(2, {1, 7, 5}))), 4, 1, -1,
                 {1, 1, 1, 0}, {}, ""});
    // 258 straight after the clear becomes previous_ undefined as it is. Code 0 then defines entry
    // 258 with prefix 258, and the second 258 finds an entry that refers to itself.
    v.push_back({"CircularEntry", WithCodeSize(8, SubBlocks(Codes(8, {258, 0, 258, 257}))), 4, 1, -1, {}, {},
                 "Circular decoder table entry"});
    // Truncated: the first pixels decode, the rest keep the fill.
    Bytes cut = EncodeLzw(Ramp(64, 4), 2);
    cut.resize(6);
    v.push_back({"TruncatedData", WithCodeSize(2, SubBlocks(cut, 255, true)), 8, 8, -1, {}, {}, "", false});
    v.push_back({"TruncatedTransparentFrame", WithCodeSize(2, SubBlocks(cut, 255, true)), 8, 8, 3, {}, {}, "", false});
    Bytes announced = WithCodeSize(2, SubBlocks(EncodeLzw({1, 2, 3, 0}, 2), 255, false));
    // Index 0 is the code size byte, so index 1 is the size of the first sub-block.
    announced[1] = 200;  // the sub-block claims more than the stream holds
    v.push_back({"SubBlockLongerThanTheStream", announced, 4, 1, -1, {1, 2, 3, 0}, {"Premature end of data"}, ""});
    v.push_back({"MissingCodeSize", {}, 2, 2, -1, {0, 0, 0, 0}, {}, ""});
    // Nine-bit codes need at least two of these sub-blocks, so the buffer is refilled inside a
    // single code.
    v.push_back({"OneByteSubBlocks", WithCodeSize(8, SubBlocks(EncodeLzw(Ramp(500, 256), 8), 1)), 25, 20, -1,
                 Ramp(500, 256), {}, ""});
    return v;
}

TEST(GifLzw, EdgeCases) {
    for (const EdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeFrame(c.data, c.width, c.height, false, c.transparent);
        EXPECT_EQ(d.error, c.error);
        // After an expected error the pixels are not defined by the test, so nothing more is
        // compared.
        if (!c.error.empty()) continue;
        if (c.checkWarnings) {
            EXPECT_EQ(d.warnings, c.warnings);
        }
        if (!c.pixels.empty()) {
            EXPECT_EQ(d.pixels, c.pixels);
        }
        Reference ref;
        ReferenceDecoder(c.data, ref).Decode(c.width, c.height, false, c.transparent >= 0 ? std::uint8_t(c.transparent) : 0);
        EXPECT_EQ(d.pixels, ref.pixels);
        EXPECT_EQ(d.warnings, ref.warnings);
    }
}

TEST(GifLzw, TruncatedFrameShowsTheDecodedPartAndTheFillElsewhere) {
    const Bytes pixels = Ramp(64, 3);  // never index 3
    // The fill is index 3, which the ramp does not produce, so the first mismatch marks exactly
    // where decoding stopped. Everything from there on must be fill.
    Bytes packed = EncodeLzw(pixels, 2);
    packed.resize(packed.size() / 2);
    const Decoded d = DecodeFrame(WithCodeSize(2, SubBlocks(packed)), 8, 8, false, 3);
    ASSERT_EQ(d.pixels.size(), 64u);
    std::size_t decoded = 0;
    while (decoded < 64 && d.pixels[decoded] == pixels[decoded]) ++decoded;
    EXPECT_GT(decoded, 8u);
    for (std::size_t i = decoded; i < 64; ++i) EXPECT_EQ(d.pixels[i], 3) << i;
}

TEST(GifLzw, FullTableWithoutClearKeepsTwelveBitCodes) {
    std::mt19937 rng(5);
    Bytes pixels(200 * 200);
    for (auto& p : pixels) p = std::uint8_t(rng() % 256);
    // 40000 noise pixels define far more strings than the table can hold. With no clear when it is
    // full, the later codes must still be read at twelve bits against an unchanged table.
    const Bytes packed = EncodeLzw(pixels, 8, /*deferClear=*/true);
    const Decoded d = DecodeFrame(WithCodeSize(8, SubBlocks(packed)), 200, 200, false);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.pixels, pixels);
}

TEST(GifLzw, CodeStraddlingTheEndIsDroppedAndTheNextRequestReportsTheUnderRun) {
    // Nine-bit codes; cut the data one bit into the last code's byte.
    CodeWriter w(8);
    w.Clear();
    w.Code(10);
    w.Code(11);
    Bytes packed = w.Finish();  // 27 bits -> 4 bytes: the third code is incomplete
    packed.resize(3);           // 24 bits: clear, 10 and 6 bits of 11
    const Decoded d = DecodeFrame(WithCodeSize(8, SubBlocks(packed)), 3, 1, false);
    EXPECT_EQ(d.pixels, (Bytes{10, 0, 0}));
    EXPECT_EQ(d.warnings, std::vector<std::string>{"Decoder bit buffer under-run"});
    // The code size byte, a size byte with three data bytes, and the terminator. The dropped code
    // must not change where the frame ends.
    EXPECT_EQ(d.consumed, 1 + 4 + 1);
}

TEST(GifLzw, DataLongerThanTheFrameIsSkippedToItsEnd) {
    // The frame takes 4 pixels; the data holds more, over several sub-blocks.
    const Bytes packed = EncodeLzw(Ramp(600, 4), 2);
    const Bytes data = WithCodeSize(2, SubBlocks(packed, 20));
    TGIFImage image;
    const LoadResult r = Load(image, GifBuilder()
                                         .Header(2, 2)
                                         .ImageRaw(0, 0, 2, 2, data)
                                         .Image(0, 0, 2, 2, {3, 3, 3, 3})
                                         .Trailer()
                                         .bytes());
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(image.Images.Count(), 2) << "the next frame is still found";
    // The first frame must hold the first four values of the long ramp, 0, 3, 2, 1.
    EXPECT_EQ(Bytes(image.Images[0]->Data(), image.Images[0]->Data() + 4), Bytes(Ramp(4, 4)));
}

TEST(GifLzw, EarlyEndCodeDoesNotReadIntoTheNextBlock) {
    // Two pixels and the end code for a four-pixel frame, then the next frame.
    const Bytes data = WithCodeSize(2, SubBlocks(Codes(2, {1, 2, 5})));
    TGIFImage image;
    const LoadResult r = Load(
        image, GifBuilder().Header(2, 2).ImageRaw(0, 0, 2, 2, data).Image(0, 0, 2, 2, {3, 3, 3, 3}).Trailer().bytes());
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(image.Images.Count(), 2);
    // The two pixels after the end code keep the fill 0. The second frame, checked next, is intact
    // only if the skip after the end code stopped at the terminator.
    EXPECT_EQ(Bytes(image.Images[0]->Data(), image.Images[0]->Data() + 4), (Bytes{1, 2, 0, 0}));
    EXPECT_EQ(Bytes(image.Images[1]->Data(), image.Images[1]->Data() + 4), (Bytes{3, 3, 3, 3}));
}

TEST(GifLzw, CircularEntryFailsTheLoad) {
    TGIFImage image;
    // The self-referring stream from EdgeCases, now inside a whole file, to show that the frame's
    // error becomes the error of the load.
    const LoadResult r = Load(image, GifBuilder()
                                         .Header(4, 1)
                                         .ImageRaw(0, 0, 4, 1, WithCodeSize(8, SubBlocks(Codes(8, {258, 0, 258, 257}))))
                                         .Trailer()
                                         .bytes());
    EXPECT_EQ(r.error, "Circular decoder table entry");
}

}  // namespace
