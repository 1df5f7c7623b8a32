/*
 * Gives the integration tests a Qt application without a real display and a fresh application
 * folder under /tmp for each test. The application is made once per process, while each SetUp
 * writes the settings file and then replaces the global SysParam and AppLog, which read or write
 * in that folder. OpenPicture builds on this state and renews the picture's own globals, so the
 * fixture's SetUp must have run first. The database fixture adds an encrypted database on top, and
 * the free functions make predictable pictures to feed in.
 */
#include "Fixture.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>

#include "app/unLog.h"
#include "formats/Formats.h"
#include "gif/unGifImage.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "png/unPngImage.h"
#include "store/unMdbCreate.h"
#include "store/unSetting.h"
#include "app/unSysParam.h"
#include "platform/raster/raster.h"
#include "platform/ui/Application.h"

namespace {
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt chooses its platform when the application object is constructed, so this must be set
        // before that.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("GLASSWING_SCREEN", "1920x1080", 1);
        // QApplication keeps references to argc and argv for its whole life, so they must outlast
        // this function.
        static int argc = 1;
        static char arg0[] = "test_forms";
        static char* argv[] = {arg0, nullptr};
        app_ = new QApplication(argc, argv);
        ui::InitializeApplication();
        SetDialogs(nullptr);  // recorded, never shown
        RegisterPngFormat();
        RegisterGifFormat();
        RegisterLibraryFormats();
    }

private:
    QApplication* app_ = nullptr;
};
// The initialiser registers the environment before main runs; GoogleTest then owns it and calls
// its SetUp ahead of the first test.
const auto* env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

void AppDirFixture::SetUp() {
    char tmpl[] = "/tmp/gw-forms-XXXXXX";
    dir = mkdtemp(tmpl);
    std::filesystem::create_directories(dir / "log");
    std::filesystem::create_directories(dir / "conf");
    std::filesystem::create_directories(dir / "db");
    WriteSettings("true");
    // The object left by the previous test still points to that test's removed folder. In the
    // first test the pointer may be null, which delete accepts.
    delete SysParam;
    SysParam = new TSysParam({}, (dir / "Glasswing").string());
    delete AppLog;
    AppLog = new TLog(true, SysParam->AppDir + "log/", "Glasswing.log");
    SetSettingReport(WriteMessage);
    SetDialogs(&dialogs);
    // Set again for each test, to the size given in GLASSWING_SCREEN, so a test that changes it
    // does not affect the next.
    gdi::Screen().width = 1920;
    gdi::Screen().height = 1080;
}

void AppDirFixture::TearDown() {
    // The recorder is a member of the fixture and ends with it, so the global pointer to it must
    // go first.
    SetDialogs(nullptr);
    std::filesystem::remove_all(dir);
}

std::unique_ptr<TfrmPictBody> AppDirFixture::OpenPicture(const std::string& path) {
    // The path must be in place before FormCreate, which is called by hand here.
    SysParam->PicturePath = path;
    // A window's creation makes the process-wide source and settings anew; a test that
    // opens a second picture lets go of the first one's.
    FreePictureGlobals();
    auto form = std::make_unique<TfrmPictBody>();
    form->FormCreate();
    return form;
}

void AppDirFixture::FreePictureGlobals() {
    delete GraphUtil;
    // Cleared so that a second call deletes nothing twice.
    GraphUtil = nullptr;
    delete PctSetting;
    PctSetting = nullptr;
}

void DatabaseFixture::SetUp() {
    // The base comes first because it makes the db folder the database is created in.
    AppDirFixture::SetUp();
    setenv("GLASSWING_DB_PASSWORD", DbPassword, 1);
    CreateDatabase(Path("db/Glasswing.wlv"), DbPassword,
                   {GW_SOURCE_DIR "/dist/db/schema.sql", GW_SOURCE_DIR "/dist/db/seed.sql"});
}

void DatabaseFixture::TearDown() {
    unsetenv("GLASSWING_DB_PASSWORD");
    AppDirFixture::TearDown();
}

void AppDirFixture::WriteSettings(const std::string& autoSize) const {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(dir / "conf" / "Glasswing.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GLASSWING>\n  <PICTURE_BODY>\n    <FORM_AUTO_SIZE>"
        << autoSize << "</FORM_AUTO_SIZE>\n  </PICTURE_BODY>\n</GLASSWING>\n";
}

std::vector<std::string> AppDirFixture::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(dir / "log" / "Glasswing.log");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Cuts off what stands before the first separator but keeps the separator: "abc :: done"
        // becomes " :: done". A line without one stays whole, and a missing log gives an empty
        // list.
        const auto at = line.find(" :: ");
        lines.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return lines;
}

void AppDirFixture::WriteFile(const std::string& rel, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(dir / rel, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::unique_ptr<TBitmap> PatternBitmap(int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    b->SetSize(w, h);
    // Red and green wrap at 256: x = 52 gives 260, stored as 4, and y = 86 gives 258, stored as 2.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            gdi::SetPixel(b->Canvas()->Handle(), x, y, gdi::RGB(gdi::BYTE(x * 5), gdi::BYTE(y * 3), gdi::BYTE(128)));
    return b;
}

std::vector<std::uint8_t> PatternBmp(int w, int h) {
    TMemoryStream s;
    PatternBitmap(w, h)->SaveToStream(s);
    return s.Data();
}

// JPEG is lossy, so decoded pixels only come close to the pattern's.
std::vector<std::uint8_t> PatternJpeg(int w, int h) {
    TJPEGImage j;
    j.Assign(PatternBitmap(w, h).get());
    TMemoryStream s;
    j.SaveToStream(s);
    return s.Data();
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
