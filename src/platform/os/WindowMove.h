#pragma once
// Handing the move of a window to the window manager, as dragging its title bar would.
#include "platform/os/ControlChannel.h"

namespace os {

// Asks the window manager to move `window` interactively with the mouse until `button` is
// released (_NET_WM_MOVERESIZE), anchored at root point (rootX, rootY): the point where the
// button went down, so the window keeps the offset it had under the mouse at the press and
// the steps the mouse took before the move began are not lost.
// `display` is the toolkit's own Xlib connection (a Display*): the one whose pointer grab,
// taken at the press, must be let go so that the manager can grab the pointer.
// False, with nothing sent, when no running window manager offers such moves.
bool StartWindowManagerMove(void* display, WindowId window, int rootX, int rootY, int button);

}  // namespace os
