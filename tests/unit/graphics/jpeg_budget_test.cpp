// A JPEG is held to the picture budget from its header on: a progressive or multi-scan
// file, which libjpeg takes in whole before the first row, is refused before any scan is
// read when its declared size would take more than the budget, in bounded memory.
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg_test_util.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/graphics/Streams.h"
#include "unit/BoundedChild.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

struct BudgetOf {
    explicit BudgetOf(std::uint64_t bytes) { SetPictureBudget(bytes); }
    ~BudgetOf() { SetPictureBudget(0); }
};

enum class Coding { baseline, progressive, scanPerComponent };

// A 400 x 300 picture of the coding asked for, whose frame header then declares
// `width` x `height` (0: as encoded).
jpegtest::Bytes Declaring(Coding coding, unsigned width = 0, unsigned height = 0) {
    jpegtest::Encoding e;
    e.width = 400, e.height = 300;
    e.configure = [coding](jpeg_compress_struct& c) {
        static const jpeg_scan_info perComponent[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
        if (coding == Coding::progressive) jpeg_simple_progression(&c);
        if (coding == Coding::scanPerComponent) c.scan_info = perComponent, c.num_scans = 3;
    };
    std::uint32_t seed = 7;
    jpegtest::Bytes bytes = jpegtest::Encode(e, [&seed](int y, JSAMPLE* row) {
        for (int i = 0; i < 400 * 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = JSAMPLE((i + y * 3 + int(seed >> 26)) & 255);
        }
    });
    if (width == 0) return bytes;
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || (bytes[i + 1] != 0xC0 && bytes[i + 1] != 0xC1 && bytes[i + 1] != 0xC2)) continue;
        bytes[i + 5] = std::uint8_t(height >> 8), bytes[i + 6] = std::uint8_t(height);
        bytes[i + 7] = std::uint8_t(width >> 8), bytes[i + 8] = std::uint8_t(width);
        return bytes;
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// 0: refused as too large for the budget; 1: loaded; 2: failed otherwise.
int LoadOutcome(const jpegtest::Bytes& file) {
    try {
        TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
        TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        return 1;
    } catch (const EPictureTooLarge&) {
        return 0;
    } catch (...) {
        return 2;
    }
}

}  // namespace

// 16384 x 16384 declared: its coefficients (768 MiB) and plane (768 MiB) exceed 1 GiB.
// 65500 x 65500: past the pixel limit, and libjpeg's coefficients alone some 8 GB.
// Before any scan: the child may grow by 100 MB at most.
TEST(JpegBudget, DeclaredSizeIsRefusedBeforeAnyScanIsRead) {
    const struct {
        const char* name;
        Coding coding;
        unsigned side;
    } cases[] = {
        {"progressive_declares_16384", Coding::progressive, 16384},
        {"progressive_declares_65500", Coding::progressive, 65500},
        {"scan_per_component_declares_16384", Coding::scanPerComponent, 16384},
        {"baseline_declares_65500", Coding::baseline, 65500},
    };
    BudgetOf budget(1024 * kMiB);
    for (const auto& c : cases) {
        const jpegtest::Bytes file = Declaring(c.coding, c.side, c.side);
        const auto end = testutil::RunBounded([&] { return LoadOutcome(file); }, 100 * kMiB);
        EXPECT_TRUE(end.finished) << c.name;
        EXPECT_EQ(end.exitCode, 0) << c.name << (testutil::kAddressSpaceBounded ? " (under a 100 MB bound)" : "");
    }
    EXPECT_EQ(PictureBytesReserved(), 0u);
}

// What libjpeg will hold counts, not only the plane: at 4096 x 4096 the plane (48 MiB)
// fits a 64 MiB budget, a progressive file's coefficients (48 MiB more) do not.
TEST(JpegBudget, CoefficientsOfAProgressiveFileCount) {
    BudgetOf budget(64 * kMiB);
    const struct {
        Coding coding;
        int outcome;
    } cases[] = {{Coding::baseline, 1}, {Coding::progressive, 0}, {Coding::scanPerComponent, 0}};
    for (const auto& c : cases) {
        // The baseline file's missing rows decode as grey: its plane alone fits.
        EXPECT_EQ(LoadOutcome(Declaring(c.coding, 4096, 4096)), c.outcome) << int(c.coding);
        EXPECT_EQ(PictureBytesReserved(), 0u) << int(c.coding);
    }
}

// A held picture keeps its plane reserved (copies share it), so the next one sees less.
TEST(JpegBudget, HeldPicturesKeepTheirPlanes) {
    BudgetOf budget(64 * kMiB);
    const jpegtest::Bytes file = Declaring(Coding::progressive);
    const std::uint64_t plane = std::uint64_t(400 * 3) * 300;
    {
        TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
        TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        EXPECT_EQ(PictureBytesReserved(), plane);
        TJPEGImage copy;
        copy.Assign(&jpeg);
        EXPECT_EQ(PictureBytesReserved(), plane);
        SetPictureBudget(plane + plane / 2);
        EXPECT_EQ(LoadOutcome(file), 0);
    }
    EXPECT_EQ(PictureBytesReserved(), 0u);
}
