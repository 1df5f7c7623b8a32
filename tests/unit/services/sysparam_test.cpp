// Command-line parameters and the path helpers.
#include <gtest/gtest.h>

#include "app/unSysParam.h"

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

TEST(SysParam, FileNamePartIsTheTextAfterTheLastSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dir with space/O'Brien.jpg", "O'Brien.jpg"}, {"name.gif", "name.gif"}, {"/dir/", ""},
        {"/a\\b.png", "a\\b.png"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(FileNamePart(path), name) << path;
}

TEST(SysParam, ExecutablePathIsTheRunningProgram) {
    EXPECT_EQ(FileNamePart(ExecutablePath()), "test_services");
    EXPECT_EQ(ExecutablePath().front(), '/');
}
