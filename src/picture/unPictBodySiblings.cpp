// Stepping through the pictures of the picture's folder in the same window.
#include <QString>
#include <utility>

#include "app/unLog.h"
#include "app/unSysParam.h"
#include "picture/unGraphicUtil.h"
#include "picture/unPictBody.h"
#include "picture/unSiblingPictures.h"

namespace {
TSiblingOrder OrderOf(TfrmPictBody::TSiblingStep step) {
    switch (step) {
        case TfrmPictBody::TSiblingStep::Next:
            return TSiblingOrder::Next;
        case TfrmPictBody::TSiblingStep::Previous:
            return TSiblingOrder::Previous;
        case TfrmPictBody::TSiblingStep::First:
            return TSiblingOrder::First;
        case TfrmPictBody::TSiblingStep::Last:
            break;
    }
    return TSiblingOrder::Last;
}

// One log line, no box: the step goes on to the picture after it.
void LogSkipped(const std::string& path, const std::string& reason) {
    if (!AppLog) return;
    const bool shows = AppLog->ShowErrors;
    AppLog->ShowErrors = false;
    try {
        AppLog->WriteMessage(7158, reason + " File Path=" + path);
    } catch (const Exception&) {
    }
    AppLog->ShowErrors = shows;
}
}  // namespace

void TfrmPictBody::ShowSiblingPicture(TSiblingStep step) {
    if (!pictureRead_ || !SysParam) return;
    const std::string current = SysParam->PicturePath;
    const TSiblingOrder order = OrderOf(step);
    for (const std::string& path : SiblingCandidates(PicturesBeside(current), current, order)) {
        std::unique_ptr<TGraphic> graphic;
        if (readAhead_ && readAhead_->Path() == path) {
            try {
                graphic = std::exchange(readAhead_, nullptr)->Take();
            } catch (const Exception&) {
                // Read again below: the file may have changed since, or the read ahead
                // found no room beside the picture then shown.
            }
        }
        try {
            if (!graphic) graphic = TPicture::ReadFile(path);
        } catch (const Exception& e) {
            LogSkipped(path, e.Message());
            continue;
        }
        ShowPicture(path, std::move(graphic));
        // The way the user is going, the picture after this one is likely next.
        const TSiblingOrder onward =
            order == TSiblingOrder::Next || order == TSiblingOrder::First ? TSiblingOrder::Next : TSiblingOrder::Previous;
        ReadAhead(onward);
        return;
    }
}

void TfrmPictBody::StartReadAhead() {
    if (readAheadStarted_ || !pictureRead_ || !SysParam || !isActiveWindow()) return;
    readAheadStarted_ = true;
    ReadAhead(TSiblingOrder::Next);
}

void TfrmPictBody::ReadAhead(TSiblingOrder order) {
    const std::string current = SysParam->PicturePath;
    const auto candidates = SiblingCandidates(PicturesBeside(current), current, order);
    if (candidates.empty()) return;
    if (readAhead_ && readAhead_->Path() == candidates.front()) return;
    readAhead_.reset();  // waits for a read nobody wants any more
    readAhead_ = std::make_unique<TPictureRead>(candidates.front());
}

void TfrmPictBody::ShowPicture(const std::string& path, std::unique_ptr<TGraphic> graphic) {
    imgMainPict->Picture().SetGraphic(std::move(graphic));
    imgMainPict->SetHeight(imgMainPict->Picture().Height());
    imgMainPict->SetWidth(imgMainPict->Picture().Width());
    imgMainPict->SetTop(0);
    imgMainPict->SetLeft(0);
    SysParam->PicturePath = path;
    setWindowTitle(QString::fromStdString(FileNamePart(path)));
    // The source of every zoom is the new picture; the old one's copy goes with it.
    if (GraphUtil) delete GraphUtil->OriginalImage();
    delete GraphUtil;
    GraphUtil = nullptr;
    GraphUtil = new TGraphUtil(imgMainPict);
    ShowThroughWhereSeeThrough();
    // Sized and centred as a picture that has just been opened.
    const bool ready = FormReady;
    FormReady = false;
    FitWindowToPicture();
    CentreWindow();
    FormReady = ready;
}
