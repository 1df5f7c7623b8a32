#pragma once
// The application object: title, modal display, termination, the default error box for
// failures that reach the top of a handler, and the hook that lets painter threads run
// steps on the user-interface thread.
#include <functional>
#include <string>

class QWidget;

namespace ui {

constexpr const char* ApplicationTitle = "Glasswing";

// Before QApplication: the toolkit runs on X11 (Qt's xcb platform) whatever the session
// asks for, since placing windows and the control channel between processes need X; at
// scale factor 1, so that every size and position is in device pixels (fonts still follow
// the display's DPI); and quietly, its routine warnings kept off stderr unless
// QT_LOGGING_RULES asks for them.
void PrepareToolkit();
// True in a Wayland session (WAYLAND_DISPLAY set or XDG_SESSION_TYPE=wayland).
bool WaylandSession();

// Sets up the title, the Japanese font substitutes, the screen size the layout uses and
// the cross-thread request queue; installs the Qt dialogs. Call once after QApplication.
void InitializeApplication();

// Runs `handler`; a failure of the program's Exception family goes to the default error
// box (its message), anything else passes on. Returns false when it failed.
bool RunGuarded(const std::function<void()>& handler);

// Shows `form` modally (its own event loop) until it closes or the application terminates.
void ShowModal(QWidget* form);
// Ends every modal loop and the application.
void Terminate();
bool Terminated();

// Work nothing waits for (warm-ups), on a thread of its own; each call's work runs after
// the work its kind was given before, and the application's end waits for all of it.
// Where no thread can be had the work is left undone. Call them on the user-interface thread.
void StartBackgroundWork(std::function<void()> work);
// The same at idle priority: it takes only the time no other thread of the machine wants.
void StartIdleWork(std::function<void()> work);

}  // namespace ui
