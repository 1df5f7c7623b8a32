#pragma once
// What the menu needs of the window it belongs to: the commands its buttons and arrows
// ask for, the places a new menu is put by, and what the settings dialog it opens works
// on. The picture window provides it; tests may record what was asked instead.
#include <Qt>

class QWidget;
class TPctSetting;

class IMenuOwner {
public:
    virtual ~IMenuOwner() = default;

    // The window the menu is a child window of (nullptr: none).
    virtual QWidget* MenuParent() = 0;

    // The buttons' commands.
    virtual void btnSaveClick() = 0;
    virtual void FvExpand() = 0;
    virtual void FvReduce() = 0;
    virtual void btnScreenSizeClick() = 0;
    virtual void btnOrgSizeClick() = 0;
    virtual bool MinimizeWindow() = 0;
    virtual bool RecordDisplay() = 0;
    virtual bool ApplyStoredDisplay() = 0;
    virtual void FgSendMsg_Close() = 0;

    // A press and a release of a button other than the right one on the arrows (x, y
    // relative to the arrow).
    virtual void lblMoveArrow_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) = 0;
    virtual void lblArrow_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) = 0;

    // The window's place on the screen and the picture's inside it.
    virtual int WindowLeft() const = 0;
    virtual int WindowTop() const = 0;
    virtual int PictureLeft() const = 0;
    virtual int PictureTop() const = 0;

    // The process's settings (nullptr: none were read), and the picture window's start
    // state applied to this window at once.
    virtual TPctSetting* Settings() const = 0;
    virtual void ApplyWindowSettings(bool alwaysOnTop, int opacity) = 0;
};
