// The real program under Xvfb: the picture window, the control channel, one operation screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "E2E.h"
#include "platform/os/ControlChannel.h"

namespace fs = std::filesystem;

namespace {

class EndToEnd : public OnDisplay {};

TEST_F(EndToEnd, JpegOpensUnframedAtItsSizeCentredAndShowsThePicture) {
    const fs::path photo = app.dir / "photo.jpg";
    WriteBytes(photo, JpegBytes(301, 201));
    app.Start({photo.string()});
    WindowInfo w;
    ASSERT_TRUE(x.WaitForWindow("photo.jpg", w));
    EXPECT_FALSE(w.framed);
    EXPECT_EQ(w.width, 301);
    EXPECT_EQ(w.height, 201);
    EXPECT_EQ(w.x, 960 - 150);
    EXPECT_EQ(w.y, 540 - 100);
    int pw = 0, ph = 0;
    const auto expected = DecodedPixels(photo.string(), pw, ph);
    std::vector<std::uint32_t> shown;
    for (int i = 0; i < 100 && shown != expected; ++i) {  // until the first paint has landed
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = x.Grab(w.x, w.y, pw, ph);
    }
    EXPECT_TRUE(shown == expected) << "the window does not show the decoded picture";
}

// The database (its libraries and the key) is prepared for the menu only once the pointer
// moves over the picture: a window mapped under a resting pointer, as each of a large drop
// is, leaves it alone.
TEST_F(EndToEnd, TheDatabaseWaitsForThePointerToMoveOverThePicture) {
    const auto databaseLoaded = [](pid_t pid) {
        return FileText("/proc/" + std::to_string(pid) + "/maps").find("libsqlcipher") != std::string::npos;
    };
    ASSERT_TRUE(MouseTo(960, 540));
    const fs::path photo = app.dir / "photo.jpg";
    WriteBytes(photo, JpegBytes(301, 201));
    const pid_t pid = app.Start({photo.string()});
    WindowInfo w;
    ASSERT_TRUE(x.WaitForWindow("photo.jpg", w));
    int pw = 0, ph = 0;
    const auto expected = DecodedPixels(photo.string(), pw, ph);
    ASSERT_TRUE(Settle([&] { return x.Grab(w.x, w.y, pw, ph) == expected; })) << "the picture never showed";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(databaseLoaded(pid)) << "entered without a move, yet the database was loaded";
    Glide(960, 540, 990, 560);
    EXPECT_TRUE(Settle([&] { return databaseLoaded(pid); })) << "a move over the picture did not load the database";
}

// The library formats' readers are a module beside the program, opened at the first such
// picture: each format opens and shows its pixels. Without the module such a picture fails
// as a broken file does (its boxes, the reason logged, status 1).
TEST_F(EndToEnd, LibraryFormatsOpenThroughTheirModule) {
    for (const char* name : {"still_lossy.webp", "still_lossy.avif", "still.heic", "still_lzw.tif", "still_lossy.jxl"}) {
        SCOPED_TRACE(name);
        fs::copy_file(fs::path(GW_FIXTURES) / "formats" / name, app.dir / name);
        app.Start({(app.dir / name).string()});
        WindowInfo w;
        ASSERT_TRUE(x.WaitForWindow(name, w));
        EXPECT_EQ(w.width, 40);
        EXPECT_EQ(w.height, 24);
        // The fixtures' top-left pixel is dark red-blue (0, 0, 128 before coding).
        EXPECT_TRUE(Settle([&] {
            const std::uint32_t p = x.Grab(w.x, w.y, 1, 1)[0];
            return (p >> 16) < 24 && ((p >> 8) & 255) < 24 && (p & 255) > 100;
        })) << "the window does not show the picture";
    }
    fs::remove(app.dir / "glasswing-formats.so");
    const pid_t pid = app.Start({(app.dir / "still_lossy.webp").string()});
    int status = -1;
    for (int i = 0; i < 100 && (status = app.WaitExit(pid, 0)) == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string& title : x.MappedTitles())
            if (title == "Glasswing") Xdo({"key", "Return"});
    }
    EXPECT_EQ(status, 1);
    std::string log;
    for (const auto& e : fs::directory_iterator(app.dir / "log")) log += FileText(e.path());
    EXPECT_NE(log.find("the reader of this format cannot be loaded"), std::string::npos) << log;
}

