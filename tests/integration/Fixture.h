#pragma once
// In-process fixture for the forms: Qt offscreen, a 1920 × 1080 screen, a temporary
// application directory (log/, conf/, db/), the process-wide objects pointed at it, and
// dialogs that record what they show.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/graphics/Graphics.h"

class TfrmPictBody;

class AppDirFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines of the log file with the date and time cut off (from " :: " on).
    std::vector<std::string> LogLines() const;
    std::string Path(const std::string& rel) const { return (dir / rel).string(); }
    void WriteFile(const std::string& rel, const std::vector<std::uint8_t>& bytes) const;
    void WriteSettings(const std::string& autoSize) const;
    // A picture window created on `path` as the program creates it.
    static std::unique_ptr<TfrmPictBody> OpenPicture(const std::string& path);
    // Frees what picture windows leave behind process-wide (graphics utility, settings).
    static void FreePictureGlobals();

    std::filesystem::path dir;
    TRecordingDialogs dialogs;
};

// The application directory with a real database (schema and seed) under DbPassword,
// which the program is given through its environment.
class DatabaseFixture : public AppDirFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    static constexpr const char* DbPassword = "test-password";
};

// Bytes of a w × h picture with a known pattern, encoded as BMP or JPEG.
std::vector<std::uint8_t> PatternBmp(int w, int h);
std::vector<std::uint8_t> PatternJpeg(int w, int h);
std::unique_ptr<TBitmap> PatternBitmap(int w, int h);
std::vector<std::uint8_t> ReadFile(const std::string& path);
