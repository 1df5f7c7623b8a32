// Drawing and animation: timing, loop counts, disposal, stopping, zooming.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <stdexcept>

#include "gif_test_util.h"

using namespace giftest;

namespace {


// Builds small GIF files in memory, loads them into a TGIFImage, draws the image on a keyed canvas
// and checks which frames appear, when, and with what pixels. Playback is driven in two ways:
// SteppedPlay runs the painter inside Draw on a fake clock, so waits can be compared to the
// millisecond, while threaded tests draw and then call ServeUntil, which lets the painter's hooks
// run on the test thread. Frames are told apart by colour, since frame i is usually filled with
// colour index i and checked against the table entry of that index.
gdi::COLORREF Table(int i) {
    const TGIFColor c = TableColor(i);
    return gdi::RGB(c.Red, c.Green, c.Blue);
}

// An animation of 4 x 4 frames in colours 0, 1, 2, ... with the given delays.
Bytes Animation(const std::vector<int>& delays, int loopCount = -1, int loopFrame = 0) {
    // A negative loopCount writes no loop extension at all, which is not the same file as a count
    // of 0. The extension goes just before frame loopFrame, and that position is what later passes
    // start from. Colours repeat after eight frames, because i % 8 keeps pixel values within the 3
    // bits used for the image data.
    GifBuilder b;
    b.Header(4, 4, 2);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (loopCount >= 0 && int(i) == loopFrame) b.Loop(loopCount);
        b.Gce(1, delays[i]).Image(0, 0, 4, 4, Bytes(16, std::uint8_t(i % 8)), 3);
    }
    return b.Trailer().bytes();
}

// Plays an image on this thread, on a clock that moves only when the painter sleeps.
struct SteppedPlay {
    // The hook captures this and the image keeps a pointer to the clock, so the object must stay
    // at one address and outlive any drawing of the image. OnFramePaint is taken here; a test that
    // needs its own hook uses OnFramePainted, which leaves the recording of frames and times
    // intact.
    explicit SteppedPlay(TGIFImage& image) : image(image) {
        image.PainterClock = &clock;
        // Without this the painter would run on its own thread, and Play would return before the
        // frames were recorded.
        image.PaintOptions &= TGIFPaintOptions(~PaintOnThread);
        image.OnFramePaint = [this](TGIFPainter* p) {
            frames.push_back(p->ActiveFrame);
            times.push_back(this->clock.now);
        };
    }
    void Play() {
        canvas = KeyedCanvas(image.GetWidth(), image.GetHeight());
        image.Draw(canvas->Canvas(), Rect(0, 0, image.GetWidth(), image.GetHeight()));
    }
    // Differences between successive frame starts, so n frames give n - 1 gaps and the delay of
    // the last frame never shows up. With fewer than two frames the result is empty.
    std::vector<std::uint32_t> Gaps() const {
        std::vector<std::uint32_t> g;
        for (std::size_t i = 1; i < times.size(); ++i) g.push_back(times[i] - times[i - 1]);
        return g;
    }
    TGIFImage& image;
    FakeClock clock;
    std::unique_ptr<TBitmap> canvas;
    std::vector<int> frames;
    std::vector<std::uint32_t> times;
};

// Runs the calls that painter threads have queued for this thread until done() holds, and returns
// false once limitMs is exceeded. Tests must wait this way and not with a plain Sleep, or the
// hooks they wait for would not get their turn. The condition is tested before the first call, so
// one that already holds returns true at once. The unsigned subtraction stays right when the
// millisecond counter wraps.
template <typename Pred>
bool ServeUntil(Pred done, std::uint32_t limitMs = 5000) {
    const std::uint32_t start = timeGetTime();
    while (!done()) {
        if (timeGetTime() - start > limitMs) return false;
        CheckSynchronize(5);
    }
    return true;
}

// Linux lists one directory per thread of the process here. The dot test skips the "." and ".."
// entries. If the directory can't be opened the result is 0.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// User plus system time of the whole process, summed over its threads, so a busy painter thread
// shows up even while the calling thread sleeps.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- timing ----

