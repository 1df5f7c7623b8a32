#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/PictureBudget.h"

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

// The rest of a stream in one piece: a view of bytes already shared, a copy of anything
// else, and the whole of a file whose size its metadata does not tell.
TEST(ReadRest, GivesExactlyTheRestOfEveryKindOfStream) {
    Files files;
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + i / 251);
    const std::string path = files.Write("rest.bin", bytes);
    const std::vector<std::uint8_t> tail(bytes.begin() + 1000, bytes.end());
    const auto asVector = [](const TSharedBytes& b) { return std::vector<std::uint8_t>(b.data, b.data + b.size); };

    TFileStream file(path, TFileStream::fmOpenRead);
    file.SetPosition(1000);
    EXPECT_EQ(asVector(ReadRest(file)), tail) << "a file";
    EXPECT_EQ(file.Position(), std::int64_t(bytes.size()));

    TMemoryStream memory(bytes);
    memory.SetPosition(1000);
    EXPECT_EQ(asVector(ReadRest(memory)), tail) << "memory";

    auto owned = std::make_shared<std::vector<std::uint8_t>>(bytes);
    TSharedMemoryStream shared(TSharedBytes{owned, owned->data(), std::int64_t(owned->size())});
    shared.SetPosition(1000);
    const TSharedBytes view = ReadRest(shared);
    EXPECT_EQ(view.data, owned->data() + 1000) << "shared bytes are not copied";
    EXPECT_EQ(view.size, std::int64_t(tail.size()));
    EXPECT_EQ(view.owner, shared.Bytes().owner);
    EXPECT_EQ(shared.Position(), std::int64_t(bytes.size()));

    // The bytes count against the picture budget while held; a file larger than the
    // budget is refused before it is read.
    const std::uint64_t before = PictureBytesReserved();
    {
        memory.SetPosition(0);
        const TSharedBytes held = ReadRest(memory);
        EXPECT_EQ(PictureBytesReserved() - before, bytes.size());
    }
    EXPECT_EQ(PictureBytesReserved(), before);
    SetPictureBudget(before + 100000);
    file.SetPosition(0);
    EXPECT_THROW(ReadRest(file), EPictureTooLarge);
    SetPictureBudget(0);
    EXPECT_EQ(file.Position(), 0) << "nothing read";

    // Files of the kernel's own report a size of 0.
    std::ifstream plain("/proc/self/cmdline", std::ios::binary);
    const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(plain)), {});
    TFileStream proc("/proc/self/cmdline", TFileStream::fmOpenRead);
    EXPECT_EQ(asVector(ReadRest(proc)), expected);
    ASSERT_FALSE(expected.empty());

    // What the picture container reads is the file as it stands on disk, in one piece.
    const std::string bmp = files.Write("picture.bmp", Saved(*Gradient(40, 30)));
    EXPECT_EQ(Outcome([&] { return TPicture::ReadFile(bmp); }), Outcome([&] {
                  auto b = std::make_unique<TBitmap>();
                  TFileStream s(bmp, TFileStream::fmOpenRead);
                  b->LoadFromStream(s);
                  return b;
              }));
}

// The first bytes name the format; ISO media files by their brands, where the general
// HEIF brands defer to an AVIF brand among the compatible ones.
TEST(PictureRead, ContentFormatFromTheFirstBytes) {
    const auto bytes = [](std::initializer_list<int> b) {
        std::vector<std::uint8_t> v;
        for (int x : b) v.push_back(std::uint8_t(x));
        return v;
    };
    const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const auto ftyp = [](const std::string& major, const std::string& compatible) {
        const std::string box = std::string("\0\0\0", 3) + char(16 + compatible.size()) + "ftyp" + major +
                                std::string("\0\0\0\0", 4) + compatible;
        return std::vector<std::uint8_t>(box.begin(), box.end());
    };
    const struct {
        std::vector<std::uint8_t> head;
        const char* format;
    } cases[] = {
        {bytes({0xFF, 0xD8, 0xFF, 0xE0}), "jpg"},
        {bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), "png"},
        {text("GIF89a"), "gif"},
        {text("GIF87a"), "gif"},
        {text("GIF90a"), ""},
        {bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}), "bmp"},
        {bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 41, 0, 0, 0}), ""},  // "BM" alone is any text
        {bytes({'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'}), "webp"},
        {bytes({'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}), ""},
        {ftyp("avif", "mif1miaf"), "avif"},
        {ftyp("avis", "avismsf1"), "avif"},
        {ftyp("mif1", "mif1avifmiaf"), "avif"},
        {ftyp("heic", "mif1heic"), "heic"},
        {ftyp("mif1", "mif1heic"), "heic"},
        {ftyp("isom", "isomavc1"), ""},  // a video
        {bytes({'I', 'I', 42, 0}), "tif"},
        {bytes({'M', 'M', 0, 42}), "tif"},
        {bytes({'I', 'I', 43, 0}), "tif"},  // BigTIFF
        {bytes({0xFF, 0x0A}), "jxl"},
        {bytes({0, 0, 0, 12, 'J', 'X', 'L', ' ', 13, 10, 0x87, 10}), "jxl"},
        {bytes({}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(TPicture::ContentFormat(c.head), c.format);
    }
    EXPECT_TRUE(TPicture::SameFormat("JPEG", "jpg"));
    EXPECT_TRUE(TPicture::SameFormat("tiff", "tif"));
    EXPECT_TRUE(TPicture::SameFormat("heif", "heic"));
    EXPECT_FALSE(TPicture::SameFormat("jpg", "webp"));
    EXPECT_FALSE(TPicture::SameFormat("gif", "png"));
}

// A JPEG name over PNG bytes is read by the PNG's registered reader; while nothing is
// registered for the content, the extension's reader reads it as before.
TEST(PictureRead, ContentOverAWrongExtensionPicksTheContentsReader) {
    Files files;
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0};
    const std::string path = files.Write("photo.jpg", png);
    EXPECT_EQ(Outcome([&] { return TPicture::ReadFile(path); }).rfind("failed: JPEG error", 0), 0u);
    bool asked = false;
    TPicture::RegisterFileFormat("png", "test", [&] {
        asked = true;
        return std::make_unique<TBitmap>();
    });
    EXPECT_EQ(Outcome([&] { return TPicture::ReadFile(path); }), "failed: Bitmap image is not valid");
    EXPECT_TRUE(asked);
    TPicture::UnregisterFileFormat("png");
}
