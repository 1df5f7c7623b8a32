#pragma once
// Shared by the format readers' tests: fixture paths, the expected pixels (PNG files
// made by each library's own decoder, read here with libpng), and what a picture draws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/Formats.h"

namespace formats_test {

std::string Fixture(const std::string& name);  // tests/fixtures/formats/<name>
std::vector<std::uint8_t> Bytes(const std::string& path);

// Straight (not premultiplied) RGBA rows.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> px;  // width * height * 4
    const std::uint8_t* At(int x, int y) const { return px.data() + (std::size_t(y) * width + x) * 4; }
};
Rgba ReadPng(const std::string& path);

// What `g` draws at its size over a background of one colour, as 0x00RRGGBB per pixel.
std::vector<std::uint32_t> DrawnOver(TGraphic& g, std::uint32_t background);
// What `expected` looks like over that background.
std::vector<std::uint32_t> ComposedOver(const Rgba& expected, std::uint32_t background);
// The largest difference of one channel between two drawings of the same size.
int LargestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// Registers the five readers for the life of a test.
struct Registered {
    Registered() { RegisterLibraryFormats(); }
    ~Registered() { UnregisterLibraryFormats(); }
};

}  // namespace formats_test
