/*
 * Loads, holds, draws and saves pictures through one graphic interface. A path's extension picks a
 * factory from a shared registry, the file's first bytes may override that choice, and the new
 * graphic then parses the whole file from memory. TPicture owns the result and passes the
 * graphic's change notices on to its own listener. TPictureRead runs the same read on a worker and
 * hands the graphic or the failure over in Take. The registry has no lock, so formats must be
 * registered before such a read starts.
 */
#include "platform/graphics/Graphics.h"

#include "platform/graphics/SaveFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

using namespace gdi;

COLORREF ColorToRGB(TColor c) {
    // Non-negative values already are 0x00BBGGRR, and the mask drops the top byte. A system colour
    // has the sign bit set and its index in the low byte: 0x80000005 gives index 5, white.
    if (c >= 0) return COLORREF(c) & 0xFFFFFF;
    // System colours (negative values); the few the program can meet get their usual look.
    switch (c & 0xFF) {
        case 5: return RGB(255, 255, 255);   // window
        case 8: return RGB(0, 0, 0);         // window text
        case 15: return RGB(240, 240, 240);  // button face
        default: return RGB(192, 192, 192);
    }
}

// Double dispatch: a destination that does not know the source's class ends here and lets the
// source try to write itself into it. TJPEGImage uses this to fill a TBitmap.
void TPersistent::Assign(const TPersistent* source) {
    if (source) {
        source->AssignTo(this);
        return;
    }
    throw EConvertError("Cannot assign a nil to a " + std::string(typeid(*this).name()));
}

// End of the chain: neither side knew the other. Here `this` is the source, so the message names
// the source first and the destination second.
void TPersistent::AssignTo(TPersistent* dest) const {
    throw EConvertError(std::string("Cannot assign a ") + typeid(*this).name() + " to a " + typeid(*dest).name());
}

// ---- TCanvas ----

TCanvas::TCanvas() : dc_(CreateCompatibleDC(SCREEN_DC)), ownsDC_(true) {}
TCanvas::TCanvas(HDC borrowed) : dc_(borrowed), ownsDC_(false) {}
TCanvas::~TCanvas() {
    if (ownsDC_) DeleteDC(dc_);
}

// Only a memory DC made by the default constructor is deleted. A borrowed one is just forgotten,
// and the new one is borrowed too, so the destructor leaves it to its owner.
void TCanvas::SetHandle(HDC dc) {
    if (ownsDC_) DeleteDC(dc_);
    dc_ = dc;
    ownsDC_ = false;
}

void TCanvas::FillRect(const TRect& r) {
    // The qualifier is needed: inside the class the plain name finds this member function, not the
    // raster one.
    gdi::FillRect(dc_, &r, ColorToRGB(BrushColor));
    Changed();
}

void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic) {
    // A missing or empty graphic draws nothing and raises no change notice.
    if (graphic && !graphic->GetEmpty()) {
        graphic->Draw(this, r);
        Changed();
    }
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
    // Checked here as well as in StretchDraw, because the size is asked of the graphic before that
    // call.
    if (graphic && !graphic->GetEmpty())
        StretchDraw(Rect(x, y, x + graphic->GetWidth(), y + graphic->GetHeight()), graphic);
}

void TCanvas::CopyRect(const TRect& dst, TCanvas* src, const TRect& s) {
    StretchBlt(dc_, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, src->Handle(), s.left, s.top,
               s.right - s.left, s.bottom - s.top, SRCCOPY);
    Changed();
}

// ---- TGraphic ----

void TGraphic::SaveToStream(TStream&) { throw Exception("Saving this picture format is not supported"); }

void TGraphic::LoadFromFile(const std::string& path) {
    // One read of the whole file; the readers then parse memory, and may keep views of it.
    TSharedBytes bytes;
    {
        // The inner block closes the file before parsing starts, so a slow decode does not hold it
        // open.
        TFileStream f(path, TFileStream::fmOpenRead);
        bytes = ReadRest(f);
    }
    TSharedMemoryStream s(std::move(bytes));
    LoadFromStream(s);
}

