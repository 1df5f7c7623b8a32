#pragma once
// Process-wide command-line parameters.
#include <string>
#include <vector>

class TSysParam {
public:
    // args: the arguments after the program name; exePath: the running executable.
    TSysParam(const std::vector<std::string>& args, const std::string& exePath);
    std::string AppDir;       // directory of the executable, ending with '/'
    std::string PicturePath;  // first argument, or empty
    std::string WindowName;   // second argument, or empty
    int ArgCount = 0;
};

extern TSysParam* SysParam;
// The text after the last '/'.
std::string FileNamePart(const std::string& path);
// The running executable's full path (/proc/self/exe).
std::string ExecutablePath();
