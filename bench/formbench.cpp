/*
 * Provides timing arithmetic and on-disk fixtures: a computed JPEG and a new directory tree with a
 * settings file. Nothing here deletes the tree, so that is left to the caller.
 */
#include "formbench.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/graphics/Graphics.h"

namespace fs = std::filesystem;

namespace formbench {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy; `v` must not be empty. Fifteen values give v[7], while an even count gives
// the upper middle one.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void WritePicture(const fs::path& path, int w, int h) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    const gdi::HBITMAP bmp = b.Handle();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp->MutableRowTop(y);
        for (int x = 0; x < w; ++x) {
            // At w = 4000, x = 2000, y = 5 this is 127 ^ 5 = 122.
            row[3 * x + 0] = std::uint8_t((x * 255) / w ^ (y & 7));
            row[3 * x + 1] = std::uint8_t((y * 255) / h);
            row[3 * x + 2] = std::uint8_t(((x + y) * 3) & 0xFF);
        }
    }
    TJPEGImage jpeg;
    jpeg.Assign(&b);
    jpeg.SaveToFile(path.string());
}

fs::path NewAppDir(const char* prefix, std::initializer_list<const char*> subdirs) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    const fs::path dir = mkdtemp(tmpl.data());
    for (const char* sub : subdirs) fs::create_directories(dir / sub);
    // Opening the file does not create its directory, so `subdirs` must include conf.
    std::ofstream(dir / "conf" / "Glasswing.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GLASSWING><PICTURE_BODY><FORM_AUTO_SIZE>true"
           "</FORM_AUTO_SIZE></PICTURE_BODY></GLASSWING>\n";
    return dir;
}

}  // namespace formbench
