// Command-line parameters, the path helpers and where the data lives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/unSysParam.h"

// Arguments after the second are ignored but still counted, hence a count of 3 with two values
// used. The directory keeps its trailing slash, so "/Glasswing" gives "/".
TEST(SysParam, ReadsAtMostTwoArgumentsAndTheExecutablesDirectory) {
    const struct {
        std::vector<std::string> args;
        std::string exe, appDir, picture, window;
        int count;
    } cases[] = {
        {{}, "/opt/gw/Glasswing", "/opt/gw/", "", "", 0},
        {{"/p/a b.jpg"}, "/opt/gw/Glasswing", "/opt/gw/", "/p/a b.jpg", "", 1},
        {{"/p/x.png", "Glasswing_3", "extra"}, "/Glasswing", "/", "/p/x.png", "Glasswing_3", 3},
    };
    for (const auto& c : cases) {
        const TSysParam p(c.args, c.exe);
        EXPECT_EQ(p.AppDir, c.appDir);
        EXPECT_EQ(p.PicturePath, c.picture);
        EXPECT_EQ(p.WindowName, c.window);
        EXPECT_EQ(p.ArgCount, c.count);
    }
}

// A path ending in a slash has an empty name, and one without a slash is the name itself. A
// backslash is an ordinary character here.
TEST(SysParam, FileNamePartIsTheTextAfterTheLastSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dir with space/O'Brien.jpg", "O'Brien.jpg"}, {"name.gif", "name.gif"}, {"/dir/", ""},
        {"/a\\b.png", "a\\b.png"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(FileNamePart(path), name) << path;
}

TEST(SysParam, ExecutablePathIsTheRunningProgram) {
    // Tied to the name of the test binary: renaming that target breaks this check.
    EXPECT_EQ(FileNamePart(ExecutablePath()), "test_services");
    EXPECT_EQ(ExecutablePath().front(), '/');
}

namespace {

// Builds a fake environment lookup that owns its values, so the tests do not depend on the real
// HOME or XDG variables.
TEnvironment Environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        // Null for an unset name, as getenv does, keeps "unset" apart from "set but empty". The
        // returned pointer is valid only as long as the closure holding the map.
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

}  // namespace

// Staying beside the executable takes both a writable folder and data folders in it. The last case
// shows that being writable is not enough: root can write to a system folder, yet the data still
// goes to the user's own place.
TEST(DataPlaces, BesideTheExecutableOnlyWhenItsFolderIsWritableAndLaidOut) {
    const auto env = Environment({{"HOME", "/home/u"}});
    const struct {
        // In order: writable, has data folders, has shared templates.
        TAppDirFacts facts;
        bool perUser;
        const char* what;
    } cases[] = {
        {{true, true, false}, false, "a build's app/ or a per-user install"},
        {{false, true, false}, true, "a read-only folder that ships its data"},
        {{false, false, true}, true, "a system install"},
        {{true, false, true}, true, "root running a system install: no data folders there"},
    };
    for (const auto& c : cases) {
        const TDataPlaces p = ChooseDataPlaces("/opt/gw/", c.facts, env);
        EXPECT_EQ(p.PerUser, c.perUser) << c.what;
        // The per-user paths depend on the environment and are checked in the next test.
        if (!c.perUser) {
            EXPECT_EQ(p.SettingsFile(), "/opt/gw/conf/Glasswing.xml") << c.what;
            EXPECT_EQ(p.DatabaseFile(), "/opt/gw/db/Glasswing.wlv") << c.what;
            EXPECT_EQ(p.LogDir, "/opt/gw/log/") << c.what;
            // Data beside the executable is used where it is, so there is nothing to copy from.
            EXPECT_EQ(p.TemplateSettings, "") << c.what;
        }
    }
}

// Each variable falls back on its own to a folder under HOME. Trailing slashes, one or several,
// shrink to a single one: "/s//" becomes "/s/glasswing/". "~/s" counts as relative because it does
// not begin with a slash, and no tilde is expanded.
TEST(DataPlaces, PerUserFoldersFollowTheXdgVariables) {
    const struct {
        std::map<std::string, std::string> env;
        std::string conf, db, log;
    } cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.config/glasswing/", "/home/u/.local/share/glasswing/",
         "/home/u/.local/state/glasswing/"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d/"}, {"XDG_STATE_HOME", "/s//"}},
         "/c/glasswing/", "/d/glasswing/", "/s/glasswing/"},
        // Empty or relative values do not count.
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_STATE_HOME", "~/s"}},
         "/home/u/.config/glasswing/", "/home/u/.local/share/glasswing/", "/home/u/.local/state/glasswing/"},
        {{{"HOME", "/home/with space/"}}, "/home/with space/.config/glasswing/",
         "/home/with space/.local/share/glasswing/", "/home/with space/.local/state/glasswing/"},
    };
    for (const auto& c : cases) {
        // The facts are the same for each case, so differences in the result come from the
        // environment alone.
        const TDataPlaces p = ChooseDataPlaces("/usr/lib/glasswing/", {false, false, true}, Environment(c.env));
        EXPECT_TRUE(p.PerUser);
        EXPECT_EQ(p.ConfDir, c.conf);
        EXPECT_EQ(p.DbDir, c.db);
        EXPECT_EQ(p.LogDir, c.log);
        EXPECT_EQ(p.SettingsFile(), c.conf + "Glasswing.xml");
        EXPECT_EQ(p.DatabaseFile(), c.db + "Glasswing.wlv");
    }
}

