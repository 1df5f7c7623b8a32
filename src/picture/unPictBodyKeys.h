#pragma once
// The picture window's keys: which command a key press asks for. Every command is one the
// menu (or the mouse) already offers, run through the same code, so their rules hold.
#include <Qt>
#include <string>

enum class TPictureKeyCommand {
    None,
    Close,
    Expand,
    Reduce,
    OriginalSize,
    ScreenSize,
    Pan,  // by the action's dx, dy
    Save,
    Copy,
    PauseResume,
    FrameBack,
    FrameForward,
    AlwaysOnTop,
    MoreSeeThrough,
    LessSeeThrough,
    KeyList,
    NextPicture,
    PreviousPicture,
    FirstPicture,
    LastPicture,
};

struct TPictureKeyAction {
    TPictureKeyCommand command = TPictureKeyCommand::None;
    int dx = 0, dy = 0;
};

// The command of a key press; None for keys that mean nothing here.
TPictureKeyAction PictureKeyAction(int key, Qt::KeyboardModifiers modifiers);

// Pixels an arrow key moves the picture, and with Shift held.
inline constexpr int PanStep = 10;
inline constexpr int PanShiftStep = 100;

// Window opacity in percent: one step of `[` (more see-through, step < 0) or `]` from
// `current`, kept within 10 ... 100.
int SteppedOpacity(int current, int step);
inline constexpr int OpacityStep = 10;

// The text F1 shows.
std::string PictureKeyListText();
