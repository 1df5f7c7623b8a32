// Display commands and saving the current display.
#include "picture/unPictBody.h"

void TfrmPictBody::FvExpand() {}
void TfrmPictBody::FvReduce() {}
void TfrmPictBody::btnOrgSizeClick() {}
void TfrmPictBody::btnScreenSizeClick() {}
bool TfrmPictBody::MinimizeWindow() { return true; }
void TfrmPictBody::btnSaveClick() {}
std::unique_ptr<TBitmap> TfrmPictBody::CaptureDisplay() { return nullptr; }
bool TfrmPictBody::RecordDisplay() { return false; }
bool TfrmPictBody::ApplyStoredDisplay() { return false; }
