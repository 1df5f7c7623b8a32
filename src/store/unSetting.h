#pragma once
// The settings file and the picture window's setting object.
#include <functional>
#include <string>

#include "app/unSysParam.h"

inline constexpr const char* kAutoSizeXPath = "/GLASSWING/PICTURE_BODY/FORM_AUTO_SIZE";
inline constexpr const char* kColorManagementXPath = "/GLASSWING/PICTURE_BODY/COLOR_MANAGEMENT";
inline constexpr const char* kAlwaysOnTopXPath = "/GLASSWING/PICTURE_BODY/ALWAYS_ON_TOP";
inline constexpr const char* kOpacityXPath = "/GLASSWING/PICTURE_BODY/OPACITY";
inline constexpr const char* kShowThroughXPath = "/GLASSWING/PICTURE_BODY/SHOW_THROUGH";
inline constexpr const char* kDatabasePasswordXPath = "/GLASSWING/DATABASE/PASSWORD";
// The key of the shipped database, used when the settings file does not name one.
inline constexpr const char* kDefaultDatabasePassword = "MoraLine";

// The settings file of `places` (beside the executable: AppDir + "conf/Glasswing.xml").
std::string SettingsPath(const TDataPlaces& places);

// The text of the element at an absolute XPath. A file that cannot be loaded (missing,
// unreadable, malformed) raises Exp(loadFailId, "設定ファイル読み込み失敗 Path=[path]");
// a missing element raises a plain Exception naming the element and the file.
std::string ReadSettingText(const std::string& path, const std::string& xpath, int loadFailId);

// Sets the element's text and saves the whole loaded document back in its own encoding,
// everything else as it was. Writes a temporary file beside the target and renames it
// over the target, so a crash never leaves half a file. Failures as ReadSettingText, and
// a plain Exception when the file cannot be written (a write-protected file included).
void SaveSettingText(const std::string& path, const std::string& xpath, const std::string& text,
                     int loadFailId);

// The settings dialog's save: FORM_AUTO_SIZE becomes "true" or "false"; a file that
// cannot be loaded raises Exp 5809, other failures as SaveSettingText.
void SaveAutoSize(const std::string& path, bool autoSize);

// The picture window's start state, written by the settings dialog's save.
struct TPictureWindowSettings {
    bool AlwaysOnTop = false;
    int Opacity = 100;  // percent, 10 ... 100
    bool ShowThrough = true;
};
// The values as stored: "true"/"false" and the opacity as a decimal number. An element
// the file does not have yet is added under PICTURE_BODY when its value is not the
// default (which a missing element means already); failures as SaveAutoSize.
void SavePictureWindowSettings(const std::string& path, const TPictureWindowSettings& settings);

// The database password setting: the element's text, or kDefaultDatabasePassword when
// the file or the element is missing. A file that exists but cannot be loaded fails as
// ReadSettingText does.
std::string DatabasePasswordSetting(const std::string& path, int loadFailId);

// Whether embedded colour profiles are converted: false only when the element says
// "false"; a missing or unreadable file or element leaves the default, true. Never
// raises: the picture window reports a settings file it cannot read.
bool ColorManagementSetting(const std::string& path);

// Where a failed read of the settings is reported (message number, text): the store
// itself neither logs nor shows anything. The program points it at its log at start;
// until then a failed read is not reported.
using TSettingReport = std::function<void(int messageId, const std::string& text)>;
void SetSettingReport(TSettingReport report);

class TPctSetting {
public:
    // AutoSize starts false, then the file is read once (LoadSettings): SysParam's, or
    // the one of `places`.
    TPctSetting();
    explicit TPctSetting(TDataPlaces places);

    // true: the picture window fits itself to the picture after zoom and size commands.
    // Written only by LoadSettings.
    bool AutoSize = false;
    // The picture window's start state; an element missing from the file (one written
    // before they existed) leaves its default, a value that is no number or out of range
    // is reported as a failed read is and leaves it too.
    TPictureWindowSettings Window;
    // Reads the file into AutoSize; false when that failed (already reported under 9201
    // through SetSettingReport's function, AutoSize unchanged).
    bool LoadSettings();
    // LoadSettings, then true whatever it returned.
    bool Reload();
    // The file this object reads.
    std::string FilePath() const { return SettingsPath(places_); }

private:
    TDataPlaces places_;
};
