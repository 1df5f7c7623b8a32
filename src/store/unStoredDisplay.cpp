#include "store/unStoredDisplay.h"

#include <charconv>

#include "platform/ui/Dialogs.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "platform/core/Exception.h"
#include "store/unMdb.h"

namespace {

const char* const kCount = "SELECT COUNT(*) FROM t_SaveHow WHERE FilePath = ?";
const char* const kInsert =
    "INSERT INTO t_SaveHow (FileName, FilePath, F_Top, F_Left, F_Height, F_Width, P_Top, P_Left, "
    "P_Height, P_Width) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kUpdate =
    "UPDATE t_SaveHow SET F_Top = ?, F_Left = ?, F_Height = ?, F_Width = ?, P_Top = ?, P_Left = ?, "
    "P_Height = ?, P_Width = ? WHERE FilePath = ?";
const char* const kSelect = "SELECT * FROM t_SaveHow WHERE FilePath = ?";

std::string CountRows(TMdb& mdb, const std::string& path) {
    mdb.SelectSql(kCount, {path});
    return mdb.FieldByIndex(0);
}

TSqlParams Geometry(const IPictureDisplay& d) {
    return {std::int64_t{d.WindowTop()},  std::int64_t{d.WindowLeft()},   std::int64_t{d.WindowHeight()},
            std::int64_t{d.WindowWidth()}, std::int64_t{d.PictureTop()},  std::int64_t{d.PictureLeft()},
            std::int64_t{d.PictureHeight()}, std::int64_t{d.PictureWidth()}};
}

void Store(TMdb& mdb, const IPictureDisplay& display, const std::string& path) {
    if (CountRows(mdb, path) != "0") {
        TSqlParams params = Geometry(display);
        params.emplace_back(path);
        mdb.ExecuteSql(kUpdate, params);
        return;
    }
    TSqlParams params{FileNamePart(path), path};
    const TSqlParams geometry = Geometry(display);
    params.insert(params.end(), geometry.begin(), geometry.end());
    try {
        mdb.ExecuteSql(kInsert, params);
    } catch (const Exception&) {
        // Another process may have stored the same new path since the count (the path is
        // unique); then this recording overwrites theirs, as if it had come second.
        bool nowStored = false;
        try {
            nowStored = CountRows(mdb, path) != "0";
        } catch (const Exception&) {
        }
        if (!nowStored) throw;
        TSqlParams update = Geometry(display);
        update.emplace_back(path);
        mdb.ExecuteSql(kUpdate, update);
    }
}

// Whole decimal numbers only, as they were stored.
int StrToInt(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [last, error] = std::from_chars(begin, end, value);
    if (text.empty() || error != std::errc() || last != end) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return value;
}

}  // namespace

bool RecordDisplay(IPictureDisplay& display, const std::string& appDir) {
    if (!Dialogs().Confirm("この表示方法を保存しますか？")) return false;
    const std::string dbPath = AppDatabasePath(appDir);
    try {
        TMdb mdb(dbPath, AppDatabasePassword(appDir));
        Store(mdb, display, display.PicturePath());
        mdb.Close();
        Dialogs().ShowMessage("この画像の表示方法を保存しました。");
        return true;
    } catch (const Exception& e) {
        WriteMessage(2762, e.Message());
        WriteMessage(1754, "DbPath=" + dbPath);
        return false;
    }
}

bool ApplyStoredDisplay(IPictureDisplay& display, const std::string& appDir) {
    try {
        TMdb mdb(AppDatabasePath(appDir), AppDatabasePassword(appDir));
        if (!mdb.SelectExists(kSelect, {display.PicturePath()})) {
            Dialogs().ShowMessage("カスタマイズされた表示方法が保存されていません。");
            mdb.Close();
            return false;
        }
        const std::string fTop = mdb.FieldByName("F_Top");
        const std::string fLeft = mdb.FieldByName("F_Left");
        const std::string fHeight = mdb.FieldByName("F_Height");
        const std::string fWidth = mdb.FieldByName("F_Width");
        const std::string pTop = mdb.FieldByName("P_Top");
        const std::string pLeft = mdb.FieldByName("P_Left");
        const std::string pHeight = mdb.FieldByName("P_Height");  // read, never applied
        const std::string pWidth = mdb.FieldByName("P_Width");
        (void)pHeight;

        // The window takes the stored geometry whatever the auto-size setting says.
        display.SetWindowTop(StrToInt(fTop));
        display.SetWindowLeft(StrToInt(fLeft));
        display.SetWindowHeight(StrToInt(fHeight));
        display.SetWindowWidth(StrToInt(fWidth));
        display.SetPictureTop(StrToInt(pTop));
        display.SetPictureLeft(StrToInt(pLeft));

        const int storedWidth = StrToInt(pWidth);
        const int currentWidth = display.PictureWidth();
        if (currentWidth == 0) throw Exception("Floating point division by zero");
        // A 32-bit factor: the height follows the picture's own proportions.
        const float factor = static_cast<float>(static_cast<double>(storedWidth) / currentWidth);
        display.StretchPicture(factor);
        display.PlaceSizeGrips();
        mdb.Close();
        return true;
    } catch (const Exception& e) {
        WriteMessage(3868, e.Message());
        return false;
    }
}
