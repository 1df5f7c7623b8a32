// Replays the hostile files and the fuzz corpus: every file either loads or fails with one
// of the platform's exceptions, and whatever was loaded can be copied and drawn. Each
// hostile file also fails with the text of its own fault.
#include <gtest/gtest.h>

#include <filesystem>

#include "png/unPngTexts.h"
#include "png_test_util.h"

using namespace pngtest;
namespace fs = std::filesystem;

// Failures of the Exception family are accepted at each stage. An exception of another type is not
// caught here and fails the test, as does a crash.
TEST(PngCorpus, EveryFileLoadsOrFailsCleanly) {
    EnsureRegistered();
    int files = 0, loaded = 0;
    for (const char* dir : {"/png/crashers", "/png/corpus"}) {
        const fs::path root = fs::path(GW_FIXTURES).string() + dir;
        // A missing directory is passed over, so the check for more than zero files at the end is
        // what stops the test from succeeding without having read anything.
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || entry.path().filename() == "README" || ext == ".py") continue;
            SCOPED_TRACE(entry.path().string());
            const Bytes bytes = ReadFile(entry.path().string());
            // Counted before loading, so the total includes files that fail. The number loaded is
            // printed but not checked.
            ++files;
            TPNGObject png;
            PieceStream stream(bytes, 1 << 20);
            try {
                png.LoadFromStream(stream);
                ++loaded;
            } catch (const Exception&) {
            }
            // A failed load can leave chunks in the list, and such a half-read image is copied and
            // drawn too. It is left out when it is empty or has no header to work from.
            if (png.GetEmpty() || !png.HasHeader()) continue;
            TPNGObject copy;
            try {
                // Drawing the copy and not the original tests both steps at once: planes or
                // palettes that were copied badly show up when they are drawn.
                copy.Assign(&png);
                Destination d(16, 16, gdi::RGB(1, 2, 3));
                copy.Draw(d.canvas.get(), Rect(0, 0, 16, 16));
            } catch (const Exception&) {
            }
        }
    }
    std::printf("png corpus: %d files, %d loaded\n", files, loaded);
    EXPECT_GT(files, 0);
}

namespace {

// An empty string means that the stage did not fail. After a load error the drawing stage is not
// reached, so its string is empty as well.
struct Outcome {
    std::string loadError, drawError;
};

// The caller supplies the object, so it can still be examined after a failure. The two stages have
// separate handlers to keep a drawing failure from being reported as a loading one.
Outcome LoadAndDraw(const Bytes& bytes, TPNGObject& png) {
    Outcome o;
    try {
        PieceStream stream(bytes, 7);
        png.LoadFromStream(stream);
    } catch (const Exception& e) {
        o.loadError = e.Message();
        return o;
    }
    try {
        Destination d(8, 8, gdi::RGB(1, 2, 3));
        png.Draw(d.canvas.get(), Rect(0, 0, 8, 8));
    } catch (const Exception& e) {
        o.drawError = e.Message();
    }
    return o;
}

}  // namespace

TEST(PngCrashers, EachFailsWithTheTextOfItsFault) {
    using namespace png_texts;
    EnsureRegistered();
    struct Row {
        const char* file;
        std::string loadError;  // empty: loads
        std::string drawError;
    };
    // The zlib message is a fixed text followed by the description of the result code, so the
    // table appends that part itself.
    const std::string zlib = EPNGZLIBErrorText;
    // An index beyond the palette is found when the pixels are drawn and not while loading, so
    // that row alone expects a drawing error. Rows with two empty texts must load and draw.
    const Row rows[] = {
        {"chunk_length_past_end.png", EPngInvalidCRCText, ""},
        {"chunk_length_over_2g.png", EPngUnexpectedEndText, ""},
        {"too_many_pixels.png", EPNGOutMemoryText, ""},
        {"width_over_65535.png", EPNGSizeExceedsText, ""},
        {"short_ihdr.png", EPngInvalidIHDRText, ""},
        {"preset_dictionary.png", zlib + "need dictionary (2)", ""},
        {"image_data_runs_out.png", EPNGMissingMultipleIDATText, ""},
        {"cut_in_image_data.png", EPngInvalidCRCText, ""},
        {"wrong_idat_crc.png", EPngInvalidCRCText, ""},
        {"unknown_critical_chunk.png", EPNGUnknownCriticalChunkText, ""},
        {"palette_of_300_entries.png", EPNGInvalidPaletteText, ""},
        {"trns_of_300_entries.png", EPNGInvalidPaletteText, ""},
        {"index_beyond_palette.png", "", EPngErrorNoPaletteEntryText},
        {"unknown_filter_type.png", "", ""},
        {"adam7_one_column.png", "", ""},
        {"idat_of_zero_length.png", EPNGMissingMultipleIDATText, ""},
    };
    const std::string dir = std::string(GW_FIXTURES) + "/png/crashers/";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const Bytes bytes = ReadFile(dir + r.file);
        // Stops on an unreadable fixture, which would otherwise look like a wrong failure text.
        ASSERT_FALSE(bytes.empty());
        TPNGObject png;
        const Outcome o = LoadAndDraw(bytes, png);
        EXPECT_EQ(o.loadError, r.loadError);
        EXPECT_EQ(o.drawError, r.drawError);
    }
}

TEST(PngCrashers, TheOnesThatLoadShowTheirPixels) {
    EnsureRegistered();
    const std::string dir = std::string(GW_FIXTURES) + "/png/crashers/";
    const Bytes thin = ReadFile(dir + "adam7_one_column.png");
    const OracleImage oracle = DecodeWithLibpng(thin);
    // The comparison means something only if libpng itself could decode the file, so that is
    // settled first.
    ASSERT_EQ(oracle.error, "");
    EXPECT_EQ(CompareWithOracle(*Load(thin), oracle), "");
    // libpng refuses an unknown filter type; the rows stay as stored, all 0x80.
    const auto unfiltered = Load(ReadFile(dir + "unknown_filter_type.png"));
    // Column 3 is the last one checked in each of the four rows. A grey sample of 0x80 shows as
    // 0x808080, and a filter wrongly applied to the row would have changed it by then.
    for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(DisplayedRgb(*unfiltered, 3, y), 0x808080u) << y;
}
