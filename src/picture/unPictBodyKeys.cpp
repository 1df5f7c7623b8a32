/*
 * Maps a key and its modifiers to a command and, for panning, a distance; it also clamps opacity
 * and supplies the key list. Nothing here keeps state or touches a window. The lookup runs in
 * stages whose order matters: Alt and Meta are refused, Ctrl combinations are settled, then come
 * the keys that accept Shift, and last those that refuse it. A new key belongs in the stage that
 * fits its use of Shift, and the key list has to be edited separately.
 */
#include "picture/unPictBodyKeys.h"

#include <algorithm>

using C = TPictureKeyCommand;

TPictureKeyAction PictureKeyAction(int key, Qt::KeyboardModifiers modifiers) {
    // The keypad's own flag says where a key is, not what it means.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    const bool ctrl = held & Qt::ControlModifier;
    const bool alt = held & (Qt::AltModifier | Qt::MetaModifier);
    const bool shift = held & Qt::ShiftModifier;
    // Empty braces give None with no movement. Testing this before Ctrl keeps Ctrl+Alt+S from
    // saving.
    if (alt) return {};
    if (ctrl) {
        if (shift) return {};
        if (key == Qt::Key_S) return {C::Save};
        if (key == Qt::Key_C) return {C::Copy};
        // Ctrl with any other key stops here, so Ctrl+Left does not pan.
        return {};
    }
    switch (key) {
        case Qt::Key_Left:
            // Negative is left or up: Left gives dx -10, or -100 with Shift.
            return {C::Pan, shift ? -PanShiftStep : -PanStep, 0};
        case Qt::Key_Right:
            return {C::Pan, shift ? PanShiftStep : PanStep, 0};
        case Qt::Key_Up:
            return {C::Pan, 0, shift ? -PanShiftStep : -PanStep};
        case Qt::Key_Down:
            return {C::Pan, 0, shift ? PanShiftStep : PanStep};
        // Characters: whatever Shift it took to type them.
        case Qt::Key_Plus:
        case Qt::Key_Equal:  // the + key without Shift on many layouts
            return {C::Expand};
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            return {C::Reduce};
        case Qt::Key_0:
            return {C::OriginalSize};
        case Qt::Key_BracketLeft:
            return {C::MoreSeeThrough};
        case Qt::Key_BracketRight:
            return {C::LessSeeThrough};
        case Qt::Key_Comma:
            return {C::FrameBack};
        case Qt::Key_Period:
            return {C::FrameForward};
        default:
            break;
    }
    // Keys not matched above arrive through the default branch; from here Shift+F, for one, is
    // None.
    if (shift) return {};
    switch (key) {
        case Qt::Key_Escape:
            return {C::Close};
        case Qt::Key_F:
            return {C::ScreenSize};
        case Qt::Key_T:
            return {C::AlwaysOnTop};
        case Qt::Key_Space:
            return {C::PauseResume};
        case Qt::Key_F1:
            return {C::KeyList};
        case Qt::Key_PageDown:
            return {C::NextPicture};
        case Qt::Key_PageUp:
            return {C::PreviousPicture};
        case Qt::Key_Home:
            return {C::FirstPicture};
        case Qt::Key_End:
            return {C::LastPicture};
        default:
            return {};
    }
}

// 95 + 10 gives 100, and 10 - 10 stays 10, so the window can never be stepped to fully invisible.
int SteppedOpacity(int current, int step) { return std::clamp(current + step, 10, 100); }

std::string PictureKeyListText() {
    return "キー操作\n"
           "Esc\t画像を閉じる\n"
           "+ / -\t拡大 / 縮小\n"
           "0\t元のサイズ\n"
           "F\t画面サイズ\n"
           "← ↑ → ↓\t画像を移動 (Shift: 100 px)\n"
           "PgDn / PgUp\t次 / 前の画像\n"
           "Home / End\t最初 / 最後の画像\n"
           "Ctrl+S\t現表示を保存\n"
           "Ctrl+C\t現表示をコピー\n"
           "Space\tアニメーションの一時停止 / 再開\n"
           ", / .\t一時停止中に 1 コマ戻る / 進む\n"
           "T\t常に手前に表示 / 元に戻す\n"
           "[ / ]\t透明度を上げる / 下げる\n"
           "F1\tこの一覧";
}
