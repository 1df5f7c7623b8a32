/*
 * Keeps the geometry for a picture path in the table t_SaveHow and reads it back. Both entry
 * points open their own TMdb on the application database, do their work and close it. Writing
 * counts the rows for the path, then updates or inserts; an insert that fails turns into an update
 * if a new count finds the row. Reading hands the columns on as text, unconverted.
 */
#include "store/unStoredDisplay.h"

#include "app/unSysParam.h"
#include "platform/core/Exception.h"
#include "store/unMdb.h"

namespace {

const char* const kCount = "SELECT COUNT(*) FROM t_SaveHow WHERE FilePath = ?";
const char* const kInsert =
    "INSERT INTO t_SaveHow (FileName, FilePath, F_Top, F_Left, F_Height, F_Width, P_Top, P_Left, "
    "P_Height, P_Width) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The path is the last placeholder here but the second in kInsert, so Update appends it after the
// eight numbers.
const char* const kUpdate =
    "UPDATE t_SaveHow SET F_Top = ?, F_Left = ?, F_Height = ?, F_Width = ?, P_Top = ?, P_Left = ?, "
    "P_Height = ?, P_Width = ? WHERE FilePath = ?";
const char* const kSelect = "SELECT * FROM t_SaveHow WHERE FilePath = ?";

// COUNT(*) gives one row even when nothing matches, so field 0 exists; it comes as text, hence the
// comparisons with "0".
std::string CountRows(TMdb& mdb, const std::string& path) {
    mdb.SelectSql(kCount, {path});
    return mdb.FieldByIndex(0);
}

// Values are bound by position, so this order must stay that of the columns in both kInsert and
// kUpdate.
TSqlParams Params(const TDisplayGeometry& g) {
    return {std::int64_t{g.windowTop},  std::int64_t{g.windowLeft},  std::int64_t{g.windowHeight},
            std::int64_t{g.windowWidth}, std::int64_t{g.pictureTop}, std::int64_t{g.pictureLeft},
            std::int64_t{g.pictureHeight}, std::int64_t{g.pictureWidth}};
}

void Update(TMdb& mdb, const std::string& path, const TDisplayGeometry& geometry) {
    TSqlParams params = Params(geometry);
    params.emplace_back(path);
    mdb.ExecuteSql(kUpdate, params);
}

void Store(TMdb& mdb, const std::string& path, const TDisplayGeometry& geometry) {
    if (CountRows(mdb, path) != "0") {
        Update(mdb, path, geometry);
        return;
    }
    TSqlParams params{FileNamePart(path), path};
    const TSqlParams values = Params(geometry);
    params.insert(params.end(), values.begin(), values.end());
    try {
        mdb.ExecuteSql(kInsert, params);
    } catch (const Exception&) {
        // Another process may have stored the same new path since the count (the path is
        // unique); then this recording overwrites theirs, as if it had come second.
        bool nowStored = false;
        // A failure of this second count is dropped so that the throw below passes on the insert's
        // own error.
        try {
            nowStored = CountRows(mdb, path) != "0";
        } catch (const Exception&) {
        }
        if (!nowStored) throw;
        Update(mdb, path, geometry);
    }
}

}  // namespace

void WriteStoredDisplay(const TDataPlaces& places, const std::string& path, const TDisplayGeometry& geometry) {
    TMdb mdb(AppDatabasePath(places), AppDatabasePassword(places));
    Store(mdb, path, geometry);
    mdb.Close();
}

std::optional<TStoredGeometry> ReadStoredDisplay(const TDataPlaces& places, const std::string& path) {
    TMdb mdb(AppDatabasePath(places), AppDatabasePassword(places));
    if (!mdb.SelectExists(kSelect, {path})) {
        mdb.Close();
        return std::nullopt;
    }
    TStoredGeometry stored;
    // The fields belong to the row SelectExists found, so they are read before Close.
    stored.windowTop = mdb.FieldByName("F_Top");
    stored.windowLeft = mdb.FieldByName("F_Left");
    stored.windowHeight = mdb.FieldByName("F_Height");
    stored.windowWidth = mdb.FieldByName("F_Width");
    stored.pictureTop = mdb.FieldByName("P_Top");
    stored.pictureLeft = mdb.FieldByName("P_Left");
    stored.pictureHeight = mdb.FieldByName("P_Height");
    stored.pictureWidth = mdb.FieldByName("P_Width");
    mdb.Close();
    return stored;
}
