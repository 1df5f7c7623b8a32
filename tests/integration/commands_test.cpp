// The picture window's display commands, saving the current display, and what the mouse
// and the wheel do to the window.
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

#include <jpeglib.h>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "platform/ui/Application.h"
#include "store/unSetting.h"

namespace fs = std::filesystem;

namespace {

// Drives the picture window in-process: it opens generated bitmaps with known pixels, sends
// commands and synthetic mouse or wheel events, and compares rectangles, grip positions, saved
// files, log lines and recorded dialogs with exact values. The window and the picture in it have
// separate rectangles, and many checks cover both, since a command may change one and must leave
// the other. Opening a picture sets up process-wide objects such as GraphUtil, so
// FreePictureGlobals runs in TearDown and also at the end of each round where a loop opens several
// pictures. The saving tests start from a panned picture in a resized window, which makes the
// display differ from the source.
class PictureCommands : public AppDirFixture {
protected:
    std::unique_ptr<TfrmPictBody> Open(const std::string& name, int w, int h) {
        WriteFile(name, PatternBmp(w, h));
        return OpenPicture(Path(name));
    }
    void TearDown() override {
        FreePictureGlobals();
        AppDirFixture::TearDown();
    }
    // Start of a log line once the date and time are cut off. Callers look for it with rfind(...,
    // 0) == 0, which accepts a match at position 0 alone, so the text after the id stays free.
    static std::string Logged(int id) { return " :: エラーが発生しました :: MESSAGE_ID=" + std::to_string(id) + " :: "; }
    static std::vector<std::uint8_t> Bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Comparing the four numbers as one value makes a failed check print both whole rectangles. A
// window's left and top are screen positions; a picture's are relative to its window, so an
// unpanned picture has 0, 0.
struct Geometry {
    int left, top, width, height;
    bool operator==(const Geometry&) const = default;
};
// Must stay in the same namespace as Geometry, because the test library finds it by
// argument-dependent lookup; otherwise failures print raw bytes.
std::ostream& operator<<(std::ostream& o, const Geometry& g) {
    return o << "(" << g.left << ", " << g.top << ") " << g.width << " × " << g.height;
}
Geometry WindowOf(const TfrmPictBody& f) { return {f.WindowLeft(), f.WindowTop(), f.WindowWidth(), f.WindowHeight()}; }
Geometry PictureOf(const TfrmPictBody& f) {
    return {f.PictureLeft(), f.PictureTop(), f.PictureWidth(), f.PictureHeight()};
}

// ---- display commands ----

TEST_F(PictureCommands, ScreenSizeFitsThePictureAndPlacesTheWindowAtAnEdge) {
    // The smaller of 1920 / w and 1080 / h is the scale. A 300 × 1000 picture takes 1.08 and
    // becomes 324 × 1080, with left (1920 − 324) / 2 = 798 and top 0. A 1000 × 300 picture takes
    // 1.92 and fills the width, less the pixel lost to truncation, with top (1080 − 575) / 2 =
    // 252.
    struct Case {
        int w, h;
        Geometry window;
    } cases[] = {{800, 600, {240, 0, 1439, 1079}},   // the 32-bit 1.8 loses a pixel
                 {640, 480, {240, 0, 1440, 1080}},
                 {300, 1000, {798, 0, 324, 1080}},
                 {1000, 300, {0, 252, 1919, 575}}};  // the width decides
    for (const auto& c : cases) {
        auto form = Open("p.bmp", c.w, c.h);
        form->btnScreenSizeClick();
        EXPECT_EQ(WindowOf(*form), c.window) << c.w << " × " << c.h;
        EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, c.window.width, c.window.height}));
        // The grip sits 33 pixels in from the right and bottom edges, so a resize that forgot to
        // move it would fail here even with the right window size.
        EXPECT_EQ(form->lblSizeRB->pos(), QPoint(c.window.width - 33, c.window.height - 33));
        FreePictureGlobals();
    }
}