TEST(GifPainter, WaitsFollowTheDelayTimes) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({0, 1, 2, 3, 50, 10})).error, "");
    SteppedPlay play(image);
    play.Play();
    EXPECT_EQ(play.frames, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // One delay unit lasts 12 ms at normal speed: 50 gives 600. A delay of 0 is played as 10
    // units, hence 120, and delays 1 and 2 are raised to 3 units, hence 36. The final delay of 10
    // has no frame after it and so no gap.
    EXPECT_EQ(play.Gaps(), (std::vector<std::uint32_t>{120, 36, 36, 36, 600}));
}

TEST(GifPainter, SpeedScalesTheWaits) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({10, 50, 10})).error, "");
    image.PlaybackSpeed = 200;
    SteppedPlay play(image);
    play.Play();
    // The speed is a percentage: 10 units are 120 ms at 100 and 60 ms at 200, and 50 units go from
    // 600 to 300.
    EXPECT_EQ(play.Gaps(), (std::vector<std::uint32_t>{60, 300}));
}

TEST(GifPainter, HalfAnOverrunComesOffTheNextWait) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({10, 10, 10, 10})).error, "");
    SteppedPlay play(image);
    // OnFramePaint has already noted the start of frame 1 when this moves the clock, so the 100 ms
    // fall into the gap between frames 1 and 2.
    image.OnFramePainted = [&](TGIFPainter* p) {
        if (p->ActiveFrame == 1) play.clock.now += 100;  // a slow frame
    };
    play.Play();
    // The second gap is the 100 ms lost plus a wait of 120 - 100 / 2 = 70. The third is back to
    // 120, so the correction is applied once and not carried on.
    EXPECT_EQ(play.Gaps(), (std::vector<std::uint32_t>{120, 100 + 70, 120}));
}

TEST(GifPainter, LongDelaysAreCappedWhenNotThreaded) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({5000, 10})).error, "");
    SteppedPlay play(image);
    play.Play();
    // 5000 units would be 60000 ms; the wait stops at 1000 units, which is 12000 ms.
    EXPECT_EQ(play.Gaps(), (std::vector<std::uint32_t>{1000 * 12}));
}

// ---- passes ----

struct LoopCase {
    const char* name;
    // A function and not the bytes themselves, so the file is built when the test runs and not
    // while the static table is set up.
    std::function<Bytes()> file;
    std::vector<int> frames;
};

Bytes MiddleFrameWithoutPixels() {
    // The second graphic control is followed by a lone zero byte where an image would be, which
    // gives a frame without pixels between two normal ones. The loop count of 3 makes its effect
    // visible on each pass: frame 0 is painted three times, and the last frame, in colour 2, is
    // never reached.
    return GifBuilder()
        .Header(4, 4, 2)
        .Loop(3)
        .Gce(1, 10)
        .Image(0, 0, 4, 4, Bytes(16, 1), 3)
        .Gce(1, 10)
        .Raw({0})
        .Gce(1, 10)
        .Image(0, 0, 4, 4, Bytes(16, 2), 3)
        .Trailer()
        .bytes();
}

// The count is the total number of passes, not of repeats: 3 with two frames gives 0, 1 three
// times over. With the extension before frame 1 of three, the first pass is 0, 1, 2 and the other
// two are 1, 2.
const LoopCase kLoops[] = {
    {"NoLoopExtensionPlaysOnce", [] { return Animation({10, 10}); }, {0, 1}},
    {"LoopCountZeroPlaysOnceWhenNotThreaded", [] { return Animation({10, 10}, 0); }, {0, 1}},
    {"LoopCountThreePlaysThreePasses", [] { return Animation({10, 10}, 3); }, {0, 1, 0, 1, 0, 1}},
    {"LaterPassesStartAtTheLoopingFrame", [] { return Animation({10, 10, 10}, 3, 1); }, {0, 1, 2, 1, 2, 1, 2}},
    {"FrameWithoutPixelsEndsEveryPass", MiddleFrameWithoutPixels, {0, 0, 0}},
};