namespace {

// The folder cannot take a new file but the file itself may be written.
bool WritableInPlaceOnly(const std::string& target, bool replacing) {
    if (!replacing) return false;
    const auto slash = target.rfind('/');
    // The folder is "." for "a.jpg", "/" for "/a.jpg" and "/p" for "/p/a.jpg". Creating a file
    // needs write access to the folder, while overwriting needs it only on the file.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return ::access(dir.c_str(), W_OK) != 0 && ::access(target.c_str(), W_OK) == 0;
}

}  // namespace

void TGraphic::SaveToFile(const std::string& path) {
    // Never leave a half-written file under the chosen name: write beside the file that
    // the name stands for (through a symbolic link), then rename over it, keeping its mode.
    std::string target = path;
    // realpath returns null for a name that does not exist yet, and then the path is used as
    // given. Without this step the rename would replace a symbolic link itself instead of the file
    // it leads to.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    std::string tmp = TemporaryBeside(target);
    try {
        std::unique_ptr<TFileStream> out;
        try {
            out = std::make_unique<TFileStream>(CreateTemporaryFile(tmp));
        } catch (const EFOpenError&) {
            // Only a failure to create the temporary file leads here. An error while writing the
            // picture goes to the outer handlers and never causes an overwrite in place.
            if (!WritableInPlaceOnly(target, replacing)) throw;
            // A writable file in a folder that takes no new file: the user may still
            // replace its contents, only no longer safely through a second file.
            TFileStream f(target, TFileStream::fmCreate);
            SaveToStream(f);
            if (::fsync(f.Handle()) != 0) throw EWriteError("Stream write error");
            return;
        }
        {
            TFileStream& f = *out;
            // The mask keeps the permission bits and drops the file type that st_mode also
            // carries.
            if (replacing) ::fchmod(f.Handle(), existing.st_mode & 07777);
            SaveToStream(f);
            // The data must reach the disk before the rename, or a crash could leave the chosen
            // name on an incomplete file.
            if (::fsync(f.Handle()) != 0) throw EWriteError("Stream write error");
        }
        // Closes the temporary file before it takes the final name.
        out.reset();
        if (std::rename(tmp.c_str(), target.c_str()) != 0)
            throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    } catch (const EFOpenError& e) {
        std::remove(tmp.c_str());
        // Name the file the user chose, not our temporary one.
        std::string message = e.Message();
        if (const auto at = message.find(tmp); at != std::string::npos) message.replace(at, tmp.size(), path);
        throw EFOpenError(message);
    } catch (...) {
        std::remove(tmp.c_str());
        throw;
    }
}

// ---- TPicture ----

