#pragma once
// The menu's button layout: one row per button in T_APPLI_SETTING (category MENU, name
// "POS_" + the button's component name). Plain values in and out; placing the buttons is
// the menu window's business.
#include <string>
#include <vector>

#include "app/unSysParam.h"

template <typename T>
struct TMenuButtonPlaceOf {
    std::string button;  // the button's component name
    T top{}, left{};     // inside its panel
    std::string panel;   // the panel's component name
};
using TMenuButtonPlace = TMenuButtonPlaceOf<int>;
// As read: each column's text, taken as a number only when it is applied, so that a value
// that is not one stops the placing there.
using TStoredButtonPlace = TMenuButtonPlaceOf<std::string>;

// The stored places in the table's order. They end before the first row that names no
// place (a NULL column, a name too short to hold a component's), as the placing stops
// there. Raises Exp when the database cannot be read; nothing is logged or shown.
std::vector<TStoredButtonPlace> ReadMenuLayout(const TDataPlaces& places);

// Replaces the stored place of each button in `layout`, in order, each in a transaction of
// its own; a button without a row gets none. Raises Exp on failure, the places before it
// staying stored.
void WriteMenuLayout(const TDataPlaces& places, const std::vector<TMenuButtonPlace>& layout);