TEST_F(PictureCommands, ScreenSizeOfAnEmptyPictureFailsToTheDefaultBoxAndChangesNothing) {
    auto form = OpenPicture(Path("missing.jpg"));
    // Opening a missing file may itself show something, so the record is emptied to leave only
    // what the command causes.
    dialogs.shown.clear();
    // RunGuarded returns false when the call throws and puts the exception's text in the error
    // dialog. The width and height are 0 here, so working out the scale divides by zero before any
    // geometry is set.
    EXPECT_FALSE(ui::RunGuarded([&] { form->btnScreenSizeClick(); }));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "error:Floating point division by zero");
    // A window of no size centred on 1920 × 1080 lands at 960, 540, where opening left it.
    EXPECT_EQ(WindowOf(*form), (Geometry{960, 540, 0, 0}));
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 0, 0}));
}

TEST_F(PictureCommands, ExpandReduceAndOriginalSizeTruncateAndDrawFromTheSource) {
    auto form = Open("p.bmp", 100, 100);
    const Geometry start = WindowOf(*form);
    // The steps build on one another: 100 × 1.25 = 125, then 125 × 0.75 = 93.75 cut to 93, then
    // back to 100, then 75, and a double click enlarges 75 × 1.25 = 93.75 to 93 again. Reordering
    // the rows changes the expected sizes.
    struct Step {
        const char* command;
        int size;
    } steps[] = {{"expand", 125}, {"reduce", 93}, {"original", 100}, {"reduce", 75}, {"double click", 93}};
    for (const auto& s : steps) {
        const std::string command = s.command;
        if (command == "expand") form->FvExpand();
        if (command == "reduce") form->FvReduce();
        if (command == "original") form->btnOrgSizeClick();
        if (command == "double click") {
            QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            // Sent to the picture widget and not called as a method, so the path from the event to
            // the enlarging command is covered too.
            QApplication::sendEvent(form->imgMainPict, &click);
        }
        EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, s.size, s.size})) << command;
        EXPECT_EQ(WindowOf(*form), (Geometry{start.left, start.top, s.size, s.size})) << command;
        EXPECT_EQ(form->lblSizeRB->pos(), QPoint(s.size - 33, s.size - 33)) << command;
    }
    // The original-size command shows the loaded picture again, not a scaled copy of it.
    form->btnOrgSizeClick();
    EXPECT_NE(form->imgMainPict->Picture().Graphic(), nullptr);
    // The window holds a graphic object of its own, apart from the one kept as the source in
    // GraphUtil.
    EXPECT_NE(form->imgMainPict->Picture().Graphic(), GraphUtil->OriginalImage()->Picture().Graphic());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

// The enlarged picture is drawn from the source, and the window shows it.
TEST_F(PictureCommands, AnExpandedPictureIsShownScaled) {
    auto form = Open("p.bmp", 64, 48);
    form->FvExpand();
    // Captures what the window displays; with automatic sizing the window has grown with the
    // picture, 64 × 1.25 = 80 wide and 48 × 1.25 = 60 high.
    const auto shown = form->CaptureDisplay();
    ASSERT_EQ(shown->GetWidth(), 80);
    int wrong = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            // The pattern's red grows by 5 a column and wraps at 256, its green by 3 a row, and
            // its blue stays 128. Display column 79 maps back to 79 × 64 / 80 = 63, whose red is
            // 315 − 256 = 59; the byte cast gives the same wrap.
            const gdi::COLORREF c = gdi::GetPixel(shown->Canvas()->Handle(), x, y);
            const int sx = x * 64 / 80, sy = y * 48 / 60;  // a resampling stays within a step of this
            wrong += std::abs(gdi::GetRValue(c) - std::uint8_t(sx * 5)) > 6 || std::abs(gdi::GetGValue(c) - sy * 3) > 6 ||
                     gdi::GetBValue(c) != 128;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PictureCommands, WithAutoSizeOffThePictureScalesInsideAnUnchangedWindow) {
    // Has to be written before the picture is opened, because the settings are read while the
    // window is being created.
    WriteSettings("false");
    auto form = Open("p.bmp", 100, 100);
    const Geometry start = WindowOf(*form);
    form->FvExpand();
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 125, 125}));
    EXPECT_EQ(WindowOf(*form), start);
    form->btnScreenSizeClick();  // from the 125 × 125 picture
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 1080, 1080}));
    // The picture grows to 1080 × 1080 but the window stays 100 × 100, so the left is (1920 − 100)
    // / 2 = 910. Placing it by the picture's size would give 420.
    EXPECT_EQ(WindowOf(*form), (Geometry{910, 0, 100, 100})) << "placed from the window's own size";
    form->btnOrgSizeClick();
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 100, 100}));
    EXPECT_EQ(WindowOf(*form), (Geometry{910, 0, 100, 100}));
}

