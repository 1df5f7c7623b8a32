#include "app/unSysParam.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/Exception.h"

TSysParam* SysParam = nullptr;

TSysParam::TSysParam(const std::vector<std::string>& args, const std::string& exePath) {
    const auto slash = exePath.rfind('/');
    AppDir = slash == std::string::npos ? std::string("./") : exePath.substr(0, slash + 1);
    if (!args.empty()) PicturePath = args[0];
    if (args.size() > 1) WindowName = args[1];
    ArgCount = static_cast<int>(args.size());
}

std::string FileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutablePath() {
    // readlink does not say whether it truncated, so grow until the answer fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            throw Exception(std::string("/proc/self/exe: ") + std::strerror(errno));
        }
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}