class Loops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loops, PassesAsTheLoopCountSays) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GetParam().file()).error, "");
    SteppedPlay play(image);
    play.Play();
    EXPECT_EQ(play.frames, GetParam().frames);
}

// The case name becomes part of the test name, so it must be unique in its table and hold letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(Gif, Loops, ::testing::ValuesIn(kLoops), [](const auto& info) { return std::string(info.param.name); });

TEST(GifPainter, AnimationEndsOnItsLastFrameAndKeepsIt) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({1, 1, 1})).error, "");
    // Speed 200 halves a wait, so 10000 cuts it to about a hundredth and the threaded run ends
    // quickly in real time.
    image.PlaybackSpeed = 10000;
    auto canvas = KeyedCanvas(4, 4);
    int ends = 0;
    image.OnPaintEnd = [&](TGIFPainter*) { ++ends; };
    image.Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    ASSERT_TRUE(ServeUntil([&] { return image.ActivePainters.Count() == 0; }));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(image.ScreenPainter, nullptr);
    ASSERT_TRUE(image.CompositeBitmap);
    EXPECT_EQ(PixelOf(*image.CompositeBitmap, 1, 1), Table(2));
    // A later paint shows the composite as it stands and starts nothing.
    auto other = KeyedCanvas(4, 4);
    image.Draw(other->Canvas(), Rect(0, 0, 4, 4));
    EXPECT_EQ(image.ActivePainters.Count(), 0u);
    EXPECT_EQ(PixelOf(*other, 3, 3), Table(2));
}

TEST(GifPainter, LoopCountZeroPlaysWithoutEndOnAThread) {
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, Animation({1, 1}, 0)).error, "");
    image->PlaybackSpeed = 10000;
    auto canvas = KeyedCanvas(4, 4);
    int loops = 0;
    image->OnPaintLoop = [&](TGIFPainter*) { ++loops; };
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    // Five loops stand for "without end": the same file played on the calling thread stops after a
    // single pass. The painter must still be registered afterwards.
    EXPECT_TRUE(ServeUntil([&] { return loops >= 5; }));
    EXPECT_EQ(image->ActivePainters.Count(), 1u);
    // Destroyed by hand because canvas and loops are declared after image and would otherwise go
    // first, while the running painter still draws on the one and its hook counts in the other.
    image.reset();
}

// ---- disposal ----

// Frame 0 fills the picture with colour 0, frame 1 (disposal under test) paints colour 1
// at the top left, frame 2 paints colour 3 at the bottom right.
Bytes DisposalFile(int disposal, bool globalTable, int transparentIndex = -1, int firstDisposal = 1) {
    // Without a global table each image carries a local one, so the pixels still have colours but
    // no global background entry exists. The transparent index applies to frame 0 alone; as that
    // frame is filled with index 0, passing 0 makes the whole of it transparent.
    GifBuilder b;
    b.Header(4, 4, globalTable ? 2 : -1, 2);
    const int local = globalTable ? -1 : 2;
    b.Gce(firstDisposal, 10, transparentIndex).Image(0, 0, 4, 4, Bytes(16, 0), 3, false, local);
    b.Gce(disposal, 10).Image(0, 0, 2, 2, Bytes(4, 1), 3, false, local);
    b.Gce(1, 10).Image(2, 2, 2, 2, Bytes(4, 3), 3, false, local);
    return b.Trailer().bytes();
}

// clearOptions are the paint options taken away for the case, and 0 takes none. The expected
// colour is that of pixel (0, 0), which frames 0 and 1 cover and frame 2 does not.
struct DisposalCase {
    const char* name;
    int disposal;
    bool globalTable;
    int transparentIndex;
    TGIFPaintOptions clearOptions;
    TColor backdrop;
    gdi::COLORREF topLeftAfterLastFrame;
    int firstDisposal = 1;
};