// Without its source picture a stretch fails: expand logs 6505, reduce and the others let
// the failure through to the default error box.
TEST_F(PictureCommands, FailuresGoWhereEachCommandSendsThem) {
    auto form = Open("p.bmp", 100, 100);
    TGraphUtil* keep = GraphUtil;
    // Taking the source away makes each stretch fail without a damaged file. The pointer is kept
    // so that it can be put back for the cleanup in TearDown.
    GraphUtil = nullptr;
    form->FvExpand();
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(Logged(6505), 0), 0u) << lines[0];
    dialogs.shown.clear();
    EXPECT_FALSE(ui::RunGuarded([&] { form->FvReduce(); }));
    EXPECT_FALSE(ui::RunGuarded([&] { form->btnOrgSizeClick(); }));
    EXPECT_EQ(dialogs.shown.size(), 2u);
    // Still the single line from expand: the two commands that failed after it reach the dialogs
    // and add nothing to the log.
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 100, 100}));
    EXPECT_EQ(WindowOf(*form).width, 100);
    GraphUtil = keep;
}

TEST_F(PictureCommands, MinimiseReturnsTrueAndLeavesTheGeometry) {
    auto form = Open("p.bmp", 120, 90);
    // The window has to be shown first, so that minimising acts on a visible window.
    form->show();
    const Geometry before = WindowOf(*form);
    EXPECT_TRUE(form->MinimizeWindow());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_EQ(WindowOf(*form), before);
}

// ---- mouse and wheel ----

void Send(QWidget* to, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held,
          Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // The global point is worked out from the widget's position at the time of the call. After a
    // drag has moved the window, the same local point therefore means a different place on the
    // screen.
    QMouseEvent e(type, QPointF(local), QPointF(to->mapToGlobal(local)), button, held, keys);
    QApplication::sendEvent(to, &e);
}

TEST_F(PictureCommands, WheelNotchesShiftTheWindowByTwentyPixels) {
    auto form = Open("p.bmp", 200, 150);
    const Geometry start = WindowOf(*form);
    auto wheel = [&](int delta) {
        // The vertical angle delta carries the turn, 120 to a notch; the pixel delta is left
        // empty.
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.get(), &e);
    };
    for (int i = 0; i < 3; ++i) wheel(-120);
    EXPECT_EQ(WindowOf(*form), (Geometry{start.left, start.top - 60, 200, 150}));
    // Turns smaller than a notch have to add up: 3 × 80 = 240 is two notches, or 40 pixels back
    // down from −60 to −20. Dropping the remainder after each event would move nothing.
    for (int i = 0; i < 3; ++i) wheel(80);  // a fine wheel: two notches out of three events
    EXPECT_EQ(WindowOf(*form).top, start.top - 20);
    wheel(120);
    EXPECT_EQ(WindowOf(*form).top, start.top);
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 200, 150}));
}