// With shared templates the source is share/glasswing next to the lib folder. Without them, a
// read-only folder that ships its data serves as the source through its own conf and db.
TEST(DataPlaces, TemplatesComeFromTheSharedFolderElseFromTheProgramsOwn) {
    const auto env = Environment({{"HOME", "/home/u"}});
    const TDataPlaces shared = ChooseDataPlaces("/usr/lib/glasswing/", {false, false, true}, env);
    EXPECT_EQ(shared.TemplateSettings, "/usr/share/glasswing/Glasswing.xml");
    EXPECT_EQ(shared.TemplateDatabase, "/usr/share/glasswing/Glasswing.wlv");
    const TDataPlaces own = ChooseDataPlaces("/mnt/ro/gw/", {false, true, false}, env);
    EXPECT_EQ(own.TemplateSettings, "/mnt/ro/gw/conf/Glasswing.xml");
    EXPECT_EQ(own.TemplateDatabase, "/mnt/ro/gw/db/Glasswing.wlv");
}

TEST(DataPlaces, InspectingTheApplicationFolder) {
    char pattern[] = "/tmp/gw-places-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    // Mirrors an installed tree, lib/glasswing beside share/glasswing under one root, because the
    // shared folder is looked for relative to the application folder.
    const std::string appDir = (root / "lib" / "glasswing").string() + "/";
    std::filesystem::create_directories(appDir);
    TAppDirFacts facts = InspectAppDir(appDir);
    EXPECT_TRUE(facts.writable);
    EXPECT_FALSE(facts.hasDataFolders);
    EXPECT_FALSE(facts.hasSharedTemplates);

    std::filesystem::create_directories(root / "share" / "glasswing");
    std::ofstream(root / "share" / "glasswing" / "Glasswing.xml") << "<GLASSWING/>";
    // A db folder alone is enough to count as having data folders, and the settings file alone is
    // enough for shared templates.
    std::filesystem::create_directories(appDir + "db");
    facts = InspectAppDir(appDir);
    EXPECT_TRUE(facts.hasDataFolders);
    EXPECT_TRUE(facts.hasSharedTemplates);
    // A folder that does not exist is reported as not writable instead of raising an error.
    EXPECT_FALSE(InspectAppDir((root / "missing").string() + "/").writable);
    std::filesystem::remove_all(root);
}

TEST(DataPlaces, ATestsApplicationFolderKeepsItsDataBesideTheExecutable) {
    char pattern[] = "/tmp/gw-places-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    // These must exist before TSysParam is built, since its constructor settles the places from
    // what it finds on disk. The executable itself need not exist.
    for (const char* sub : {"conf", "db", "log"}) std::filesystem::create_directories(dir / sub);
    const TSysParam p({}, (dir / "Glasswing").string());
    EXPECT_FALSE(p.Places.PerUser);
    EXPECT_EQ(p.Places.LogDir, dir.string() + "/log/");
    std::filesystem::remove_all(dir);
}
