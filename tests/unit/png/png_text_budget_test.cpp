// Memory that a PNG's texts and chunks may cost: a zTXt bomb (many small chunks, each inflating to
// nearly the per-chunk cap) stays bounded in total, and copies of the picture share the
// texts instead of duplicating them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/graphics/PictureBudget.h"
#include "png_test_util.h"
#include "unit/BoundedChild.h"

using namespace pngtest;

namespace {

// 100 zTXt chunks of 15 MiB each once inflated (about 15 KB each in the file).
Bytes TextBomb() {
    const Bytes zeros(15u << 20, 'A');
    const Bytes compressed = Zlib(zeros, 9);
    // Keyword, its NUL and the method byte, then the stream (sized first: GCC 12 mistakes
    // an insert into a 9-byte vector for a write past it).
    const Bytes head = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    Bytes body(head.size() + compressed.size());
    std::copy(head.begin(), head.end(), body.begin());
    std::copy(compressed.begin(), compressed.end(), body.begin() + std::ptrdiff_t(head.size()));
    std::vector<Bytes> extra(100, Chunk("zTXt", body));
    return SimplePng(1, 1, 8, 0, Bytes{0, 0x80}, extra);
}

std::size_t TotalText(const TPNGObject& png) {
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < png.ChunkList.ItemCount(); ++i)
        if (const auto* t = dynamic_cast<const TChunktEXt*>(png.ChunkList.Item(i))) total += t->Text().size();
    return total;
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

}  // namespace

TEST(PngTextBudget, BombKeepsTextsBoundedAndShared) {
    EnsureRegistered();
    const Bytes file = TextBomb();
    ASSERT_LT(file.size(), 2u << 20);
    auto png = Load(file);
    EXPECT_EQ(png->GetWidth(), 1);
    EXPECT_LE(TotalText(*png), std::size_t(32) << 20);
    EXPECT_GT(TotalText(*png), std::size_t(15) << 20);  // the first texts are still read

    TPNGObject copy;
    copy.Assign(png.get());
    const auto* first = png->ChunkList.FirstOfClass<TChunkzTXt>();
    const auto* copied = copy.ChunkList.FirstOfClass<TChunkzTXt>();
    ASSERT_TRUE(first && copied);
    EXPECT_EQ(first->Text().data(), copied->Text().data());
}

TEST(PngTextBudget, BombPeakMemoryStaysUnder100MB) {
    EnsureRegistered();
    const Bytes file = TextBomb();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Measures this process alone: the peak restarts at the present size.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = StatusKiB("VmRSS:");
        {
            auto png = Load(file);
            TPNGObject a, b;
            a.Assign(png.get());
            b.Assign(&a);
        }
        const long peak = StatusKiB("VmHWM:");
        _exit(before > 0 && peak - before < 100 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the text bomb took 100 MB or more at its peak";
}

// Two million empty ancillary chunks (24 MB) once took 500 MB and 30 s: every chunk counts
// toward the picture budget, and the file is refused once they outgrow it.
TEST(PngChunkBudget, MillionsOfEmptyChunksAreRefusedInBoundedMemory) {
    EnsureRegistered();
    Bytes file = Png({Ihdr(1, 1, 8, 0)});
    const Bytes empty = Chunk("zzZz", {});
    file.reserve(file.size() + 2000000 * empty.size() + 64);
    for (int i = 0; i < 2000000; ++i) file.insert(file.end(), empty.begin(), empty.end());
    for (const Bytes& last : {Chunk("IDAT", Zlib({0, 0x80})), Chunk("IEND", {})})
        file.insert(file.end(), last.begin(), last.end());
    SetPictureBudget(64 << 20);
    const auto end = testutil::RunBounded(
        [&] {
            try {
                Load(file);
                return 1;
            } catch (const EPictureTooLarge&) {
                return 0;
            } catch (...) {
                return 2;
            }
        },
        std::uint64_t(200) << 20);
    SetPictureBudget(0);
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.exitCode, 0) << "not refused as over the budget"
                               << (testutil::kAddressSpaceBounded ? " within 200 MB" : "");
}