// With PaintTransparent cleared, restoring to background needs a real colour, and the cases fix
// the order of choice: BackdropColor if it is not clNone, then the global table's background
// entry, here index 2, then white. With the option set, the canvas beneath shows through as Key.
const DisposalCase kDisposals[] = {
    {"DoNotDisposeKeepsTheFrame", 1, true, -1, 0, clNone, Table(1)},
    {"RestoreToBackgroundShowsWhatLayUnderThePicture", 2, true, -1, 0, clNone, Key},
    {"RestoreToBackgroundOfATransparentPicture", 2, true, 0, 0, clNone, Key},
    {"WithoutTransparencyUsesTheBackdropColour", 2, true, -1, PaintTransparent, clBlack, gdi::RGB(0, 0, 0)},
    {"WithoutTransparencyUsesTheGlobalBackground", 2, true, -1, PaintTransparent, clNone, Table(2)},
    {"WithoutAnyTableUsesTheWindowColour", 2, false, -1, PaintTransparent, clNone, gdi::RGB(255, 255, 255)},
    {"RestoreToPreviousRemovesTheFrame", 3, true, -1, 0, clNone, Table(0)},
    {"UndefinedDisposalIsNotDrawn", 5, true, -1, 0, clNone, Table(0)},
    // Frame 1 goes back to what frame 0 left: what lay under the picture.
    {"FirstFrameRestoredToBackground", 3, true, -1, 0, clNone, Key, 2},
};

class Disposal : public ::testing::TestWithParam<DisposalCase> {};

// Stepped on this thread, and played on a painter thread, whose first frame the image
// draws itself (keeping what lay under the picture only when something can uncover it).
TEST_P(Disposal, AreaOfTheSecondFrameAfterTheThird) {
    const DisposalCase& c = GetParam();
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "painter thread" : "stepped");
        auto image = std::make_unique<TGIFImage>();
        ASSERT_EQ(Load(*image, DisposalFile(c.disposal, c.globalTable, c.transparentIndex, c.firstDisposal)).error, "");
        image->BackdropColor = c.backdrop;
        std::unique_ptr<SteppedPlay> play;
        if (threaded)
            image->PlaybackSpeed = 100000;
        else
            play = std::make_unique<SteppedPlay>(*image);
        // Must follow the creation of SteppedPlay only in the sense that both edit the same option
        // set; each clears its own bits and leaves the rest, so neither undoes the other.
        image->PaintOptions &= TGIFPaintOptions(~c.clearOptions);
        std::vector<gdi::COLORREF> topLeft, bottomRight;
        // reset() empties the unique_ptr before it deletes the object, so a hook running during
        // the destruction could not reach the image through image, but can through raw.
        TGIFImage* raw = image.get();
        image->OnFramePainted = [&](TGIFPainter*) {
            TBitmap& shown = *raw->CompositeBitmap;
            topLeft.push_back(PixelOf(shown, 0, 0));
            bottomRight.push_back(PixelOf(shown, 3, 3));
        };
        if (threaded) {
            auto canvas = KeyedCanvas(4, 4);
            image->Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
            EXPECT_TRUE(ServeUntil([&] { return topLeft.size() >= 3; }));
            // Ends the painter while canvas, a local of this block, still exists.
            image.reset();
        } else {
            play->Play();
        }
        ASSERT_EQ(topLeft.size(), 3u);
        // Undefined disposal values are left out, because frame 1 is then not drawn and the pixel
        // keeps the colour of frame 0.
        if (c.disposal <= 3) {
            EXPECT_EQ(topLeft[1], Table(1)) << "the frame itself is shown";
        }
        EXPECT_EQ(topLeft[2], c.topLeftAfterLastFrame);
        EXPECT_EQ(bottomRight[2], Table(3));
    }
}