TEST_F(PictureCommands, DraggingThePictureWithTheLeftButtonAloneMovesTheWindow) {
    auto form = Open("p.bmp", 200, 150);
    const Geometry start = WindowOf(*form);
    // Each row breaks the condition for a drag in one way: a modifier key, the wrong button, a
    // second button or none at all. The window must stay put in every row, and the call must
    // return at once instead of waiting for a release.
    struct Case {
        Qt::MouseButtons held;
        Qt::KeyboardModifiers keys;
    } refused[] = {{Qt::LeftButton, Qt::ShiftModifier},
                   {Qt::LeftButton, Qt::ControlModifier},
                   {Qt::LeftButton, Qt::AltModifier},
                   {Qt::RightButton, Qt::NoModifier},
                   {Qt::LeftButton | Qt::RightButton, Qt::NoModifier},
                   {Qt::NoButton, Qt::NoModifier}};
    for (const auto& c : refused) {
        Send(form->imgMainPict, QEvent::MouseMove, {40, 40}, Qt::NoButton, c.held, c.keys);
        EXPECT_EQ(WindowOf(*form), start);
    }
    // No window system here takes the move, so the window follows the mouse until release.
    const QPoint grab = form->imgMainPict->mapToGlobal(QPoint(40, 40));
    // Queued in order; each event is made when it is delivered, as Qt's events share their points.
    auto post = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        // Queued calls run only once an event loop turns, which here is the one inside
        // imgMainPictMouseMove. They must be posted before that call, since it does not return
        // until the button is released.
        QMetaObject::invokeMethod(
            form.get(),
            [=, &form] {
                QMouseEvent e(type, QPointF(40, 40), QPointF(global), button, held, Qt::NoModifier);
                QApplication::sendEvent(form->imgMainPict, &e);
            },
            Qt::QueuedConnection);
    };
    post(QEvent::MouseMove, grab + QPoint(30, -10), Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseMove, grab + QPoint(50, 30), Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, grab + QPoint(50, 30), Qt::LeftButton, Qt::NoButton);
    post(QEvent::MouseMove, grab + QPoint(300, 300), Qt::NoButton, Qt::NoButton);  // after the release
    // Stops a drag that misses its release from hanging the run. The form is the timer's context
    // object, so the timer is dropped with the form when the drag ends in time.
    QTimer::singleShot(5000, form.get(), [&] { post(QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton); });
    QMouseEvent first(QEvent::MouseMove, QPointF(40, 40), QPointF(grab), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    form->imgMainPictMouseMove(&first);
    // Moves are measured from the grab point, not added up: the last one before the release is at
    // +50, +30. Adding the steps would give +80, +20, and following the late move would give +300,
    // +300.
    EXPECT_EQ(WindowOf(*form), (Geometry{start.left + 50, start.top + 30, 200, 150}));
    EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 200, 150}));
}

