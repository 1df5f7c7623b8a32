#pragma once
// What the benchmarks of the windows share: timing figures, a photo-like picture, and an
// application directory with auto-size on.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <vector>

namespace formbench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
double Median(std::vector<double> v);
// A photo-like w × h JPEG: smooth gradients with some texture, so JPEG has work to do.
void WritePicture(const std::filesystem::path& path, int w, int h);
// A fresh directory under /tmp named after `prefix`, with `subdirs` and a settings file
// that has auto-size on.
std::filesystem::path NewAppDir(const char* prefix, std::initializer_list<const char*> subdirs);

}  // namespace formbench