INSTANTIATE_TEST_SUITE_P(Gif, Disposal, ::testing::ValuesIn(kDisposals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- stepping a paused animation ----

// One frame of a stepping fixture: where it lies, its colour (or, with a transparent index,
// a chequer of that index and the colour), its disposal.
struct StepFrame {
    int left, top, width, height, colour, disposal, transparentIndex;
};

struct SteppingCase {
    const char* name;
    std::vector<StepFrame> frames;  // on a 4 x 4 picture that loops without end
};

// Frames are given as left, top, width, height, colour, disposal, transparent index. Each fixture
// needs at least three frames, since the test below steps to frame n / 2 + 1, and colours must
// stay below 8 to fit the 3-bit pixels.
const SteppingCase kStepping[] = {
    {"KeptFramesBuildOnEachOther", {{0, 0, 4, 4, 0, 1, -1}, {0, 0, 2, 2, 1, 1, -1}, {2, 2, 2, 2, 3, 1, -1},
                                    {3, 0, 1, 1, 4, 1, -1}}},
    {"RestoreToBackgroundAndToPrevious", {{0, 0, 4, 4, 0, 1, -1}, {0, 0, 2, 2, 1, 2, -1}, {1, 1, 2, 2, 2, 3, -1},
                                          {2, 2, 2, 2, 3, 1, -1}, {0, 3, 4, 1, 5, 3, -1}, {3, 0, 1, 4, 6, 2, -1}}},
    {"TransparentFramesShowWhatLayUnder", {{0, 0, 4, 4, 1, 1, 0}, {1, 0, 3, 3, 2, 2, 0}, {0, 1, 3, 3, 4, 1, 0},
                                           {0, 0, 4, 4, 5, 3, 0}}},
    // Each pass clears the first frame's area only; the rest is what the last pass left.
    {"APartFirstFrame", {{0, 0, 2, 2, 1, 1, 0}, {3, 3, 1, 1, 2, 1, -1}, {2, 0, 2, 1, 3, 1, -1}}},
    // A frame over the whole picture hides all before it, unless it has a transparent index
    // or is taken away again.
    {"WholeFramesMidway", {{0, 0, 4, 4, 0, 1, -1}, {0, 0, 1, 1, 1, 1, -1}, {0, 0, 4, 4, 2, 1, 0},
                           {1, 1, 1, 1, 3, 1, -1}, {0, 0, 4, 4, 4, 3, -1}, {2, 2, 1, 1, 5, 1, -1},
                           {0, 0, 4, 4, 6, 1, -1}, {3, 3, 1, 1, 7, 1, -1}}},
};

Bytes SteppingFile(const std::vector<StepFrame>& frames) {
    GifBuilder b;
    b.Header(4, 4, 2);
    b.Loop(0);
    for (const StepFrame& f : frames) {
        Bytes pixels(std::size_t(f.width * f.height), std::uint8_t(f.colour));
        // Marks every second pixel in row order, starting with the first. In a 3 x 3 frame this
        // gives a true chequer with the corners and the centre transparent; with an even width the
        // marked pixels line up in columns.
        if (f.transparentIndex >= 0)
            for (std::size_t i = 0; i < pixels.size(); i += 2) pixels[i] = std::uint8_t(f.transparentIndex);
        b.Gce(f.disposal, 10, f.transparentIndex).Image(f.left, f.top, f.width, f.height, pixels, 3);
    }
    return b.Trailer().bytes();
}

std::vector<gdi::COLORREF> AllPixels(const TBitmap& bitmap) {
    std::vector<gdi::COLORREF> all;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x) all.push_back(PixelOf(bitmap, x, y));
    return all;
}

class Stepping : public ::testing::TestWithParam<SteppingCase> {};

// Going back shows each frame as the first pass showed it, whatever the later passes drew.
TEST_P(Stepping, BackShowsEachFrameAsFirstShownAndWrapsAtTheStart) {
    const auto& frames = GetParam().frames;
    const int n = int(frames.size());
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, SteppingFile(frames)).error, "");
    // Paused before the first Draw, so frame 0 is painted and then nothing moves until a step asks
    // for it. Otherwise the animation could add frames to shown between steps.
    ASSERT_TRUE(image->SetAnimationPaused(true));
    std::vector<std::pair<int, std::vector<gdi::COLORREF>>> shown;
    // Copies the pixels at once, because later frames are drawn into the same composite bitmap.
    image->OnFramePainted = [&](TGIFPainter* p) { shown.push_back({p->ActiveFrame, AllPixels(*image->CompositeBitmap)}); };
    auto canvas = KeyedCanvas(4, 4);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    ASSERT_TRUE(ServeUntil([&] { return shown.size() == 1; }));
    // Takes the count before asking for the step, then serves the painter until one more frame has
    // been recorded. False means that no frame came within the time limit.
    auto step = [&](int by) {
        const std::size_t before = shown.size();
        EXPECT_TRUE(image->StepAnimation(by));
        return ServeUntil([&] { return shown.size() > before; });
    };
    for (int i = 1; i < n; ++i) ASSERT_TRUE(step(1));
    std::vector<std::vector<gdi::COLORREF>> firstPass;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(shown[std::size_t(i)].first, i);
        firstPass.push_back(shown[std::size_t(i)].second);
    }
    // Only the index is checked here: when frame 0 covers part of the picture, the second pass may
    // show it over remains of the first and so differ from firstPass[0].
    ASSERT_TRUE(step(1));
    ASSERT_EQ(shown.back().first, 0) << "forward from the last frame wraps";

    // Back from the start of the second pass through every frame, forward once midway,
    // and over the start to the last frame.
    std::vector<int> expected;
    std::vector<int> steps;
    // For n = 3 the steps are -1, -1, 1, -1, -1, -1 and the frames 2, 1, 2, 1, 0, 2. The turn at n
    // / 2 checks that going forward still works after going back, and the last step crosses the
    // start.
    for (int i = n - 1; i >= 0; --i) {
        steps.push_back(-1);
        expected.push_back(i);
        if (i == n / 2) {
            steps.push_back(1);
            expected.push_back(i + 1);
            steps.push_back(-1);
            expected.push_back(i);
        }
    }
    steps.push_back(-1);
    expected.push_back(n - 1);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        ASSERT_TRUE(step(steps[k])) << "step " << k;
        ASSERT_EQ(shown.back().first, expected[k]) << "step " << k;
        EXPECT_EQ(shown.back().second, firstPass[std::size_t(expected[k])]) << "step " << k << " to frame " << expected[k];
    }
    image.reset();
}