TEST_F(PictureCommands, GripDragsFollowTheirArithmeticAndKeepTheMinimum) {
    // A grip's new width is its x in the window plus the pointer's x in the grip plus 16. The grip
    // starts at 200 − 33 = 167, so x 46 gives 167 + 46 + 16 = 229 and y 36 at the bottom grip
    // gives 437 + 36 + 16 = 489. Pressing at the centre and not moving sideways therefore costs
    // one pixel: 167 + 16 + 16 = 199.
    struct Move {
        QPoint at;  // relative to the pressed grip
        Geometry window;
    };
    // The minimum of 80 is applied after the fact. With x −133 and y −380 the window shrinks to 50
    // × 73; the next move finds the width too small, sets it to 80 and does no more, and the
    // release then lifts the height from 73 to 80. The move lists therefore depend on their order
    // and on repeated points.
    struct Case {
        const char* grip;
        Qt::KeyboardModifiers keys;
        std::vector<Move> moves;
        Geometry released;
    } cases[] = {
        // 10 pixels up from the centre: the top edge follows, the bottom edge stays.
        {"lblSizeRT", Qt::NoModifier, {{{16, 6}, {860, 295, 199, 480}}, {{16, 16}, {860, 295, 199, 480}}},
         {860, 295, 199, 480}},
        {"lblSizeRB", Qt::NoModifier, {{{46, 36}, {860, 305, 229, 489}}}, {860, 305, 229, 489}},
        // Down to 50 wide: the next move only restores the width; the release the height.
        {"lblSizeRB",
         Qt::NoModifier,
         {{{-133, -380}, {860, 305, 50, 73}}, {{-140, -420}, {860, 305, 80, 73}}},
         {860, 305, 80, 80}},
        {"lblSizeRB",
         Qt::NoModifier,
         {{{46, -400}, {860, 305, 229, 53}}, {{46, 36}, {860, 305, 229, 80}}, {{46, 36}, {860, 305, 229, 489}}},
         {860, 305, 229, 489}},
        {"lblSizeRB", Qt::ShiftModifier, {{{46, 36}, {860, 305, 200, 470}}}, {860, 305, 200, 470}},
        {"lblSizeRT", Qt::AltModifier, {{{16, 6}, {860, 305, 200, 470}}}, {860, 305, 200, 470}},
    };
    for (const auto& c : cases) {
        auto form = Open("p.bmp", 200, 470);
        // The expected numbers count from here: 200 × 470 centred on the screen is at 860, 305.
        ASSERT_EQ(WindowOf(*form), (Geometry{860, 305, 200, 470}));
        QWidget* grip = c.grip == std::string("lblSizeRB") ? form->lblSizeRB : form->lblSizeRT;
        const QPoint gripAt = grip->pos();
        // The point 16, 16 is the centre of the grip and the reference for the moves that follow.
        // The press carries the modifier keys too, so a Shift or Alt drag is refused from the
        // start.
        Send(grip, QEvent::MouseButtonPress, {16, 16}, Qt::LeftButton, Qt::LeftButton, c.keys);
        for (const auto& m : c.moves) {
            Send(grip, QEvent::MouseMove, m.at, Qt::NoButton, Qt::LeftButton, c.keys);
            EXPECT_EQ(WindowOf(*form), m.window) << c.grip << " at " << m.at.x() << ", " << m.at.y();
            EXPECT_EQ(grip->pos(), gripAt) << "the grips stay until the release";
        }
        Send(grip, QEvent::MouseButtonRelease, c.moves.back().at, Qt::LeftButton, Qt::NoButton, c.keys);
        EXPECT_EQ(WindowOf(*form), c.released) << c.grip;
        // Only the release puts the grips back in the corners, worked out from the final window
        // size.
        EXPECT_EQ(form->lblSizeRB->pos(), QPoint(c.released.width - 33, c.released.height - 33));
        EXPECT_EQ(form->lblSizeRT->pos(), QPoint(c.released.width - 33, 0));
        EXPECT_EQ(PictureOf(*form), (Geometry{0, 0, 200, 470})) << "resizing crops, never scales";
        FreePictureGlobals();
    }
}

TEST_F(PictureCommands, GripsSetOneScreenWideCursorAndResetIt) {
    auto form = Open("p.bmp", 200, 150);
    // Gives −1 when no override cursor is set, a value no cursor shape has.
    auto shape = [] { return QGuiApplication::overrideCursor() ? int(QGuiApplication::overrideCursor()->shape()) : -1; };
    auto enter = [](QWidget* w) {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
        QApplication::sendEvent(w, &e);
    };
    auto leave = [](QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    };
    enter(form->lblSizeRB);
    EXPECT_EQ(shape(), int(Qt::SizeFDiagCursor));
    enter(form->lblSizeRT);  // no leave in between: still one cursor
    EXPECT_EQ(shape(), int(Qt::SizeBDiagCursor));
    // Override cursors form a stack. Had the second enter pushed another one, this leave would
    // uncover the first and the shape would not be −1.
    leave(form->lblSizeRT);
    EXPECT_EQ(shape(), -1);
    // A leave with no cursor set must change nothing.
    leave(form->lblSizeRB);
    EXPECT_EQ(shape(), -1);
}

