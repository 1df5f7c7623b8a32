#pragma once
// The oracle for Exif orientations, written apart from the program's turning code: where
// upright pixel (x, y) comes from in the stored w x h picture.
#include <functional>
#include <utility>

inline std::function<std::pair<int, int>(int, int)> StoredOf(int orientation, int w, int h) {
    switch (orientation) {
        case 2: return [=](int x, int y) { return std::pair{w - 1 - x, y}; };
        case 3: return [=](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; };
        case 4: return [=](int x, int y) { return std::pair{x, h - 1 - y}; };
        case 5: return [=](int x, int y) { return std::pair{y, x}; };
        case 6: return [=](int x, int y) { return std::pair{y, h - 1 - x}; };
        case 7: return [=](int x, int y) { return std::pair{w - 1 - y, h - 1 - x}; };
        case 8: return [=](int x, int y) { return std::pair{w - 1 - y, x}; };
        default: return [=](int x, int y) { return std::pair{x, y}; };
    }
}