INSTANTIATE_TEST_SUITE_P(Gif, Stepping, ::testing::ValuesIn(kStepping),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- drawing ----

TEST(GifPainter, ZoomShowsTheCompositeStretchedWithoutASecondPainter) {
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, Animation({100, 100})).error, "");
    auto screen = KeyedCanvas(4, 4);
    image->Draw(screen->Canvas(), Rect(0, 0, 4, 4));
    ASSERT_EQ(image->ActivePainters.Count(), 1u);
    EXPECT_EQ(PixelOf(*screen, 2, 2), Table(0)) << "the first frame shows in the first paint";

    TBitmap zoom;
    zoom.SetSize(8, 8);
    zoom.Canvas()->StretchDraw(Rect(0, 0, 8, 8), image.get());
    EXPECT_EQ(image->ActivePainters.Count(), 1u);
    // Each composite pixel covers a 2 x 2 block, so halving the coordinates finds its source. The
    // 1200 ms delay keeps frame 0 in place during the comparison.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(PixelOf(zoom, x, y), PixelOf(*image->CompositeBitmap, x / 2, y / 2));
    image.reset();
}

TEST(GifPainter, RepaintOfTheSameRectangleDrawsTheComposite) {
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, Animation({100, 100})).error, "");
    auto screen = KeyedCanvas(4, 4);
    image->Draw(screen->Canvas(), Rect(0, 0, 4, 4));
    // Comparing the pointer as well as the count tells a kept painter from one that was stopped
    // and replaced.
    TGIFPainter* first = image->ScreenPainter;
    image->Draw(screen->Canvas(), Rect(0, 0, 4, 4));
    EXPECT_EQ(image->ScreenPainter, first);
    EXPECT_EQ(image->ActivePainters.Count(), 1u);
    image.reset();
}

TEST(GifPainter, StillOptionsDrawTheFirstFrameOnly) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({10, 10})).error, "");
    image.PaintOptions &= TGIFPaintOptions(~PaintAnimated);
    auto canvas = KeyedCanvas(4, 4);
    image.Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    // No painter and no composite: the frame goes straight to the canvas.
    EXPECT_EQ(image.ActivePainters.Count(), 0u);
    EXPECT_FALSE(image.CompositeBitmap);
    EXPECT_EQ(PixelOf(*canvas, 1, 1), Table(0));
}