namespace {
std::vector<TPicture::FormatEntry>& Registry() {
    // Built on first use, so a registration made during static initialisation finds the built-in
    // entries already there. These come first in the list and therefore rank lowest in FindFormat.
    static std::vector<TPicture::FormatEntry> entries = [] {
        std::vector<TPicture::FormatEntry> e;
        e.push_back({"bmp", "ビットマップ", [] { return std::make_unique<TBitmap>(); }});
        e.push_back({"jpeg", "JPEG イメージファイル", [] { return std::make_unique<TJPEGImage>(); }});
        e.push_back({"jpg", "JPEG イメージファイル", [] { return std::make_unique<TJPEGImage>(); }});
        return e;
    }();
    return entries;
}
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// The new entries are appended and win over the older ones, which stay in the list. Each factory
// holds its own copy of the options, so the caller's object may go away.
void RegisterJpegFormat(const TJpegOptions& options) {
    for (const char* extension : {"jpeg", "jpg"})
        TPicture::RegisterFileFormat(extension, "JPEG イメージファイル",
                                     [options] { return std::make_unique<TJPEGImage>(options); });
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicFactory factory) {
    Registry().push_back({Lower(extension), description, std::move(factory)});
}

const TPicture::FormatEntry* TPicture::FindFormat(const std::string& extension) {
    const std::string ext = Lower(extension);
    auto& r = Registry();
    // Walks backwards so that the latest registration wins. The pointer leads into the vector and
    // is valid only until a format is registered or unregistered.
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if (it->extension == ext) return &*it;
    return nullptr;
}

void TPicture::UnregisterFileFormat(const std::string& extension) {
    auto& r = Registry();
    const std::string ext = Lower(extension);
    // Removes every entry for the extension, built-in ones included, so no earlier registration
    // comes back into force.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const FormatEntry& e) { return e.extension == ext; }), r.end());
}

TPicture::~TPicture() = default;

void TPicture::SetGraphic(std::unique_ptr<TGraphic> g) {
    graphic_ = std::move(g);
    if (graphic_) graphic_->OnChange = [this](TGraphic*) {
            if (OnChange) OnChange();
        };
    if (OnChange) OnChange();
}

std::unique_ptr<TGraphic> TPicture::TakeGraphic() {
    // The callback captures this picture, so it must not travel with a graphic that may outlive
    // it.
    if (graphic_) graphic_->OnChange = nullptr;
    return std::move(graphic_);
}

void TPicture::Assign(const TPersistent* source) {
    if (!source) {
        SetGraphic(nullptr);
        return;
    }
    const TGraphic* g = dynamic_cast<const TGraphic*>(source);
    // A source picture stands for its graphic, which may be null; that empties this picture below.
    if (auto* p = dynamic_cast<const TPicture*>(source)) g = p->Graphic();
    else if (!g) {
        TPersistent::Assign(source);
        return;
    }
    if (!g) {
        SetGraphic(nullptr);
        return;
    }
    // The copy is complete before the old graphic is dropped, so assigning a picture to itself
    // works. Its callback is not set until SetGraphic, so listeners hear of one change.
    auto copy = g->NewInstance();
    copy->Assign(g);
    SetGraphic(std::move(copy));
}

std::string TPicture::ExtensionOf(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Cutting the folder off
    // first keeps "a.b/c" from yielding "b/c".
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

namespace {
// The reader of what a file holds when that is another supported format than its
// extension names; nullptr when the extension is right, or the content unknown or
// unreadable (the extension's reader then reports the file as it finds it).
const TPicture::FormatEntry* ContentReader(const std::string& path, const std::string& ext) {
    std::vector<std::uint8_t> head(TPicture::ContentHeadBytes);
    try {
        TFileStream f(path, TFileStream::fmOpenRead);
        // Shrinks the buffer to what was really read, so a short file is not judged by padding
        // zeros.
        head.resize(std::size_t(std::max<std::int64_t>(0, f.Read(head.data(), std::int64_t(head.size())))));
    } catch (const Exception&) {
        return nullptr;
    }
    const std::string format = TPicture::ContentFormat(head);
    if (format.empty() || TPicture::SameFormat(ext, format)) return nullptr;
    // Null again when no reader is registered for the detected format, which leaves the file to
    // the extension's reader.
    return TPicture::FindFormat(format);
}
}  // namespace

std::unique_ptr<TGraphic> TPicture::ReadFile(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    const FormatEntry* entry = FindFormat(ext);
    // The extension must be known even if the content would be recognised. A PNG named "x.jpg" can
    // go to a png reader, while one named "x.abc" is refused here.
    if (!entry) throw Exception("拡張子 ." + ext + " の画像形式は処理できません");
    if (const FormatEntry* content = ContentReader(path, ext)) entry = content;
    auto g = entry->factory();
    g->LoadFromFile(path);
    return g;
}

// The read finishes or throws before SetGraphic runs, so a failure keeps the old graphic.
void TPicture::LoadFromFile(const std::string& path) { SetGraphic(ReadFile(path)); }

TPictureRead::TPictureRead(std::string path) : path_(std::move(path)) {
    try {
        reader_ = TWorker([this] { Read(); });
    } catch (const std::exception&) {
        // No thread to be had: the read happens in Take instead.
    }
}

// An exception leaving the thread would end the program, so it is stored for Take to raise in the
// caller's thread.
void TPictureRead::Read() noexcept {
    try {
        graphic_ = TPicture::ReadFile(path_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    read_ = true;
}

std::unique_ptr<TGraphic> TPictureRead::Take() {
    // Must come first: the worker writes the graphic, the failure and the flag without a lock, and
    // joining makes them visible here.
    reader_.Join();
    // Still false only if no worker ran, so the file is read now in the caller's thread.
    if (!read_) Read();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(graphic_);
}
