#pragma once

// The --screenshot mode: waits until the window has settled (the participants listed and
// the board loaded), then saves main-window.png, find-bar.png, archive-page.png (when the
// log has an archive), page-board.png (when $ZORVA_SCREENSHOT_PAGE names a page file),
// options-dialog.png, message-edit-dialog.png, network-doctor.png and about-box.png into a
// folder and closes the window.

#include <QString>

namespace zorva {

class CMainFrame;

// `peers`: how many participants to wait for (at most 30 seconds); then the tour waits
// $ZORVA_SCREENSHOT_SETTLE_MS (default 1000) for messages on their way.
void StartScreenshotTour(CMainFrame* frame, const QString& folder, int peers);

}  // namespace zorva