TEST_F(PictureCommands, PanMovesThePictureByTheDisplacementOfALeftDrag) {
    auto form = Open("p.bmp", 200, 150);
    const Geometry window = WindowOf(*form);
    // The rows share one form, so the offsets add up: (10, 10) to (−30, 50) gives (−40, 40), and a
    // further (500, −300) gives (460, −260). Nothing holds the picture inside its 200 × 150
    // window. The right button and Shift leave it where the second row put it.
    struct Case {
        Qt::MouseButton down, up;
        Qt::KeyboardModifiers keys;
        QPoint from, to;
        QPoint picture;  // afterwards
    } cases[] = {{Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, {10, 10}, {-30, 50}, {-40, 40}},
                 {Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, {0, 0}, {500, -300}, {460, -260}},
                 {Qt::RightButton, Qt::RightButton, Qt::NoModifier, {0, 0}, {100, 100}, {460, -260}},
                 {Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier, {0, 0}, {100, 100}, {460, -260}}};
    for (const auto& c : cases) {
        form->lblMoveArrow_MouseDown(c.down, c.keys, c.from.x(), c.from.y());
        form->lblArrow_MouseUp(c.up, c.keys, c.to.x(), c.to.y());
        EXPECT_EQ(QPoint(form->PictureLeft(), form->PictureTop()), c.picture);
        EXPECT_EQ(WindowOf(*form), window);
        EXPECT_EQ(form->lblSizeRB->pos(), QPoint(200 - 33, 150 - 33));
    }
}

// ---- saving the current display ----

// Plain data only: libjpeg leaves through longjmp.
struct JpegError {
    // Must stay the first member: JumpOut is handed a pointer to this part and casts it to the
    // whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg's default handler ends the process, and an error handler may not return to the library.
// The jump lands in the setjmp of the function that made the call, which must still be running.
void JumpOut(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Filled in only after the header has been read, so a failed read leaves the caller's values as
// they were.
struct JpegHeader {
    int components, width, height, progressive, colorSpace;
    unsigned quant[DCTSIZE2];
};
bool ReadJpegHeader(const std::uint8_t* data, size_t size, JpegHeader* out) {
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOut;
    // Returns 0 when first run and 1 after a jump from JumpOut. It has to come before the first
    // library call that can fail, or the jump would have no valid target.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, (unsigned long)size);
    jpeg_read_header(&d, TRUE);
    out->components = d.num_components;
    out->width = int(d.image_width);
    out->height = int(d.image_height);
    out->progressive = d.progressive_mode;
    out->colorSpace = d.jpeg_color_space;
    for (int i = 0; i < DCTSIZE2; ++i) out->quant[i] = d.quant_tbl_ptrs[0]->quantval[i];
    jpeg_destroy_decompress(&d);
    return true;
}

// libjpeg's own encoding with the settings the saved file must have; `out` is malloc'd.
bool ReferenceJpeg(const std::uint8_t* rgb, int w, int h, unsigned char** out, unsigned long* size) {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOut;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so this follows in_color_space and precedes
    // the quality and transform settings, which it would otherwise overwrite.
    jpeg_set_defaults(&c);
    // TRUE limits the quantisation values to 255, as a baseline file requires.
    jpeg_set_quality(&c, 90, TRUE);
    // The transforms round differently, so another choice would give other bytes for the same
    // pixels.
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are packed with no padding, w × 3 bytes each. The cast is needed because the
        // library's row type is not const, though compression only reads the row.
        JSAMPROW row = const_cast<std::uint8_t*>(rgb + size_t(c.next_scanline) * size_t(w) * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// The frame marker of a JPEG stream (0xC0 for baseline).
int FrameMarker(const std::vector<std::uint8_t>& b) {
    // Starts behind the two bytes of the start marker. The condition keeps the four bytes read in
    // each round inside the buffer; running off the end or losing the 0xFF gives −1.
    for (size_t i = 2; i + 4 <= b.size();) {
        if (b[i] != 0xFF) return -1;
        const int marker = b[i + 1];
        // The three codes left out lie in the frame range but mark Huffman tables, a reserved
        // extension and arithmetic coding conditions.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        // The big-endian length counts its own two bytes but not the marker. A segment at 2 with
        // length 16 is followed by one at 2 + 2 + 16 = 20.
        i += 2 + size_t((b[i + 2] << 8) | b[i + 3]);
    }
    return -1;
}

// The picture 64 × 48 panned to (−20, 30) inside an 80 × 60 window: cropped on the left
// and bottom, black above it and to its right.
std::uint32_t ExpectedShown(int x, int y) {
    // Turns a window position into a picture position. Window point (0, 30) is picture point (20,
    // 0), with red 100, green 0 and blue 128, packed as 0x640080; column 44 would need picture
    // column 64 and is black.
    const int px = x + 20, py = y - 30;
    if (px < 0 || px >= 64 || py < 0 || py >= 48) return 0;
    return (std::uint32_t(std::uint8_t(px * 5)) << 16) | (std::uint32_t(std::uint8_t(py * 3)) << 8) | 128u;
}

// Keeps the form as a member so that each test starts from the same display. The window differs
// from the picture in size and position, so a save that took the source picture by mistake would
// show up in both.
class SavingTheDisplay : public PictureCommands {
protected:
    void SetUp() override {
        PictureCommands::SetUp();
        form = Open("p.bmp", 64, 48);
        form->lblMoveArrow_MouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0);
        form->lblArrow_MouseUp(Qt::LeftButton, Qt::NoModifier, -20, 30);
        form->SetWindowWidth(80);
        form->SetWindowHeight(60);
        // A folder of its own, so that a listing shows saved files and leftovers and none of the
        // fixture's files.
        fs::create_directory(dir / "out");
    }
    void TearDown() override {
        // A member outlives the test body, so it is freed by hand to go before the globals, as a
        // form local to a test does.
        form.reset();
        PictureCommands::TearDown();
    }
    void SaveAs(const std::string& path) {
        dialogs.saveAnswer = path;
        form->btnSaveClick();
    }
    // One log entry under `id` carrying a failure numbered `inner` (its text spans lines).
    void ExpectOneEntry(int id, int inner) const {
        const auto lines = LogLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], Logged(id) + "||　" + std::to_string(inner));
        EXPECT_EQ(lines[1].rfind(" *** 「", 0), 0u) << lines[1];
    }
    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, and the callers compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<TfrmPictBody> form;
};

TEST_F(SavingTheDisplay, AsksWithTheFilterInTheApplicationDirectory) {
    form->btnSaveClick();  // cancelled
    ASSERT_TRUE(dialogs.lastSave);
    EXPECT_EQ(dialogs.lastSave->filter,
              "すべてのファイル (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|JPEG イメージファイル (*.jpg)|*.jpg|"
              "JPEG イメージファイル (*.jpeg)|*.jpeg|ビットマップ (*.bmp)|*.bmp");
    EXPECT_EQ(dialogs.lastSave->defaultExt, "jpeg");
    EXPECT_EQ(dialogs.lastSave->initialDir, SysParam->AppDir);
    EXPECT_EQ(dialogs.lastSave->fileName, "");
    EXPECT_TRUE(dialogs.lastSave->overwritePrompt);
    EXPECT_EQ(form->SaveInitialDir, SysParam->AppDir);
    form->SaveInitialDir = "/elsewhere/";  // only "Nothing" gives way to the application directory
    form->btnSaveClick();
    EXPECT_EQ(dialogs.lastSave->initialDir, "/elsewhere/");
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"save:" + SysParam->AppDir, "save:/elsewhere/"}));
}

