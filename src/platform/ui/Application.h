#pragma once
// The application object: title, modal display, termination, the default error box for
// failures that reach the top of a handler, and the hook that lets painter threads run
// steps on the user-interface thread.
#include <functional>
#include <string>

class QWidget;

namespace ui {

constexpr const char* ApplicationTitle = "Glasswing";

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

}  // namespace ui
