/*
 * Keeps one process-wide dialogs pointer, never deleted here, with a recorder built on first use
 * as fallback.
 */
#include "platform/ui/Dialogs.h"

namespace {
IDialogs* installed = nullptr;

TRecordingDialogs& StandIn() {
    static TRecordingDialogs standIn;
    return standIn;
}
}  // namespace

IDialogs& Dialogs() {
    return installed ? *installed : StandIn();
}

void SetDialogs(IDialogs* dialogs) {
    installed = dialogs;
}
