// A GIF whose frame is declared far larger than its data fills, or that holds millions of
// tiny frames, is held to the process's picture budget: refused with the budget's
// message, or kept within the budget.
#include <gtest/gtest.h>

#include <filesystem>

#include "gif_test_util.h"
#include "platform/graphics/PictureBudget.h"
#include "unit/BoundedChild.h"

using namespace giftest;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

Bytes Fixture() {
    const std::string path = GW_FIXTURES "/budget/gif_16000_frame_one_pixel.gif";
    Bytes bytes(std::filesystem::file_size(path));
    TFileStream(path, TFileStream::fmOpenRead).ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
}

// The failure text, or "" when the picture loaded.
std::string LoadFailure(TGIFImage& image, const Bytes& bytes) {
    TMemoryStream stream(bytes);
    try {
        image.LoadFromStream(stream);
        return "";
    } catch (const Exception& e) {
        return e.Message();
    }
}

// Under a 256 MiB budget: refused with the budget's message, and nothing stays reserved
// once the image is gone.
void ExpectRefusedUnder256MiB(const Bytes& file) {
    SetPictureBudget(256 * kMiB);
    {
        TGIFImage image;
        const std::string failure = LoadFailure(image, file);
        EXPECT_NE(failure.find("a picture may use"), std::string::npos) << failure;
    }
    SetPictureBudget(0);
    EXPECT_EQ(PictureBytesReserved(), 0u);
}

}  // namespace

TEST(GifBudget, FrameDeclaredLargerThanTheBudgetIsRefused) {
    const Bytes file = Fixture();
    ASSERT_EQ(file.size(), 35u);
    ExpectRefusedUnder256MiB(file);
}

// An animation of two 1 x 1 frames on a 16000 x 16000 screen: the composite it is drawn
// onto counts as well.
TEST(GifBudget, AnimationScreenLargerThanTheBudgetIsRefused) {
    const Bytes frame = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < 2; ++i) file.insert(file.end(), frame.begin(), frame.end());
    file.push_back(0x3B);
    ExpectRefusedUnder256MiB(file);
}

TEST(GifBudget, WithinTheDefaultBudgetCopiesCountAndEverythingIsGivenBack) {
    const Bytes file = Fixture();
    {
        TGIFImage image;
        const std::string failure = LoadFailure(image, file);
        if (failure.empty()) {
            EXPECT_LE(PictureBytesReserved(), PictureBudget());
            EXPECT_GT(PictureBytesReserved(), 0u);
            TGIFImage copy;
            try {
                copy.Assign(&image);
                EXPECT_LE(PictureBytesReserved(), PictureBudget());
            } catch (const EPictureTooLarge&) {
            }
        } else {
            EXPECT_NE(failure.find("a picture may use"), std::string::npos) << failure;
        }
    }
    EXPECT_EQ(PictureBytesReserved(), 0u);
}

// Two million 1 x 1 frames, each with a graphic control extension (46 MB), once took
// 1.7 GB: the frames themselves count toward the budget, not only their pixels.
TEST(GifBudget, MillionsOfTinyFramesAreRefusedInBoundedMemory) {
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const Bytes frame = {0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    file.reserve(file.size() + 2000000 * frame.size() + 1);
    for (int i = 0; i < 2000000; ++i) file.insert(file.end(), frame.begin(), frame.end());
    file.push_back(0x3B);
    SetPictureBudget(128 * kMiB);
    const auto end = testutil::RunBounded(
        [&] {
            TGIFImage image;
            const std::string failure = LoadFailure(image, file);
            return failure.find("a picture may use") != std::string::npos ? 0 : failure.empty() ? 1 : 2;
        },
        300 * kMiB);
    SetPictureBudget(0);
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.exitCode, 0) << "not refused as over the budget"
                               << (testutil::kAddressSpaceBounded ? " within 300 MB" : "");
}
