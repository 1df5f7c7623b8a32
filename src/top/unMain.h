#pragma once
// The hidden main form: never shown; runs the start-up sequence, holds the window name
// by which the operation screen finds a picture process, and receives its control keys.
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAbstractNativeEventFilter;
class TPictureRead;
namespace os {
class THiddenWindow;
}

class TfrmMain : public QObject {
    Q_OBJECT
public:
    TfrmMain();
    ~TfrmMain() override;
    // The start-up sequence; `args` are the arguments after the program name. `early` is
    // a read of the picture named there, started before the toolkit, if any.
    void FormCreate(const std::vector<std::string>& args, std::unique_ptr<TPictureRead> early = nullptr);
    int ExitStatus = 0;  // 1 when the picture of a picture process could not be read
    bool MutexAccess();
    void FormKeyDown(std::uint16_t key);

private:
    std::unique_ptr<os::THiddenWindow> window_;
    std::unique_ptr<QAbstractNativeEventFilter> requests_;
};

extern TfrmMain* frmMain;

// Starts one picture process per path, as a drop on the operation screen does (relative
// paths are taken from our working directory), and returns once all have started.
void OpenEachPicture(const std::vector<std::string>& paths);
