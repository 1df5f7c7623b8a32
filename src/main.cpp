#include <QApplication>
#include <cstdio>

#include "app/unMain.h"
#include "platform/os/XDisplay.h"
#include "platform/ui/Application.h"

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
    QApplication app(argc, argv);
    ui::InitializeApplication();
    frmMain = new TfrmMain;
    frmMain->FormCreate(args);
    return 0;
}