// A picture that cannot be read: its two boxes, then the process ends (status 1) instead of
// leaving a window nobody can see or close.
TEST_F(EndToEnd, APictureThatCannotBeReadEndsItsProcessOnceItsBoxesAreAnswered) {
    fs::create_directories(app.dir / "folder.jpg");
    WriteBytes(app.dir / "notes.txt", {'h', 'i'});
    WriteBytes(app.dir / "broken.png", {0x89, 'P', 'N', 'G'});
    for (const char* name : {"missing.jpg", "folder.jpg", "notes.txt", "broken.png"}) {
        SCOPED_TRACE(name);
        // The tests' own switch for recorded boxes does nothing to the program itself.
        const pid_t pid = app.Start({(app.dir / name).string()}, {"GLASSWING_RECORD_DIALOGS=1"});
        int boxes = 0, status = -1;
        for (int i = 0; i < 100 && (status = app.WaitExit(pid, 0)) == -1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const std::string& title : x.MappedTitles()) {
                if (title != "Glasswing") continue;
                Xdo({"key", "Return"});
                ++boxes;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        }
        EXPECT_EQ(status, 1);
        EXPECT_GE(boxes, 2) << "the failure and the path were shown";
        for (const std::string& title : x.MappedTitles()) EXPECT_NE(title, name) << "a window was left";
    }
}

TEST_F(EndToEnd, KeyCode46ThroughTheControlChannelEndsThePictureProcess) {
    const fs::path photo = app.dir / "a b.jpg";
    WriteBytes(photo, JpegBytes(64, 64));
    const pid_t pid = app.Start({photo.string(), "Glasswing_5"});
    WindowInfo w;
    ASSERT_TRUE(x.WaitForWindow("a b.jpg", w));
    os::WindowId target = 0;
    for (int i = 0; i < 200 && !target; ++i) {
        target = os::FindWindowByTitle("Glasswing_5");
        if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(target, 0u);
    os::ActivateWindow(target);
    os::SendKeyDown(target, 250);
    os::SendKeyDown(target, 47);
    EXPECT_EQ(app.WaitExit(pid, 300), -1) << "other key codes change nothing";
    // All of that on the one connection the toolkit holds: the server's clients are few,
    // and the whole desktop shares them.
    EXPECT_EQ(XClientsOf(pid), 1);
    os::SendKeyDown(target, 46);
    EXPECT_EQ(app.WaitExit(pid, 5000), 0);
    EXPECT_EQ(os::FindWindowByTitle("Glasswing_5"), 0u);
}

TEST_F(EndToEnd, OnlyOneOperationScreenAtATime) {
    const pid_t first = app.Start({});
    WindowInfo w;
    ASSERT_TRUE(x.WaitForWindow("操作画面", w));
    const pid_t second = app.Start({});
    EXPECT_EQ(app.WaitExit(second, 5000), 0) << "a second operation screen must end at once";
    EXPECT_FALSE(fs::exists(app.dir / "log" / "Glasswing.log")) << "and write no log line";
    int screens = 0;
    for (const auto& t : x.MappedTitles()) screens += t == "操作画面";
    EXPECT_EQ(screens, 1);

    kill(first, SIGTERM);
    ASSERT_NE(app.WaitExit(first, 5000), -1);
    const pid_t third = app.Start({});
    EXPECT_EQ(app.WaitExit(third, 1000), -1) << "after the first has ended, a new start is the operation screen";
    EXPECT_TRUE(x.WaitForWindow("操作画面", w));
}

}  // namespace

namespace {

// An animation whose every frame waits 12 seconds: closing must not wait for the painter.
TEST_F(EndToEnd, ClosingDuringALongFrameDelayEndsTheProcessAtOnce) {
    std::ifstream in(GW_TESTDATA "/gif-animation-suite/gifs/animated_loop.gif", std::ios::binary);
    std::vector<std::uint8_t> gif((std::istreambuf_iterator<char>(in)), {});
    int patched = 0;
    for (size_t i = 0; i + 5 < gif.size(); ++i)
        if (gif[i] == 0x21 && gif[i + 1] == 0xF9 && gif[i + 2] == 0x04) {
            gif[i + 4] = 1000 & 0xFF, gif[i + 5] = 1000 >> 8;  // delay in 1/100 s units
            ++patched;
        }
    ASSERT_GT(patched, 1);
    const fs::path anim = app.dir / "slow.gif";
    WriteBytes(anim, gif);
    const pid_t pid = app.Start({anim.string(), "Glasswing_9"});
    WindowInfo w;
    ASSERT_TRUE(x.WaitForWindow("slow.gif", w));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the painter is in its wait now
    os::WindowId target = os::FindWindowByTitle("Glasswing_9");
    ASSERT_NE(target, 0u);
    const auto start = std::chrono::steady_clock::now();
    os::SendKeyDown(target, 46);
    // Far inside the 12-second wait: the painter was stopped, not waited out.
    EXPECT_EQ(app.WaitExit(pid, 6000), 0) << "ended cleanly, not by a signal";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

}  // namespace
