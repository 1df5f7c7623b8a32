// Banded JPEG decoding against plain libjpeg single-pass decodes of the same bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"
#include "unit/graphics/jpeg_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The test tables fill this by position: a trailing 2, 2, 0, 1 means luma factors 2 × 2, no
// restart interval in MCUs and a restart after every MCU row.
struct Shape {
    const char* name;
    int width, height;
    int components;  // 1 or 3
    int lumaH, lumaV;  // luma sampling factors; chroma is 1 x 1
    unsigned restartInterval = 0;  // MCUs
    int restartRows = 0;
    bool progressive = false;
    bool scanPerComponent = false;  // sequential, but one scan per component
    bool arithmetic = false;
};

// Noise over gradients: every pixel differs from its neighbours, so a band whose chroma
// context rows were wrong shows at its first row.
Bytes Encode(const Shape& s) {
    jpegtest::Encoding e;
    e.width = s.width, e.height = s.height, e.components = s.components, e.quality = 85;
    e.space = s.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    e.configure = [&s](jpeg_compress_struct& c) {
        if (s.components == 3) {
            // With chroma at 1 x 1 the luma factors alone set the MCU size: 2 x 2 gives 16 × 16
            // pixels, 4 x 1 gives 32 × 8 and 1 x 2 gives 8 × 16.
            c.comp_info[0].h_samp_factor = s.lumaH, c.comp_info[0].v_samp_factor = s.lumaV;
            for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        }
        c.restart_interval = s.restartInterval;
        c.restart_in_rows = s.restartRows;
        c.arith_code = s.arithmetic;
        if (s.progressive) jpeg_simple_progression(&c);
        // Static because the compressor keeps just a pointer to the script. Each entry codes one
        // component with all its coefficients, 0 to 63, which keeps the file sequential although
        // it has three scans.
        static const jpeg_scan_info perComponent[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
        if (s.scanPerComponent) c.scan_info = perComponent, c.num_scans = 3;
    };
    // A fixed seed gives the same picture on each run, so a failing case can be repeated.
    std::uint32_t seed = 12345;
    const std::size_t rowSize = std::size_t(s.width) * std::size_t(s.components);
    return jpegtest::Encode(e, [&seed, rowSize](int y, JSAMPLE* row) {
        for (std::size_t i = 0; i < rowSize; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The generator's top byte divided by 3 adds noise of 0 to 85 to the gradient, and the
            // mask wraps the sum into a byte.
            row[i] = JSAMPLE((int(i) * 3 + y * 5 + int(seed >> 24) / 3) & 255);
        }
    });
}

// The oracle: libjpeg's own single pass with the graphic's settings, BGR rows.
std::vector<Bytes> ReferenceRows(const Bytes& jpeg) {
    // Only for undamaged files: the standard error manager ends the whole process on a fatal
    // error. The damage tests therefore compare with a one-band decode by the graphic instead.
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // These settings must come after the header is read, which resets them to defaults, and before
    // decompression starts, which fixes them. Greyscale files are also expanded to three bytes a
    // pixel, so their rows compare directly.
    d.out_color_space = JCS_EXT_BGR;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    std::vector<Bytes> rows(d.output_height, Bytes(std::size_t(d.output_width) * 3));
    while (d.output_scanline < d.output_height) {
        // libjpeg advances output_scanline during the read, so it is also the index of the row
        // about to be filled.
        JSAMPROW r = rows[d.output_scanline].data();
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return rows;
}

// What one decode came to. After a failure the rows stay empty, so two failed decodes compare as
// equal in their rows and are told apart by their messages.
struct Outcome {
    std::optional<std::string> error;
    std::vector<Bytes> rows;
    unsigned bands = 0;
};

// Without `error` a failed load throws on. With it the message is stored and the image is returned
// all the same, so callers must look at the error before they read rows.
std::unique_ptr<TJPEGImage> Load(const Bytes& jpeg, std::optional<std::string>* error = nullptr,
                                 TJpegOptions options = {}) {
    TMemoryStream s;
    s.WriteBuffer(jpeg.data(), std::int64_t(jpeg.size()));
    // Back to the first byte, where the load has to begin.
    s.SetPosition(0);
    auto image = std::make_unique<TJPEGImage>(options);
    try {
        image->LoadFromStream(s);
    } catch (const Exception& e) {
        if (!error) throw;
        *error = e.Message();
    }
    return image;
}

// Nothing here waits for background rows: the tests rely on the picture giving out a finished
// bitmap. Asking for it may throw, and one damage test catches that. Only width * 3 bytes a row
// are taken, which leaves out the padding: 609 bytes for a width of 203.
std::vector<Bytes> RowsOf(const TJPEGImage& image) {
    std::vector<Bytes> rows;
    const gdi::Bitmap* b = image.Bitmap().Handle();
    for (int y = 0; y < b->height; ++y) rows.emplace_back(b->RowTop(y), b->RowTop(y) + std::size_t(b->width) * 3);
    return rows;
}

// The first byte of the entropy-coded data, or 0.
std::size_t ScanStart(const Bytes& jpeg) {
    // The two bytes after the marker hold the length of the scan header, high byte first, and
    // count themselves. With three components it is 12, so the data starts 14 bytes after the
    // 0xFF.
    for (std::size_t i = 0; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    return 0;
}

Outcome Decode(const Bytes& jpeg, TJpegBanding banding) {
    Outcome o;
    // Just the banding is set; other options keep their defaults, under which no rows are left to
    // the background.
    const auto image = Load(jpeg, &o.error, {banding});
    // Read before another decode can replace it, and also after a failure, since the damage test
    // checks the band count of failed decodes.
    o.bands = JpegBandsOfLastDecode();
    if (!o.error) o.rows = RowsOf(*image);
    return o;
}

// The first row where two decodes differ, or -1.
int FirstDifferentRow(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
    // A different number of rows counts as a difference at row 0. Two empty lists are equal and
    // give -1.
    if (a.size() != b.size()) return 0;
    for (std::size_t y = 0; y < a.size(); ++y)
        if (a[y] != b[y]) return int(y);
    return -1;
}

// Linux lists one entry per live thread in this folder; "." and ".." are left out. Tests compare a
// count from before with one from after, so the number itself doesn't matter.
int Threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace

TEST(JpegBands, DecodeTheSamePixelsAsASinglePass) {
    // A picture of one iMCU row has nothing to divide. Progressive files and those with one scan
    // per component spread the data of each row over several scans, so they are expected in one
    // pass. A height of 49 in 4:2:0 gives three full iMCU rows of 16 lines and a fourth holding a
    // single line.
    struct Case {
        Shape shape;
        bool banded;  // whether more than one band is expected
    } cases[] = {
        {{"4:2:0", 96, 160, 3, 2, 2}, true},
        {{"4:2:0 odd size", 203, 157, 3, 2, 2}, true},
        {{"4:2:0 one row past an iMCU row", 61, 49, 3, 2, 2}, true},
        {{"4:2:0 restarts every row", 203, 157, 3, 2, 2, 0, 1}, true},
        {{"4:2:0 restarts every 7 MCUs", 203, 157, 3, 2, 2, 7}, true},
        {{"4:2:2", 203, 157, 3, 2, 1}, true},
        {{"4:2:2 restarts every 5 MCUs", 117, 90, 3, 2, 1, 5}, true},
        {{"4:4:0", 203, 157, 3, 1, 2}, true},
        {{"4:4:0 restarts every row", 75, 131, 3, 1, 2, 0, 1}, true},
        {{"4:4:4", 203, 157, 3, 1, 1}, true},
        {{"4:1:1", 203, 157, 3, 4, 1}, true},
        {{"greyscale", 203, 157, 1, 1, 1}, true},
        {{"greyscale restarts every 3 MCUs", 99, 101, 1, 1, 1, 3}, true},
        {{"arithmetic 4:2:0", 203, 157, 3, 2, 2, 0, 0, false, false, true}, true},
        {{"one iMCU row", 203, 16, 3, 2, 2}, false},
        {{"progressive", 203, 157, 3, 2, 2, 0, 0, true}, false},
        {{"progressive greyscale", 99, 101, 1, 1, 1, 0, 0, true}, false},
        {{"one scan per component", 203, 157, 3, 1, 1, 0, 0, false, true}, false},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = Encode(c.shape);
        const auto reference = ReferenceRows(jpeg);
        for (unsigned bands : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(std::string(c.shape.name) + ", up to " + std::to_string(bands) + " bands");
            // The second number is the pixel count from which banding starts; 0 lets these small
            // pictures be banded.
            const Outcome o = Decode(jpeg, {bands, 0});
            ASSERT_FALSE(o.error) << *o.error;
            // Only "more than one" is checked, not how many bands a picture really gets. With a
            // limit of one, banding must stay off for every shape.
            EXPECT_EQ(o.bands > 1, bands > 1 && c.banded);
            EXPECT_EQ(FirstDifferentRow(o.rows, reference), -1);
        }
    }
}

TEST(JpegBands, SmallPicturesDecodeInOnePass) {
    const Bytes jpeg = Encode({"4:2:0", 96, 160, 3, 2, 2});
    // The limit is inclusive: the picture has 96 × 160 = 15360 pixels, so a limit of 15361 keeps
    // it in one pass and 15360 lets it be banded.
    EXPECT_EQ(Decode(jpeg, {4, 96 * 160 + 1}).bands, 1u);
    EXPECT_GT(Decode(jpeg, {4, 96 * 160}).bands, 1u);
}

// Damage anywhere in the entropy-coded data: the banded decode fails with the message a
// single pass gives, or succeeds with its very pixels (libjpeg only warns of most damage).
TEST(JpegBands, DamagedFilesEndAsInASinglePass) {
    // Counted before the first decode and compared at the end, so a worker left running by a
    // failed decode shows up.
    const int threadsBefore = Threads();
    for (unsigned restart : {0u, 4u}) {
        const Bytes good = Encode({"4:2:0", 203, 157, 3, 2, 2, restart});
        const std::size_t scan = ScanStart(good);
        ASSERT_GT(scan, 0u);
        const std::size_t data = good.size() - 2 - scan;  // up to the closing EOI
        // Turns a fraction of the scan into a byte position: 0 is its first byte, and anything
        // below 1 lies before the closing EOI.
        const auto at = [&](double f) { return scan + std::size_t(double(data) * f); };
        const auto truncated = [&](double f) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(at(f))); };
        // Replaces bytes in place and keeps the length, so `with` must fit between its position
        // and the end of the file.
        const auto overwritten = [&](double f, Bytes with) {
            Bytes b = good;
            std::copy(with.begin(), with.end(), b.begin() + std::ptrdiff_t(at(f)));
            return b;
        };
        Bytes wrongRestart = good;
        // Takes the first restart marker in the second half and moves its number on by three,
        // modulo 8: 0xD6 becomes 0xD1. Without restarts the file stays as it was.
        if (restart)
            for (std::size_t i = at(0.5); i + 1 < wrongRestart.size(); ++i)
                if (wrongRestart[i] == 0xFF && (wrongRestart[i + 1] & 0xF8) == 0xD0) {
                    wrongRestart[i + 1] = std::uint8_t(0xD0 | ((wrongRestart[i + 1] + 3) & 7));
                    break;
                }
        struct Case {
            const char* name;
            Bytes bytes;
            bool premature;  // today: "Premature end of JPEG file"
        } cases[] = {
            {"truncated in the first band", truncated(0.1), true},
            {"truncated in the middle", truncated(0.5), true},
            {"truncated in the last band", truncated(0.9), true},
            {"truncated just before the end", truncated(0.995), true},
            {"without its EOI", Bytes(good.begin(), good.end() - 2), true},
            {"garbage early", overwritten(0.1, Bytes(40, 0x55)), false},
            {"garbage in the middle", overwritten(0.6, Bytes(40, 0xA7)), false},
            {"a stray marker in the middle", overwritten(0.5, {0xFF, 0xC8, 0x00, 0x04, 0, 0}), false},
            {"an early end of image", overwritten(0.4, {0xFF, 0xD9}), false},
            {"a restart marker out of turn", wrongRestart, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (restart ? ", with restarts" : ""));
            const Outcome single = Decode(c.bytes, {1, 0});
            const Outcome banded = Decode(c.bytes, {4, 0});
            // Makes sure that the damaged file really went through several bands; otherwise the
            // comparison would set one pass against another.
            EXPECT_GE(banded.bands, 3u);
            // Here the exact message is fixed as well, so the two decodes can't merely agree on a
            // different one. The remaining cases only have to agree.
            if (c.premature) {
                EXPECT_EQ(single.error.value_or(""), "JPEG error: Premature end of JPEG file");
            }
            // Compares the optionals themselves, so success against failure is a difference too.
            EXPECT_EQ(banded.error, single.error);
            EXPECT_EQ(FirstDifferentRow(banded.rows, single.rows), -1);
        }
    }
    EXPECT_EQ(Threads(), threadsBefore);
}

namespace {

// Rows [first, first + count) as drawing the picture at its size into a bitmap that
// holds just them gives them.
std::vector<Bytes> DrawnRows(TJPEGImage& image, int first, int count) {
    TBitmap target;
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetSize(image.GetWidth(), count);
    // Drawn `first` rows above the target's top edge, so row `first` of the picture lands on row 0
    // and the rest is clipped: for rows 52 to 103 the picture is drawn at y = -52.
    target.Canvas()->Draw(0, -first, &image);
    std::vector<Bytes> rows;
    const gdi::Bitmap* b = target.Handle();
    for (int y = 0; y < count; ++y) rows.emplace_back(b->RowTop(y), b->RowTop(y) + std::size_t(b->width) * 3);
    return rows;
}

}  // namespace

TEST(JpegRowsLater, ScanEndsCleanlyOnlyAtAnEndOfImage) {
    // The scan may hold data, stuffed FF 00 pairs, restart markers D0 to D7 and runs of FF as
    // fill. The first other marker decides: D9 is clean and anything else is not, even if an end
    // of image follows. What comes after D9 no longer counts, and running out of bytes is not
    // clean.
    struct Case {
        const char* name;
        Bytes scan;
        bool clean;
    } cases[] = {
        {"data, then the end of image", {0x12, 0x34, 0xFF, 0xD9}, true},
        {"stuffed bytes on the way", {0xFF, 0x00, 0x12, 0xFF, 0x00, 0xFF, 0xD9}, true},
        {"restart markers on the way", {0x01, 0xFF, 0xD0, 0x02, 0xFF, 0xD7, 0xFF, 0xD9}, true},
        {"fill bytes before the marker", {0x01, 0xFF, 0xFF, 0xFF, 0xD9}, true},
        {"junk after the end of image", {0x01, 0xFF, 0xD9, 0xFF, 0xC4}, true},
        {"no end of image", {0x01, 0x02, 0x03}, false},
        {"ends in a stuffed byte", {0x01, 0xFF, 0x00}, false},
        {"ends in fill bytes", {0x01, 0xFF, 0xFF}, false},
        {"a table marker first", {0x01, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xD9}, false},
        {"another scan first", {0x01, 0xFF, 0xDA, 0xFF, 0xD9}, false},
        {"a reserved marker first", {0x01, 0xFF, 0x01, 0xFF, 0xD9}, false},
        {"a number of lines marker first", {0x01, 0xFF, 0xDC, 0x00, 0x04, 0x00, 0x10, 0xFF, 0xD9}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second pointer is one past the last byte. For the empty scan both are equal and may
        // be null.
        EXPECT_EQ(JpegScanEndsCleanly(c.scan.data(), c.scan.data() + c.scan.size()), c.clean);
    }
}

// Rows left to the background: what is drawn, and what the picture holds in the end, are
// the single pass's pixels, wherever the screen's rows fall and however they are asked for.
TEST(JpegRowsLater, RowsAreThoseOfASinglePass) {
    // All of these are sequential files with a single scan, the kind whose rows can be left for
    // later.
    const Shape shapes[] = {
        {"4:2:0 odd size", 203, 157, 3, 2, 2},
        {"4:2:0 restarts every 7 MCUs", 203, 157, 3, 2, 2, 7},
        {"4:2:2", 203, 157, 3, 2, 1},
        {"4:4:0 restarts every row", 75, 131, 3, 1, 2, 0, 1},
        {"4:1:1", 203, 157, 3, 4, 1},
        {"greyscale", 99, 101, 1, 1, 1},
        {"arithmetic 4:2:0", 203, 157, 3, 2, 2, 0, 0, false, false, true},
    };
    for (const Shape& shape : shapes) {
        const Bytes jpeg = Encode(shape);
        const auto reference = ReferenceRows(jpeg);
        const int h = shape.height;
        // From a single row, through screens ending inside the picture and one row short of it, to
        // one taller than the whole picture. Even that last one is expected to report rows left
        // for later.
        for (unsigned screen : {1u, 40u, unsigned(h / 2), unsigned(h - 1), unsigned(h + 50)}) {
            SCOPED_TRACE(std::string(shape.name) + ", screen of " + std::to_string(screen) + " rows");
            const TJpegOptions later{{4, 0}, screen};
            // Drawn first: the middle rows, one row at the top, the last rows.
            auto image = Load(jpeg, nullptr, later);
            EXPECT_TRUE(JpegRowsLaterOfLastDecode());
            // Starting in the middle asks for rows out of decoding order. For a height of 157
            // these are rows 52 to 103, then row 0, then 150 to 156.
            const struct {
                int first, count;
            } draws[] = {{h / 3, h / 3}, {0, 1}, {h - 7, 7}};
            for (const auto& d : draws) {
                const auto drawn = DrawnRows(*image, d.first, d.count);
                const std::vector<Bytes> expected(reference.begin() + d.first, reference.begin() + d.first + d.count);
                EXPECT_EQ(FirstDifferentRow(drawn, expected), -1) << "rows from " << d.first;
            }
            // After the partial draws the whole picture must be right too, including rows that
            // were not drawn.
            EXPECT_EQ(FirstDifferentRow(RowsOf(*image), reference), -1);
            // A copy taken at once, the original dropped: the copy still gets every row.
            auto original = Load(jpeg, nullptr, later);
            TJPEGImage copy;
            copy.Assign(original.get());
            // Rows may still be under way at this point, so the copy must not depend on the
            // original staying alive.
            original.reset();
            EXPECT_EQ(FirstDifferentRow(RowsOf(copy), reference), -1);
            // Saved straight away, it saves the whole picture.
            auto saved = Load(jpeg, nullptr, later);
            TMemoryStream out;
            saved->SaveToStream(out);
            EXPECT_GT(out.Size(), 0);
        }
    }
}

TEST(JpegRowsLater, OnlyWhereNothingCanFailAnyMore) {
    const Bytes good = Encode({"4:2:0", 203, 157, 3, 2, 2});
    // Rows may be left for later only if the scan runs cleanly to its end of image and is the
    // file's only one. Otherwise a failure could come after the load has already reported success.
    struct Case {
        const char* name;
        Bytes bytes;
        bool later;
    } cases[] = {
        {"a clean file", good, true},
        {"truncated", Bytes(good.begin(), good.end() - 100), false},
        {"without its EOI", Bytes(good.begin(), good.end() - 2), false},
        {"progressive", Encode({"progressive", 203, 157, 3, 2, 2, 0, 0, true}), false},
        {"one scan per component", Encode({"per component", 203, 157, 3, 1, 1, 0, 0, false, true}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> error;
        // The truncated files fail to load; taking the message here lets the test go on to the
        // check below.
        auto image = Load(c.bytes, &error, {{4, 0}, 40});
        EXPECT_EQ(JpegRowsLaterOfLastDecode(), c.later);
    }
    (void)Load(good, nullptr, {{4, 0}, 0});
    // A screen of 0 rows switches the feature off, even for the clean file that was left for later
    // above.
    EXPECT_FALSE(JpegRowsLaterOfLastDecode());
}

// Damage anywhere in the scan: a load that leaves its rows to the background ends as a
// single pass does: the same failure at the load, or the same pixels.
TEST(JpegRowsLater, DamagedFilesEndAsInASinglePass) {
    const int threadsBefore = Threads();
    std::uint32_t seed = 2024;
    // A small generator with a fixed seed, so that case numbers in a failure can be reproduced.
    // Its high bits vary best, which is why the uses below shift the low ones away.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int leftToTheBackground = 0;
    for (unsigned restart : {0u, 5u}) {
        const Bytes good = Encode({"4:2:0", 203, 157, 3, 2, 2, restart});
        const std::size_t scan = ScanStart(good);
        ASSERT_GT(scan, 0u);
        for (int i = 0; i < 300; ++i) {
            Bytes bad = good;
            // A few bytes anywhere in the scan, markers and fill bytes among them.
            const int changes = 1 + int(next() >> 29);
            for (int k = 0; k < changes; ++k) {
                const std::size_t at = scan + (next() >> 8) % (bad.size() - scan);
                // One value in four becomes 0xFF. Half of those also get a following byte from
                // 0xC0 to 0xFF, which makes a marker: r = 20 writes FF and then, say, D9. An r of
                // 100 is written as it is.
                const std::uint32_t r = next() >> 24;
                bad[at] = r < 64 ? 0xFF : std::uint8_t(r);
                if (r < 32 && at + 1 < bad.size()) bad[at + 1] = std::uint8_t(0xC0 + (next() >> 26));
            }
            // About half of the files are also cut short, possibly right at the start of the scan,
            // which leaves it empty.
            if (next() >> 31) bad.resize(scan + (next() >> 8) % (bad.size() - scan));
            SCOPED_TRACE("case " + std::to_string(i) + (restart ? ", with restarts" : ""));
            const Outcome single = Decode(bad, {1, 0});
            std::optional<std::string> error;
            auto image = Load(bad, &error, {{4, 0}, 60});
            // Taken before anything else is decoded, as it tells only of the latest load.
            const bool wasLater = JpegRowsLaterOfLastDecode();
            leftToTheBackground += wasLater;
            // Works in both directions: a clean scan that loaded must be left for later, and a
            // scan that isn't clean, or a load that failed, must not.
            EXPECT_EQ(wasLater, JpegScanEndsCleanly(bad.data() + scan, bad.data() + bad.size()) && !error);
            std::vector<Bytes> rows;
            if (!error) {
                try {
                    // An error that shows only when the rows are asked for is caught as well, so
                    // it is compared with the single pass instead of ending the test.
                    rows = RowsOf(*image);
                } catch (const Exception& e) {
                    error = e.Message();
                }
            }
            EXPECT_EQ(error, single.error);
            EXPECT_EQ(FirstDifferentRow(rows, single.rows), -1);
        }
    }
    // Of 600 files, more than 100 must take the background way; with fewer, the comparison above
    // would say little about it.
    EXPECT_GT(leftToTheBackground, 100);  // the cases cover both ways
    EXPECT_EQ(Threads(), threadsBefore);
}

// A picture dropped while its rows are still decoded stops its workers and waits for them.
TEST(JpegRowsLater, DroppedPicturesLeaveNoWorker) {
    const int threadsBefore = Threads();
    // Much larger than the other pictures, so that rows are likely to be still in work when the
    // picture goes.
    const Bytes jpeg = Encode({"4:2:0", 1203, 957, 3, 2, 2});
    // The returned picture is a temporary, destroyed at the end of each statement. Its destructor
    // must have joined the workers by then, or they would still be counted below.
    for (int i = 0; i < 20; ++i) (void)Load(jpeg, nullptr, {{4, 0}, 100});
    EXPECT_EQ(Threads(), threadsBefore);
}

// A picture process registers its options once: every read through the registry takes them.
TEST(JpegRowsLater, RegisteredOptionsReachReadsByExtension) {
    const Bytes jpeg = Encode({"4:2:0", 203, 157, 3, 2, 2});
    char dir[] = "/tmp/gw_jpeg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/picture.jpg";
    // The stream is a temporary too: it is closed at the end of this statement, so the file is
    // complete before it is read.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    RegisterJpegFormat({{4, 0}, 40});
    (void)TPicture::ReadFile(path);
    // Kept in a variable because the second read below overwrites the report.
    const bool registered = JpegRowsLaterOfLastDecode();
    // Registering again with default options must take effect over the first call. It also puts
    // the defaults back for tests that run later in the same process.
    RegisterJpegFormat({});
    (void)TPicture::ReadFile(path);
    const bool plain = JpegRowsLaterOfLastDecode();
    std::remove(path.c_str());
    rmdir(dir);
    EXPECT_TRUE(registered);
    EXPECT_FALSE(plain);
}