TEST(GifPainter, StretchedTransparentFrameKeepsTheBackgroundThroughItsMask) {
    const Bytes pixels = {0, 1, 1, 0, 2, 2, 3, 1, 1};  // transparent index 1
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(3, 3, 1).Gce(1, 0, 1).Image(0, 0, 3, 3, pixels).Trailer().bytes()).error, "");
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        auto canvas = KeyedCanvas(3 * scale, 3 * scale);
        image.Draw(canvas->Canvas(), Rect(0, 0, 3 * scale, 3 * scale));
        for (int y = 0; y < 3 * scale; ++y)
            for (int x = 0; x < 3 * scale; ++x) {
                // Maps a canvas pixel back to its source: at scale 2, x = 3 and y = 0 give
                // pixels[1], which is the transparent index, so Key must remain there.
                const int index = pixels[std::size_t(y / scale) * 3 + x / scale];
                ASSERT_EQ(PixelOf(*canvas, x, y), index == 1 ? Key : Table(index)) << x << "," << y;
            }
    }
}

TEST(GifPainter, TiledDrawingRepeatsThePicture) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(2, 2, 1).Image(0, 0, 2, 2, {0, 1, 2, 3}).Trailer().bytes()).error, "");
    image.PaintOptions |= PaintTiled;
    // Five is not a multiple of the 2 x 2 picture, so the last column and row also check tiles
    // that are cut off at the edge.
    auto canvas = KeyedCanvas(5, 5);
    image.Draw(canvas->Canvas(), Rect(0, 0, 5, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelOf(*canvas, x, y), Table((y % 2) * 2 + x % 2)) << x << "," << y;
}

TEST(GifPainter, MapFrameRectScalesAndRounds) {
    TGIFImage image;
    ASSERT_EQ(Load(image, GifBuilder().Header(3, 3, 1).Image(1, 1, 1, 2, {0, 0}).Trailer().bytes()).error, "");
    // The edges are scaled and rounded, not the size: the width comes out as 67 - 33 = 34,
    // although 100 / 3 alone would round to 33. Frames that touch in the picture therefore touch
    // on the canvas too.
    const gdi::RECT r = image.Images[0]->MapFrameRect(Rect(10, 20, 10 + 100, 20 + 50));
    EXPECT_EQ(r.left, 10 + 33);    // 100 / 3 = 33.3
    EXPECT_EQ(r.top, 20 + 17);     // 50 / 3 = 16.7
    EXPECT_EQ(r.right, 10 + 67);   // 200 / 3 = 66.7
    EXPECT_EQ(r.bottom, 20 + 50);
}

TEST(GifPainter, EmptyRectangleStartsNoPainter) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({10, 10})).error, "");
    auto canvas = KeyedCanvas(4, 4);
    // The rectangle is 0 wide but 2 high, so one empty dimension is enough to be refused.
    EXPECT_EQ(image.StartPainter(canvas->Canvas(), Rect(2, 2, 2, 4), image.PaintOptions), nullptr);
    EXPECT_EQ(image.ActivePainters.Count(), 0u);
}

// ---- stopping ----

