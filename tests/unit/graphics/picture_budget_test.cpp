// The memory budget of a picture process, pictures whose headers ask for far more than
// their data fills, and files that are no regular files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"
#include "platform/graphics/Streams.h"
#include "unit/TimedChild.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

struct BudgetOf {
    explicit BudgetOf(std::uint64_t bytes) { SetPictureBudget(bytes); }
    ~BudgetOf() { SetPictureBudget(0); }
};

}  // namespace

TEST(PictureBudget, DefaultIsAShareOfMemoryWithinThePlaneCap) {
    EXPECT_GE(PictureBudget(), 64 * kMiB);
    EXPECT_LE(PictureBudget(), 1024 * kMiB);
}

TEST(PictureBudget, ReservationsAddUpAndAreRefusedBeyondTheBudget) {
    BudgetOf budget(100 * kMiB);
    {
        TPictureReservation planes(60 * kMiB);
        EXPECT_EQ(PictureBytesReserved(), 60 * kMiB);
        EXPECT_NO_THROW(CheckPictureBytes(40 * kMiB));
        try {
            TPictureReservation frames(41 * kMiB);
            ADD_FAILURE() << "reserved beyond the budget";
        } catch (const EPictureTooLarge& e) {
            EXPECT_EQ(e.Message(), "The picture needs 101 MB of memory, more than the 100 MB a picture may use.");
        }
        EXPECT_EQ(PictureBytesReserved(), 60 * kMiB) << "a refused reservation holds nothing";
    }
    EXPECT_EQ(PictureBytesReserved(), 0u);
    EXPECT_THROW(CheckPictureBytes(101 * kMiB), EPictureTooLarge);
}

// Picture processes of one user share the budget through the ledger: what one holds the
// others cannot take, and a process that dies, even one nobody has waited for, gives it back.
TEST(PictureLedger, ProcessesTogetherShareOneBudgetAndTheDeadGiveItBack) {
    char pattern[] = "/tmp/gw-ledger-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    SetPictureLedgerFolder(dir.string());
    SetSharedPictureBudget(PictureBudget());
    const std::uint64_t share = PictureBudget() * 2 / 5;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holders[2];
    for (pid_t& holder : holders) {
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            try {
                ReservePictureBytes(share);
            } catch (...) {
                _exit(1);
            }
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
    }
    char byte;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(read(ready[0], &byte, 1), 1);

    EXPECT_THROW(ReservePictureBytes(share), EPictureTooLarge) << "two shares held elsewhere, a third does not fit";
    EXPECT_THROW(CheckPictureBytes(share), EPictureTooLarge);
    EXPECT_LE(PictureBytesLeft(), PictureBudget() - 2 * share);
    // The single plane's cap is one process's, not the processes' together.
    SetSharedPictureBudget(2 * PictureBudget());
    EXPECT_NO_THROW(CheckPictureBytes(share));
    EXPECT_THROW(CheckPictureBytes(PictureBudget() + 1), EPictureTooLarge);
    SetSharedPictureBudget(PictureBudget());
    EXPECT_EQ(PictureBytesReserved(), 0u);

    kill(holders[0], SIGKILL);
    for (int tries = 0; tries < 1000 && kill(holders[0], 0) == 0; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(holders[0]) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (line.find(") Z") != std::string::npos) break;
        usleep(1000);
    }
    EXPECT_NO_THROW(ReservePictureBytes(share)) << "the killed process's share came back before it was waited for";
    ReleasePictureBytes(share);

    kill(holders[1], SIGKILL);
    for (pid_t holder : holders) waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_NO_THROW(CheckPictureBytes(2 * share));

    // A budget chosen for the process is its own: the ledger is left alone.
    const auto ledger = dir / "glasswing-picture-budget";
    const auto before = fs::file_size(ledger);
    {
        BudgetOf own(10 * kMiB);
        TPictureReservation held(8 * kMiB);
        EXPECT_EQ(fs::file_size(ledger), before);
    }
    SetSharedPictureBudget(0);
    SetPictureLedgerFolder("");
    fs::remove_all(dir);
}

// The ledger lives in the user's runtime folder, never through a link planted there.
TEST(PictureLedger, LivesInTheRuntimeFolderButNotThroughALink) {
    char pattern[] = "/tmp/gw-runtime-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path link = dir.string() + "-link";
    fs::create_directory_symlink(dir, link);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    // The tests' own ledger folder would be taken first.
    const char* chosen = std::getenv("GW_PICTURE_LEDGER_DIR");
    const std::string chosenSaved = chosen ? chosen : "";
    unsetenv("GW_PICTURE_LEDGER_DIR");
    for (const auto& [runtime, used] : {std::pair{dir, true}, std::pair{link, false}}) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        SetPictureLedgerFolder("");
        {
            TPictureReservation held(kMiB);
        }
        EXPECT_EQ(fs::exists(dir / "glasswing-picture-budget"), used) << runtime;
        fs::remove(dir / "glasswing-picture-budget");
    }
    if (before)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (chosen) setenv("GW_PICTURE_LEDGER_DIR", chosenSaved.c_str(), 1);
    SetPictureLedgerFolder("");
    fs::remove(link);
    fs::remove_all(dir);
}

TEST(PictureBudget, JpegDeclaringMoreThanTheBudgetIsRefusedBeforeDecoding) {
    const std::string path = GW_FIXTURES "/budget/jpeg_declares_16384.jpg";
    ASSERT_LT(fs::file_size(path), 24u * 1024);
    BudgetOf budget(256 * kMiB);
    TJPEGImage jpeg;
    EXPECT_THROW(jpeg.LoadFromFile(path), EPictureTooLarge);
    EXPECT_TRUE(jpeg.GetEmpty());
}

TEST(PictureBudget, BmpDeclaringMoreThanTheBudgetIsRefused) {
    BudgetOf budget(64 * kMiB);
    // A 54-byte header for 8192 x 8192 at 24 bits (192 MiB) and no pixels at all.
    std::uint8_t bmp[54] = {'B', 'M'};
    auto le32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = std::uint8_t(v >> (8 * i));
    };
    le32(2, 54);
    le32(10, 54);
    le32(14, 40);
    le32(18, 8192);
    le32(22, 8192);
    bmp[26] = 1;
    bmp[28] = 24;
    TMemoryStream stream;
    stream.WriteBuffer(bmp, sizeof bmp);
    stream.SetPosition(0);
    TBitmap bitmap;
    EXPECT_THROW(bitmap.LoadFromStream(stream), EPictureTooLarge);
}

// A named pipe, a directory or a device in a picture's place fails at once with a clear
// message; a named pipe used to hold the process in open() for good.
TEST(RegularFilesOnly, PictureStreamRefusesEverythingElseAtOnce) {
    char pattern[] = "/tmp/gw-fifo-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string fifo = (dir / "f.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        const auto end = testutil::RunInChild(
            [&] {
                try {
                    TFileStream stream(c.path, TFileStream::fmOpenRead);
                    return 1;
                } catch (const EFOpenError& e) {
                    const std::string expected = "Cannot open file \"" + c.path + "\". " + c.reason;
                    return e.Message() == expected ? 0 : 2;
                }
            },
            std::chrono::seconds(1));
        EXPECT_TRUE(end.finished) << c.path << ": still waiting after a second";
        EXPECT_EQ(end.exitCode, 0) << c.path;
    }
    fs::remove_all(dir);
}
