#pragma once
// A top-level window's standing among others: kept above them, see-through, and whether
// the screen has a compositing manager that can show see-through windows at all.
#include "platform/os/ControlChannel.h"

namespace os {

// Whether a compositing manager runs on the default screen of `display` (a Display*):
// the screen's _NET_WM_CM_Sn selection has an owner.
bool CompositorRunning(void* display);

// Keeps the mapped top-level `window` above other windows (or back to normal). Through
// the window manager when one runs (_NET_WM_STATE_ABOVE); without one the state is
// written on the window and it is raised, which is all that can be done.
void KeepAbove(void* display, WindowId window, bool above);

// `percent` (1 ... 100) of full opacity, as _NET_WM_WINDOW_OPACITY, which compositing
// managers read; 100 removes the property (fully opaque, as a window that never set it).
void SetWindowOpacity(void* display, WindowId window, int percent);

}  // namespace os
