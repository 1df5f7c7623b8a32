#pragma once
// The colour fixtures' oracle (tests/fixtures/icc/expected.txt, made with LittleCMS's
// transicc): sample points of each tagged picture and the sRGB colour expected there.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct IccSample {
    std::string file;  // in tests/fixtures/icc
    int x, y;
    std::uint32_t rgb;  // 0xRRGGBB
};

// The samples of the fixtures whose names end with `extension`.
inline std::vector<IccSample> IccSamples(const std::string& extension) {
    std::vector<IccSample> samples;
    std::ifstream f(std::string(GW_FIXTURES) + "/icc/expected.txt");
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        IccSample s;
        int r, g, b;
        in >> s.file >> s.x >> s.y >> r >> g >> b;
        s.rgb = std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
        if (s.file.ends_with(extension)) samples.push_back(s);
    }
    return samples;
}

inline bool NearRgb(std::uint32_t a, std::uint32_t b, int tolerance = 1) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
    return true;
}
