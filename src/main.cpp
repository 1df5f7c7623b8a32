#include <QApplication>
#include <cstdio>

#include "app/unMain.h"
#include "formats/Formats.h"
#include "gif/unGifImage.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/JpegBands.h"
#include "platform/os/XDisplay.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"
#include "png/unPngImage.h"

int main(int argc, char** argv) {
    // Taken before Qt removes the options it knows: a picture path is never an option.
    std::vector<std::string> args(argv + 1, argv + argc);
    ui::PrepareToolkit();
    // Without X the toolkit would abort with a core dump and advice to reinstall it.
    if (std::string problem = os::XDisplayProblem(); !problem.empty()) {
        if (ui::WaylandSession()) problem += " (this Wayland session offers no X server, such as XWayland)";
        std::fprintf(stderr, "Glasswing needs an X display: %s\n", problem.c_str());
        return 1;
    }
    // An animation's first frame shows before the later frames are decoded.
    DeferFrameDecoding = true;
    // The readers look at the screen's depth when they register.
    if (const int depth = os::CheckedDisplayDepth()) gdi::Screen().bitsPerPixel = depth;
    RegisterPngFormat();
    RegisterGifFormat();
    RegisterLibraryFormats();
    // A picture process reads its picture while the toolkit starts, and shows a large JPEG
    // once the rows on the screen are in.
    std::unique_ptr<TPictureRead> early;
    if (!args.empty()) {
        if (const int rows = os::CheckedDisplayHeight(); rows > 0) SetJpegRowsLater(unsigned(rows));
        early = std::make_unique<TPictureRead>(args[0]);
    }
    QApplication app(argc, argv);
    ui::InitializeApplication();
    frmMain = new TfrmMain;
    frmMain->FormCreate(args, std::move(early));
    return frmMain->ExitStatus;
}
