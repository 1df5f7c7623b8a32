#pragma once
// One picture's stored display method: the window's and the picture's geometry, one row
// per picture path in t_SaveHow. Plain values in and out; applying them is the picture
// window's business.
#include <optional>
#include <string>

#include "app/unSysParam.h"

// The eight numbers of a display method, in the order of the table's columns.
template <typename T>
struct TDisplayGeometryOf {
    T windowTop{}, windowLeft{}, windowHeight{}, windowWidth{};
    T pictureTop{}, pictureLeft{}, pictureHeight{}, pictureWidth{};  // the picture inside the window
};
using TDisplayGeometry = TDisplayGeometryOf<int>;
// As read: each column's text, taken as a number only when it is applied, so that a
// value that is not one stops the applying there.
using TStoredGeometry = TDisplayGeometryOf<std::string>;

// Opens the application database, stores `geometry` for `path` (one row per path: a new
// row named after the path's file-name part, or the existing row's geometry replaced)
// and closes it. Raises Exp on failure; nothing is logged or shown.
void WriteStoredDisplay(const TDataPlaces& places, const std::string& path, const TDisplayGeometry& geometry);

// The stored geometry of `path`, or nothing when none is stored. Raises Exp on failure
// (a NULL column included).
std::optional<TStoredGeometry> ReadStoredDisplay(const TDataPlaces& places, const std::string& path);
