#pragma once
// Whether the program can reach an X server at all, asked before the toolkit starts (the
// toolkit aborts without one) and before anything else would need it.
#include <string>
#include <vector>

namespace os {

// Empty when the X display named by $DISPLAY can be opened; otherwise why not, in a few
// words (DISPLAY unset, the server unreachable, the server refusing us), including what
// Xlib had to say, which it would otherwise print on stderr by itself.
// The connection that answered stays open for the questions below, until
// CloseCheckedDisplay.
std::string XDisplayProblem();

// Closes the checked display's connection once its questions are answered, before the
// toolkit opens its own: a picture process holds one connection to the server, whose
// clients are few (256 by default) and shared by the whole desktop.
void CloseCheckedDisplay();

// Bits per pixel of the checked display's default screen (0 when none was kept), for
// decisions that must be taken before the toolkit knows its screens.
int CheckedDisplayDepth();
// Its width and height in pixels (0 when none was kept).
int CheckedDisplayWidth();
int CheckedDisplayHeight();
// The ICC profile a colour daemon put on its root window (_ICC_PROFILE); empty when
// there is none or no display was kept.
std::vector<unsigned char> CheckedDisplayIccProfile();

}  // namespace os
