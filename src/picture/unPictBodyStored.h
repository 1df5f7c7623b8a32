#pragma once
// The picture window's record and recall commands for its display method (window and
// picture geometry, stored per picture path). The window provides IPictureDisplay, so
// the commands and their arithmetic run without a screen.
#include <string>

#include "app/unSysParam.h"

// What recording and recalling a display method need of the picture window.
class IPictureDisplay {
public:
    virtual ~IPictureDisplay() = default;

    virtual int WindowTop() const = 0;
    virtual int WindowLeft() const = 0;
    virtual int WindowWidth() const = 0;
    virtual int WindowHeight() const = 0;
    virtual void SetWindowTop(int top) = 0;
    virtual void SetWindowLeft(int left) = 0;
    virtual void SetWindowWidth(int width) = 0;
    virtual void SetWindowHeight(int height) = 0;

    // The picture inside the window (its offset may be negative).
    virtual int PictureTop() const = 0;
    virtual int PictureLeft() const = 0;
    virtual int PictureWidth() const = 0;
    virtual int PictureHeight() const = 0;
    virtual void SetPictureTop(int top) = 0;
    virtual void SetPictureLeft(int left) = 0;

    // Re-renders the picture at trunc(width × factor) × trunc(height × factor) of its
    // current size; the products are taken in double precision, not in float (800 × the
    // float 0.12625 must give 100, not 101). Raises on failure; returns true.
    virtual bool StretchPicture(float factor) = 0;
    virtual bool PlaceSizeGrips() = 0;
    // The process's first command-line argument, as given.
    virtual std::string PicturePath() const = 0;
};

// Asks, then stores the current display method of the picture; true when stored.
// Failures are logged (2762, then 1754 "DbPath=" + database path).
bool RecordDisplay(IPictureDisplay& display, const TDataPlaces& places);
// Applies the stored display method of the picture; true when applied. Failures are
// logged (3868); what was applied before the failure stays applied.
bool ApplyStoredDisplay(IPictureDisplay& display, const TDataPlaces& places);