TEST_F(SavingTheDisplay, TheExtensionChoosesTheFormatCaseSensitively) {
    // The refused names check that case counts and that a dot in a folder name is no extension.
    // That JPG and Bmp leave no file beside the lower-case ones relies on a file system that tells
    // case apart.
    struct Case {
        const char* name;
        const char* format;  // "BM", "JPEG" or nullptr: refused
    } cases[] = {{"shot.bmp", "BM"},  {"shot.jpg", "JPEG"},      {"shot.jpeg", "JPEG"},
                 {"shot.JPG", nullptr}, {"shot.Bmp", nullptr}, {"shot", nullptr},
                 {"shot.png", nullptr}, {"a.jpg/shot", nullptr}};
    fs::create_directory(dir / "out" / "a.jpg");
    for (const auto& c : cases) {
        dialogs.shown.clear();
        SaveAs(Path("out/") + c.name);
        const fs::path written = dir / "out" / c.name;
        if (!c.format) {
            EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"save:" + SysParam->AppDir,
                                                               "message:対応していない形式のファイル名です。"}))
                << c.name;
            EXPECT_FALSE(fs::exists(written)) << c.name;
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(written)) << c.name;
        const auto bytes = Bytes(written);
        if (std::string(c.format) == "BM") {
            // 54 bytes are the 14-byte file header and the 40-byte info header; the compression
            // field is at 30 to 33, and 0 there means plain pixels.
            ASSERT_GE(bytes.size(), 54u);
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
            EXPECT_EQ(bytes[30] | bytes[31] | bytes[32] | bytes[33], 0) << "uncompressed";
        } else {
            JpegHeader h{};
            ASSERT_TRUE(ReadJpegHeader(bytes.data(), bytes.size(), &h)) << c.name;
            EXPECT_EQ(h.components, 3);
            EXPECT_EQ(h.progressive, 0);
            EXPECT_EQ(h.colorSpace, int(JCS_YCbCr));
            EXPECT_EQ(FrameMarker(bytes), 0xC0) << "baseline";
        }
        const QImage shown(QString::fromStdString(written.string()));
        EXPECT_EQ(shown.size(), QSize(80, 60)) << "the window's size, not the picture's";
    }
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"a.jpg", "shot.bmp", "shot.jpeg", "shot.jpg"}));
}

