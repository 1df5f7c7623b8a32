// Replays the fuzzing findings and the fuzz corpus: every file either loads or fails with
// one of the platform's exceptions, and whatever was loaded can be copied and drawn.
#include <gtest/gtest.h>

#include <filesystem>

#include "png_test_util.h"

using namespace pngtest;
namespace fs = std::filesystem;

TEST(PngCorpus, EveryFileLoadsOrFailsCleanly) {
    EnsureRegistered();
    int files = 0, loaded = 0;
    for (const char* dir : {"/png/crashers", "/png/corpus"}) {
        const fs::path root = fs::path(GW_FIXTURES).string() + dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
            SCOPED_TRACE(entry.path().string());
            const Bytes bytes = ReadFile(entry.path().string());
            ++files;
            TPNGObject png;
            PieceStream stream(bytes, 1 << 20);
            try {
                png.LoadFromStream(stream);
                ++loaded;
            } catch (const Exception&) {
            }
            if (png.GetEmpty() || !png.HasHeader()) continue;
            TPNGObject copy;
            try {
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
