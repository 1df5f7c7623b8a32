// Display commands and saving the current display.
#include <QCoreApplication>
#include <QWindow>

#include "platform/ui/Dialogs.h"
#include "app/unException.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "platform/graphics/SaveFiles.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"

namespace {
// The two steps do not undo each other: a 400-pixel side expands to 500 and then reduces to 375.
constexpr float ExpandFactor = 1.25f;
constexpr float ReduceFactor = 0.75f;

constexpr const char* SaveFilter =
    "すべてのファイル (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|JPEG イメージファイル (*.jpg)|*.jpg|"
    "JPEG イメージファイル (*.jpeg)|*.jpeg|ビットマップ (*.bmp)|*.bmp";
// The dialog takes the default extension without its dot.
constexpr const char* SaveDefaultExt = "jpeg";
constexpr const char* UnsupportedName = "対応していない形式のファイル名です。";

// A stretch needs the source picture, which creation may have failed to keep.
TGraphUtil& Source() {
    // GraphUtil stays null when FormCreate fails before it builds one. Throwing here stops a
    // command before it touches the picture or the window.
    if (!GraphUtil) throw Exception("The source picture is not available");
    return *GraphUtil;
}

// Ratios of whole pixels in extended precision; a zero divisor fails as floating-point
// division does, before anything has changed.
long double Ratio(int a, int b) {
    // 0 / 0 and n / 0 get different messages. An empty picture therefore ends btnScreenSizeClick
    // here, ahead of its stretch.
    if (b == 0) throw Exception(a == 0 ? "Invalid floating point operation" : "Floating point division by zero");
    return static_cast<long double>(a) / static_cast<long double>(b);
}

// `ext` carries its dot, and whatever is not ".bmp" is encoded as JPEG, so the caller must have
// turned away other extensions first.
void WriteDisplay(TBitmap& display, const std::string& path, const std::string& ext) {
    try {
        RemoveStaleSaveFiles(path);
        if (ext == ".bmp") {
            display.SaveToFile(path);
        } else {
            TJPEGImage jpeg;
            jpeg.Assign(&display);
            jpeg.CompressionQuality = 90;
            jpeg.SaveToFile(path);
        }
    } catch (const Exception& e) {
        throw Exp(8973, e.Message());
    }
}
}  // namespace

// The picture is stretched before the window is scaled, so a stretch that throws leaves the
// window's size as it was. ScaleWindow multiplies the window's own size and the picture's offset,
// which keeps a differently sized window in proportion.
void TfrmPictBody::FvExpand() {
    try {
        Source().StretchPicture(imgMainPict, ExpandFactor);
        ScaleWindow(ExpandFactor);
    } catch (const Exception& e) {
        WriteMessage(6505, e.Message());
    }
}

// Unlike FvExpand, this lets an exception through to its caller; the window is then still
// unscaled.
void TfrmPictBody::FvReduce() {
    Source().StretchPicture(imgMainPict, ReduceFactor);
    ScaleWindow(ReduceFactor);
}

void TfrmPictBody::btnOrgSizeClick() {
    imgMainPict->Picture().Assign(&Source().OriginalImage()->Picture());
    // FitWindowToPicture copies the control's size to the window, so the control must take the
    // restored picture's size first.
    imgMainPict->SetHeight(imgMainPict->Picture().Height());
    imgMainPict->SetWidth(imgMainPict->Picture().Width());
    FitWindowToPicture();
}

