/*
 * Settles where a process keeps its settings, database and log, and holds what its command line
 * said. The TSysParam constructor drives the work: it cuts the application directory from the
 * executable's path, has that directory inspected, and passes the facts to ChooseDataPlaces with
 * an environment lookup. ChooseDataPlaces itself touches neither disk nor environment, so it can
 * be run with made-up facts. Folder strings end with '/' throughout, because file names are
 * appended to them directly.
 */
#include "app/unSysParam.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/Exception.h"

TSysParam* SysParam = nullptr;

TDataPlaces::TDataPlaces(const std::string& appDir)
    : ConfDir(appDir + "conf/"), DbDir(appDir + "db/"), LogDir(appDir + "log/") {}

const char* ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty HOME counts as unset. The passwd text lies in storage that a later getpwuid may
    // overwrite, so callers copy it at once, as XdgHome does.
    if ((!value || !*value) && std::strcmp(name, "HOME") == 0) {
        // Services started without a login environment still have a home in passwd.
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    }
    return value;
}

namespace {

bool IsDirectory(const std::string& path) {
    struct stat s{};
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat s{};
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// prefix/lib/glasswing/ → prefix/share/glasswing/; empty when appDir is not that deep.
std::string SharedTemplateDir(const std::string& appDir) {
    // "/usr/lib/glasswing/" becomes "/usr/lib/", then "/usr/", and gives "/usr/share/glasswing/".
    // "/glasswing/" is down to "/" after one step, so the second step answers empty.
    std::string dir = appDir;
    for (int up = 0; up < 2; ++up) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos || dir.size() <= 1) return {};
        dir.resize(slash + 1);
    }
    return dir + "share/glasswing/";
}

// The XDG base directory in `variable`, or home + fallback; relative values do not count.
std::string XdgHome(const TEnvironment& env, const char* variable, const char* fallback) {
    const char* value = env(variable);
    std::string dir;
    if (value && value[0] == '/') {
        dir = value;
    } else {
        // With no home at all the result starts at the root: "/.config/glasswing/".
        std::string home = env("HOME") ? env("HOME") : "";
        while (!home.empty() && home.back() == '/') home.pop_back();
        dir = home + "/" + fallback;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/glasswing/";
}

}  // namespace

TAppDirFacts InspectAppDir(const std::string& appDir) {
    TAppDirFacts facts;
    // access also answers no for a missing folder or a read-only file system, which leads to the
    // per-user places.
    facts.writable = access(appDir.c_str(), W_OK) == 0;
    facts.hasDataFolders =
        IsDirectory(appDir + "conf") || IsDirectory(appDir + "db") || IsDirectory(appDir + "log");
    const std::string shared = SharedTemplateDir(appDir);
    facts.hasSharedTemplates = !shared.empty() && IsFile(shared + "Glasswing.xml");
    return facts;
}

TDataPlaces ChooseDataPlaces(const std::string& appDir, const TAppDirFacts& facts, const TEnvironment& env) {
    // Root running a system install may write the program's folder but must not keep its
    // data there: the folder then carries no data folders of its own.
    if (facts.writable && facts.hasDataFolders) return TDataPlaces(appDir);
    TDataPlaces places(XdgHome(env, "XDG_CONFIG_HOME", ".config"), XdgHome(env, "XDG_DATA_HOME", ".local/share"),
                       XdgHome(env, "XDG_STATE_HOME", ".local/state"));
    places.PerUser = true;
    const std::string shared = facts.hasSharedTemplates ? SharedTemplateDir(appDir) : std::string();
    // Whether these files exist is not checked here; a missing one shows up as an exception when
    // CopyIfAbsent has to open it.
    places.TemplateSettings = shared.empty() ? appDir + "conf/Glasswing.xml" : shared + "Glasswing.xml";
    places.TemplateDatabase = shared.empty() ? appDir + "db/Glasswing.wlv" : shared + "Glasswing.wlv";
    return places;
}

TSysParam::TSysParam(const std::vector<std::string>& args, const std::string& exePath) {
    const auto slash = exePath.rfind('/');
    // "/opt/g/glasswing" gives "/opt/g/"; a bare name gives "./", so the result still ends with
    // '/'.
    AppDir = slash == std::string::npos ? std::string("./") : exePath.substr(0, slash + 1);
    if (!args.empty()) PicturePath = args[0];
    if (args.size() > 1) WindowName = args[1];
    ArgCount = static_cast<int>(args.size());
    // Needs AppDir, so it comes after the path has been cut.
    Places = ChooseDataPlaces(AppDir, InspectAppDir(AppDir), ProcessEnvironment);
}

std::string FileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutablePath() {
    // readlink does not say whether it truncated, so grow until the answer fits.
    std::vector<char> buffer(256);
    for (;;) {
        // readlink writes no terminating zero, so the string is built from the count. 256 bytes in
        // a 256-byte buffer may be a cut path and are read again with 512.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            throw Exception(std::string("/proc/self/exe: ") + std::strerror(errno));
        }
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}
