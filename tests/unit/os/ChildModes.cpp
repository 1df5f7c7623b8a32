// When the test executable is started as `test_os --gw-dump-args <file> args...` (by the
// spawn tests), it records what it received and ends before any test machinery runs:
// <file> gets the working directory, the descriptors above 2 that are open, then every
// argument, each ended by '\0'. Written to <file>.part and renamed, so a reader never
// sees half of it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os/ForkServer.h"

namespace {

std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

std::string OpenDescriptorsAbove2() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "?";
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    ::closedir(dir);
    return list;
}

// Started as a fork server (by the fork server tests), it serves until its starter goes; a
// process it starts goes on below as if executed with the arguments asked for.
const bool served = [] {
    int argc = 0;
    char** argv = nullptr;
    os::ServeForksIfAsked(&argc, &argv);
    return argc > 0;
}();

// `test_os --gw-dump-env <file> NAME`: <file> gets the variable's value, or "(unset)".
const bool dumpedEnv = [] {
    std::vector<std::string> args = OwnArguments();
    if (args.size() != 4 || args[1] != "--gw-dump-env") return false;
    const char* value = std::getenv(args[3].c_str());
    std::ofstream(args[2] + ".part", std::ios::binary) << (value ? value : "(unset)");
    std::rename((args[2] + ".part").c_str(), args[2].c_str());
    ::_exit(0);
}();

const bool dumped = [] {
    std::vector<std::string> args = OwnArguments();
    if (args.size() < 3 || args[1] != "--gw-dump-args") return false;
    char cwd[4096] = "";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    const std::string descriptors = OpenDescriptorsAbove2();  // before opening our own
    {
        std::ofstream out(args[2] + ".part", std::ios::binary);
        out << cwd << '\0' << descriptors << '\0';
        for (size_t i = 3; i < args.size(); ++i) out << args[i] << '\0';
    }
    std::rename((args[2] + ".part").c_str(), args[2].c_str());
    ::_exit(0);
}();

}  // namespace