TEST_F(SavingTheDisplay, TheBitmapHoldsExactlyWhatTheWindowShows) {
    SaveAs(Path("out/shot.bmp"));
    const QImage saved = QImage(QString::fromStdString(Path("out/shot.bmp"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), QSize(80, 60));
    int wrong = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) wrong += (saved.pixel(x, y) & 0xFFFFFF) != ExpectedShown(x, y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(SavingTheDisplay, TheJpegIsLibjpegsOwnBaselineQuality90FloatEncoding) {
    SaveAs(Path("out/shot.jpg"));
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const std::uint32_t c = ExpectedShown(x, y);
            rgb.insert(rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
        }
    unsigned char* ref = nullptr;
    unsigned long refSize = 0;
    ASSERT_TRUE(ReferenceJpeg(rgb.data(), 80, 60, &ref, &refSize));
    // Copied before the library's buffer is freed. That buffer comes from malloc, hence free and
    // not delete.
    const std::vector<std::uint8_t> expected(ref, ref + refSize);
    std::free(ref);
    EXPECT_TRUE(Bytes(dir / "out" / "shot.jpg") == expected);
}

TEST_F(SavingTheDisplay, OverwritingReplacesTheFileWhole) {
    std::ofstream(dir / "out" / "shot.bmp") << "an older file, longer than nothing";
    SaveAs(Path("out/shot.bmp"));
    EXPECT_EQ(QImage(QString::fromStdString(Path("out/shot.bmp"))).size(), QSize(80, 60));
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"shot.bmp"}));
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SavingTheDisplay, FailuresAreLoggedUnder1860AndLeaveNoFileBehind) {
    // A folder that does not exist (root may write anywhere else).
    SaveAs(Path("missing/shot.jpg"));
    ExpectOneEntry(1860, 8973);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A window too large to capture fails before anything is written.
    fs::remove(dir / "log" / "Glasswing.log");
    form->SetWindowWidth(40000);
    form->SetWindowHeight(40000);
    SaveAs(Path("out/huge.bmp"));
    ExpectOneEntry(1860, 8912);
    // Back to a size that can be captured, yet at 400 × 300 still well past the 64 KB limit set
    // below: three bytes a pixel make 360,000.
    form->SetWindowWidth(400);
    form->SetWindowHeight(300);

    // A write that fails halfway (file size limit) keeps the older file as it was.
    fs::remove(dir / "log" / "Glasswing.log");
    std::ofstream(dir / "out" / "shot.bmp") << "older";
    // Passing the limit raises this signal, which by default ends the process. Ignored, it lets
    // the write return an error that the save can handle.
    const auto oldSig = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveAs(Path("out/shot.bmp"));
    // Put back before any check, because the limit applies to every file the process writes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSig);
    ExpectOneEntry(1860, 8973);
    const auto kept = Bytes(dir / "out" / "shot.bmp");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "older");
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"shot.bmp"})) << "no temporary file left";
}

}  // namespace
