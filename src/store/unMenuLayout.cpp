/*
 * Converts between menu button places and their rows in the settings table. Each call opens its
 * own connection and closes it explicitly, so a failed close is raised. Reading keeps numbers as
 * text, while writing binds them as integers.
 */
#include "store/unMenuLayout.h"

#include "platform/core/Exception.h"
#include "store/unMdb.h"

namespace {

constexpr const char* kRowPrefix = "POS_";
constexpr const char* kSelect = "SELECT * FROM T_APPLI_SETTING WHERE CATEGORY='MENU'";
// The placeholders are filled by position: top, left, panel, then the prefixed name.
constexpr const char* kUpdate =
    "UPDATE T_APPLI_SETTING SET VALUE_INT_01 = ?, VALUE_INT_02 = ?, VALUE_STR_01 = ? "
    "WHERE CATEGORY = 'MENU' AND NAME = ?";

// Raises on a NULL column or a name shorter than the prefix (whose letters are not checked).
TStoredButtonPlace Place(const TMdb& mdb) {
    const std::string name = mdb.FieldByName("NAME");
    TStoredButtonPlace place;
    place.top = mdb.FieldByName("VALUE_INT_01");
    place.left = mdb.FieldByName("VALUE_INT_02");
    place.panel = mdb.FieldByName("VALUE_STR_01");
    if (name.size() < std::string(kRowPrefix).size()) throw Exception("'" + name + "' names no component");
    // "POS_Ok" gives "Ok"; a bare "POS_" passes the check and gives an empty button name.
    place.button = name.substr(std::string(kRowPrefix).size());
    return place;
}

}  // namespace

std::vector<TStoredButtonPlace> ReadMenuLayout(const TDataPlaces& places) {
    TMdb mdb(AppDatabasePath(places), AppDatabasePassword(places));
    mdb.SelectSql(kSelect);
    std::vector<TStoredButtonPlace> layout;
    // Only the row loop is guarded: a failed query still raises, while a bad row ends the list.
    try {
        while (mdb.NextRecord()) layout.push_back(Place(mdb));
    } catch (const Exception&) {
    }
    mdb.Close();
    return layout;
}

void WriteMenuLayout(const TDataPlaces& places, const std::vector<TMenuButtonPlace>& layout) {
    TMdb mdb(AppDatabasePath(places), AppDatabasePassword(places));
    for (const TMenuButtonPlace& place : layout)
        mdb.ExecuteSql(kUpdate, {std::int64_t{place.top}, std::int64_t{place.left}, place.panel,
                                 kRowPrefix + place.button});
    mdb.Close();
}
