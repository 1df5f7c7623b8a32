// Recording and recalling the picture window's display method.
#include "picture/unPictBodyStored.h"

#include "app/unConvert.h"
#include "app/unLog.h"
#include "app/unSysParam.h"
#include "picture/unPictBody.h"
#include "platform/core/Exception.h"
#include "platform/ui/Dialogs.h"
#include "store/unMdb.h"
#include "store/unStoredDisplay.h"

namespace {

// Takes all eight values, the picture height included, although recalling does not use that one.
TDisplayGeometry Geometry(const IPictureDisplay& d) {
    TDisplayGeometry g;
    g.windowTop = d.WindowTop();
    g.windowLeft = d.WindowLeft();
    g.windowHeight = d.WindowHeight();
    g.windowWidth = d.WindowWidth();
    g.pictureTop = d.PictureTop();
    g.pictureLeft = d.PictureLeft();
    g.pictureHeight = d.PictureHeight();
    g.pictureWidth = d.PictureWidth();
    return g;
}

}  // namespace

bool RecordDisplay(IPictureDisplay& display, const TDataPlaces& places) {
    // Declining returns false before the database is touched, the same result as a failed write.
    if (!Dialogs().Confirm("この表示方法を保存しますか？")) return false;
    try {
        WriteStoredDisplay(places, display.PicturePath(), Geometry(display));
        Dialogs().ShowMessage("この画像の表示方法を保存しました。");
        return true;
    } catch (const Exception& e) {
        // The database path is logged only if the first message's call returns true.
        if (WriteMessage(2762, e.Message())) WriteMessage(1754, "DbPath=" + AppDatabasePath(places));
        return false;
    }
}

bool ApplyStoredDisplay(IPictureDisplay& display, const TDataPlaces& places) {
    try {
        const std::optional<TStoredGeometry> stored = ReadStoredDisplay(places, display.PicturePath());
        if (!stored) {
            Dialogs().ShowMessage("カスタマイズされた表示方法が保存されていません。");
            return false;
        }
        // The window takes the stored geometry whatever the auto-size setting says; the
        // stored picture height is never applied: the height follows the picture.
        display.SetWindowTop(StrToInt(stored->windowTop));
        display.SetWindowLeft(StrToInt(stored->windowLeft));
        display.SetWindowHeight(StrToInt(stored->windowHeight));
        display.SetWindowWidth(StrToInt(stored->windowWidth));
        display.SetPictureTop(StrToInt(stored->pictureTop));
        display.SetPictureLeft(StrToInt(stored->pictureLeft));

        // The stored values are text and are converted one by one between the setters, not checked
        // together beforehand.
        const int storedWidth = StrToInt(stored->pictureWidth);
        // The width as now shown, not the file's own, because StretchPicture scales from the
        // current size.
        const int currentWidth = display.PictureWidth();
        // Division in double would not raise by itself: it would give infinity or NaN, and that
        // would reach StretchPicture as a factor. The throw sends this case to the handler below
        // instead.
        if (currentWidth == 0) throw Exception("Floating point division by zero");
        // A 32-bit factor: the height follows the picture's own proportions.
        const float factor = static_cast<float>(static_cast<double>(storedWidth) / currentWidth);
        // A stored width of 400 over a current 800 gives 0.5, so a height of 600 becomes 300.
        display.StretchPicture(factor);
        // Runs last, once the window and picture have their new sizes.
        display.PlaceSizeGrips();
        return true;
    } catch (const Exception& e) {
        WriteMessage(3868, e.Message());
        return false;
    }
}

// The leading :: picks the free function; without it the name would find this member, which takes
// no arguments. The window passes itself as the IPictureDisplay, and SysParam must already be set.
bool TfrmPictBody::RecordDisplay() { return ::RecordDisplay(*this, SysParam->Places); }
bool TfrmPictBody::ApplyStoredDisplay() { return ::ApplyStoredDisplay(*this, SysParam->Places); }
