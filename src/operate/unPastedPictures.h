#pragma once
// Pictures pasted onto the launcher as an image (not as files): written as PNG files under
// the user's cache folder, held by the picture process that shows one and removed when it
// closes; files left by a process that was killed are removed at the launcher's next start.
#include <string>

class QImage;
class QMimeData;

// $XDG_CACHE_HOME/glasswing/ (~/.cache/glasswing/ when unset), with a trailing '/'.
std::string PasteFolder();

// Whether `path` is a file this program wrote for a paste.
bool IsPastedPicture(const std::string& path);

// Writes `image` as a new PNG file in PasteFolder() (made, for the user only, when
// missing) and returns its path; raises Exception when it cannot.
std::string WritePastedPicture(const QImage& image);

// Removes the pasted pictures that no running picture process holds.
void RemoveLeftoverPastes();

// Held by the picture process showing a pasted picture: it keeps the file from being
// taken for a leftover, and removes it when the process lets go (the window closed).
class TPastedPictureHold {
public:
    explicit TPastedPictureHold(std::string path);
    ~TPastedPictureHold();
    TPastedPictureHold(const TPastedPictureHold&) = delete;
    TPastedPictureHold& operator=(const TPastedPictureHold&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};