TEST(GifPainter, DestroyingTheImageStopsAPainterInALongDelay) {
    // Painters of earlier tests may still be on their way out; start from a quiet process.
    const std::uint32_t settle = timeGetTime();
    while (ThreadCount() > 1 && timeGetTime() - settle < 3000) Sleep(5);
    const int threadsBefore = ThreadCount();
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, Animation({1000, 1000})).error, "");  // 12 s per frame
    auto canvas = KeyedCanvas(4, 4);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    ASSERT_EQ(image->ActivePainters.Count(), 1u);
    EXPECT_GT(ThreadCount(), threadsBefore) << "the painter runs on a thread of its own";
    Sleep(50);  // the painter is now in its wait
    const std::uint32_t start = timeGetTime();
    image.reset();
    const std::uint32_t took = timeGetTime() - start;
    EXPECT_LT(took, 3000u) << "stopping must not wait for the frame delay";
    // A thread may stay listed for a moment after it has been told to end, so its disappearance is
    // polled for and not expected at once.
    const std::uint32_t gone = timeGetTime();
    while (ThreadCount() > threadsBefore && timeGetTime() - gone < 3000) Sleep(5);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(GifPainter, IdleAnimationSleepsOnItsEvent) {
    auto image = std::make_unique<TGIFImage>();
    ASSERT_EQ(Load(*image, Animation({1000, 1000})).error, "");
    auto canvas = KeyedCanvas(4, 4);
    image->Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    // Lets the first paint and the thread's start-up pass, so that they don't count as use during
    // the wait.
    Sleep(20);
    const double before = CpuSeconds();
    Sleep(400);
    const double used = CpuSeconds() - before;
    // A spinning thread would use about 0.4 s of processor time during the 400 ms sleep; the limit
    // of 0.1 leaves room for noise.
    EXPECT_LT(used, 0.1) << "a waiting painter must not spin";
    image.reset();
}

TEST(GifPainter, ReloadingStopsTheRunningPainter) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({1, 1}, 0)).error, "");
    image.PlaybackSpeed = 10000;
    auto canvas = KeyedCanvas(4, 4);
    image.Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    // The condition never holds, so this just serves the painter for 30 ms. The endless loop makes
    // sure that it is still running when the second file is loaded.
    ServeUntil([] { return false; }, 30);
    ASSERT_EQ(Load(image, Animation({1, 1, 1})).error, "");
    EXPECT_EQ(image.ActivePainters.Count(), 0u);
    EXPECT_FALSE(image.CompositeBitmap);
    EXPECT_EQ(image.ScreenPainter, nullptr);
}

TEST(GifPainter, ExceptionInARunEndsItQuietly) {
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "threaded" : "not threaded");
        TGIFImage image;
        ASSERT_EQ(Load(image, Animation({1, 1, 1}, 0)).error, "");
        image.PlaybackSpeed = 10000;
        FakeClock clock;
        if (!threaded) {
            image.PaintOptions &= TGIFPaintOptions(~PaintOnThread);
            image.PainterClock = &clock;
        }
        int painted = 0;
        image.OnFramePainted = [&](TGIFPainter*) {
            // The second call belongs to frame 1, which is already in the composite; this is why
            // colour 1 is expected below. A count of exactly 2 shows that no frame was painted
            // after the throw.
            if (++painted == 2) throw std::runtime_error("hook failed");
        };
        auto canvas = KeyedCanvas(4, 4);
        EXPECT_NO_THROW(image.Draw(canvas->Canvas(), Rect(0, 0, 4, 4)));
        EXPECT_TRUE(ServeUntil([&] { return image.ActivePainters.Count() == 0; }));
        EXPECT_EQ(painted, 2);
        ASSERT_TRUE(image.CompositeBitmap) << "the animation stays where it was";
        EXPECT_EQ(PixelOf(*image.CompositeBitmap, 0, 0), Table(1));
    }
}

TEST(GifPainter, HooksRunOnTheUserInterfaceThread) {
    TGIFImage image;
    ASSERT_EQ(Load(image, Animation({1, 1})).error, "");
    image.PlaybackSpeed = 10000;
    bool allOnUi = true;
    int calls = 0;
    // Plain variables without a lock are enough as long as the hooks run on this thread, which is
    // the very thing under test.
    auto note = [&](TGIFPainter*) {
        allOnUi = allOnUi && IsMainThread();
        ++calls;
    };
    image.OnPaintStart = image.OnFramePaint = image.OnFramePainted = image.OnPaintEnd = note;
    auto canvas = KeyedCanvas(4, 4);
    image.Draw(canvas->Canvas(), Rect(0, 0, 4, 4));
    ASSERT_TRUE(ServeUntil([&] { return image.ActivePainters.Count() == 0; }));
    EXPECT_TRUE(allOnUi);
    // One start, two frames with a paint and a painted call each, and one end: 6 calls.
    EXPECT_EQ(calls, 1 + 2 * 2 + 1);
}

}  // namespace