void TfrmPictBody::btnScreenSizeClick() {
    const auto& screen = gdi::Screen();
    QRect area(0, 0, screen.width, screen.height);
    // The monitor the window mostly stands on (its centre), within the panels.
    const QPoint centre(WindowLeft() + WindowWidth() / 2, WindowTop() + WindowHeight() / 2);
    if (const auto monitor = MonitorAt(centre, true)) area = *monitor;
    const int W = area.width(), H = area.height();
    // Both ratios are relative to the size shown now, not the source's. The smaller one wins so
    // that neither side overflows: an 800 × 800 picture in a 1920 × 1200 area gives 2.4 and 1.5,
    // hence 1200 × 1200.
    const long double widthRatio = Ratio(W, imgMainPict->Width());
    const long double heightRatio = Ratio(H, imgMainPict->Height());
    float factor = static_cast<float>(widthRatio);
    if (heightRatio < static_cast<long double>(factor)) factor = static_cast<float>(heightRatio);

    Source().StretchPicture(imgMainPict, factor);
    FitWindowToPicture();

    const float screenShape = static_cast<float>(Ratio(W, H));
    const float pictureShape = static_cast<float>(Ratio(imgMainPict->Width(), imgMainPict->Height()));
    // An area at least as wide in shape as the picture is filled from top to bottom, leaving the
    // spare width to split: 1200 in 1920 puts the window 360 from the area's left edge. Otherwise
    // the spare height is split.
    if (screenShape >= pictureShape) {
        SetWindowTop(area.top());
        SetWindowLeft(area.left() + (W - WindowWidth()) / 2);
    } else {
        SetWindowTop(area.top() + (H - WindowHeight()) / 2);
        SetWindowLeft(area.left());
    }
}

bool TfrmPictBody::MinimizeWindow() {
    // Minimizing must not activate the window; the attribute's earlier value is put back so that
    // later shows behave as before.
    const bool quiet = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    showMinimized();
    setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    return true;
}

std::unique_ptr<TBitmap> TfrmPictBody::CaptureDisplay() {
    // The logical size may be zero, which yields an empty bitmap with no drawing; negative values
    // are treated as zero.
    const int w = std::max(WindowWidth(), 0), h = std::max(WindowHeight(), 0);
    auto display = std::make_unique<TBitmap>();
    display->SetSize(w, h);
    if (w == 0 || h == 0) return display;
    TCanvas* canvas = display->Canvas();
    canvas->BrushColor = clBlack;
    // The picture may not cover the whole window, and the uncovered part has to come out black as
    // on the screen.
    canvas->FillRect(Rect(0, 0, w, h));
    imgMainPict->RenderInto(canvas->Handle(), QRect(0, 0, w, h), QPoint(0, 0));
    return display;
}

void TfrmPictBody::btnSaveClick() {
    try {
        // "Nothing" marks a directory not chosen yet. Once resolved it is kept for later saves;
        // without HOME, a per-user install also falls back to AppDir.
        if (SaveInitialDir == "Nothing") {
            // A system install's folder is not the user's to write in: start at home there.
            const char* home = SysParam->Places.PerUser ? ProcessEnvironment("HOME") : nullptr;
            SaveInitialDir = home ? std::string(home) + "/" : SysParam->AppDir;
        }
        TSaveDialogRequest request;
        request.filter = SaveFilter;
        request.defaultExt = SaveDefaultExt;
        request.initialDir = SaveInitialDir;
        request.fileName.clear();
        request.overwritePrompt = true;
        const std::optional<std::string> chosen = Dialogs().SaveDialog(request);
        if (!chosen) return;
        const std::string path = *chosen;

        std::unique_ptr<TBitmap> display;
        try {
            // Let anything queued for the picture (an animation's next frame) land first.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            display = CaptureDisplay();
        } catch (const Exception& e) {
            throw Exp(8912, e.Message());
        }

        const std::string ext = "." + TPicture::ExtensionOf(path);
        // The typed name decides the format, not the selected filter, and a refused name leaves
        // the disk untouched.
        if (ext != ".bmp" && ext != ".jpg" && ext != ".jpeg") {
            Dialogs().ShowMessage(UnsupportedName);
            return;
        }
        WriteDisplay(*display, path, ext);
    } catch (const Exception& e) {
        WriteMessage(1860, e.Message());
    }
}
