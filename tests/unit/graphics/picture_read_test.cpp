#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/graphics/Graphics.h"

using namespace gdi;

namespace {

struct Files {
    std::string dir;
    Files() {
        char name[] = "/tmp/gw_read_XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~Files() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

std::vector<std::uint8_t> Saved(TGraphic& g) {
    TMemoryStream s;
    g.SaveToStream(s);
    return s.Data();
}

std::unique_ptr<TBitmap> Gradient(int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(b->Canvas()->Handle(), x, y, RGB(BYTE(x * 5), BYTE(y * 9), 77));
    return b;
}

// What a read in the calling thread gives: the graphic's size and BMP bytes, or the failure.
std::string Outcome(const std::function<std::unique_ptr<TGraphic>()>& read) {
    try {
        auto g = read();
        TBitmap b;
        b.Assign(g.get());
        const auto bytes = Saved(b);
        return std::to_string(g->GetWidth()) + "x" + std::to_string(g->GetHeight()) + " " +
               std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
    } catch (const Exception& e) {
        return "failed: " + e.Message();
    }
}

}  // namespace

// A read on a thread of its own ends as a read in place would, success or failure.
TEST(PictureRead, GivesWhatAReadInPlaceGives) {
    Files files;
    auto picture = Gradient(300, 200);
    TJPEGImage jpeg;
    jpeg.Assign(picture.get());
    const auto jpegBytes = Saved(jpeg);
    const std::vector<std::uint8_t> truncated(jpegBytes.begin(), jpegBytes.begin() + std::ptrdiff_t(jpegBytes.size() / 2));
    const std::string paths[] = {
        files.Write("a.bmp", Saved(*picture)), files.Write("b.JPG", jpegBytes), files.Write("c.jpg", truncated),
        files.Write("d.txt", {1, 2, 3}),       files.dir + "/missing.bmp",      files.dir,
    };
    for (const auto& path : paths) {
        const std::string inPlace = Outcome([&] { return TPicture::ReadFile(path); });
        TPictureRead read(path);
        EXPECT_EQ(read.Path(), path);
        EXPECT_EQ(Outcome([&] { return read.Take(); }), inPlace) << path;
    }
    EXPECT_EQ(Outcome([&] { return TPicture::ReadFile(paths[0]); }).rfind("300x200 ", 0), 0u);
    EXPECT_EQ(Outcome([&] { return TPicture::ReadFile(paths[4]); }).rfind("failed: ", 0), 0u);
}

// Nobody takes the read (the start-up failed before the window): its end waits, no crash.
TEST(PictureRead, EndsCleanlyWhenNeverTaken) {
    Files files;
    const std::string path = files.Write("a.bmp", Saved(*Gradient(1000, 1000)));
    for (int i = 0; i < 3; ++i) TPictureRead read(path);
    SUCCEED();
}
