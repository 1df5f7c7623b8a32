#pragma once
// Process-wide command-line parameters, and where the settings, database and log live.
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The folders of the settings file, the database and the log, each ending with '/'.
struct TDataPlaces {
    TDataPlaces() = default;
    // Beside the executable: appDir + "conf/", "db/", "log/". Implicit, because that is
    // what an application directory means wherever a test or tool names one.
    TDataPlaces(const std::string& appDir);  // NOLINT(google-explicit-constructor)
    TDataPlaces(std::string confDir, std::string dbDir, std::string logDir)
        : ConfDir(std::move(confDir)), DbDir(std::move(dbDir)), LogDir(std::move(logDir)) {}
    std::string ConfDir, DbDir, LogDir;
    // Where a user's first start copies the settings and database from; empty beside the
    // executable, where they ship in place.
    std::string TemplateSettings, TemplateDatabase;
    bool PerUser = false;

    std::string SettingsFile() const { return ConfDir + "Glasswing.xml"; }
    std::string DatabaseFile() const { return DbDir + "Glasswing.wlv"; }
    std::string LogFileName() const { return "Glasswing.log"; }
};

// Looks up an environment variable; nullptr when unset.
using TEnvironment = std::function<const char*(const char*)>;
const char* ProcessEnvironment(const char* name);

// What is known of the application directory when choosing the places.
struct TAppDirFacts {
    bool writable = false;      // this user may create files in it
    bool hasDataFolders = false;  // it holds conf/, db/ or log/ (a build or a per-user install)
    bool hasSharedTemplates = false;  // appDir/../../share/glasswing/ holds the templates
};
TAppDirFacts InspectAppDir(const std::string& appDir);

// Beside the executable when its folder is writable and laid out for it; otherwise each
// user's own XDG folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME, each +
// "glasswing/"), filled at the first start from the shipped templates.
TDataPlaces ChooseDataPlaces(const std::string& appDir, const TAppDirFacts& facts, const TEnvironment& env);

class TSysParam {
public:
    // args: the arguments after the program name; exePath: the running executable.
    // The data places are chosen from the application directory and the environment.
    TSysParam(const std::vector<std::string>& args, const std::string& exePath);
    std::string AppDir;       // directory of the executable, ending with '/'
    std::string PicturePath;  // first argument, or empty
    std::string WindowName;   // second argument, or empty
    int ArgCount = 0;
    TDataPlaces Places;
};

extern TSysParam* SysParam;
// The text after the last '/'.
std::string FileNamePart(const std::string& path);
// The running executable's full path (/proc/self/exe).
std::string ExecutablePath();
