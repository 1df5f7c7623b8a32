#include <QApplication>

#include "app/unMain.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv) {
    // Taken before Qt removes the options it knows: a picture path is never an option.
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication app(argc, argv);
    ui::InitializeApplication();
    frmMain = new TfrmMain;
    frmMain->FormCreate(args);
    return 0;
}
