// Mouse and wheel handlers of the picture window.
#include <QMouseEvent>

#include "picture/unPictBody.h"

void TfrmPictBody::imgMainPictMouseDown(QMouseEvent*) {}
void TfrmPictBody::FormMouseDown(QMouseEvent*) {}
void TfrmPictBody::imgMainPictMouseMove(QMouseEvent*) {}
void TfrmPictBody::StartWindowDrag(QMouseEvent*) {}
void TfrmPictBody::FormMouseWheelDown() {}
void TfrmPictBody::FormMouseWheelUp() {}
void TfrmPictBody::lblSizeRBMouseEnter() {}
void TfrmPictBody::lblSizeRTMouseEnter() {}
void TfrmPictBody::lblSizeRBMouseLeave() {}
void TfrmPictBody::lblSizeRBMouseMove(QWidget*, QMouseEvent*) {}
void TfrmPictBody::lblSizeRBMouseUp(QWidget*, QMouseEvent*) {}
void TfrmPictBody::lblMoveArrow_MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TfrmPictBody::lblArrow_MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
