/*
 * Runs the window from start to exit code: instance guard, web engine environment, application,
 * event loop, then ExitInstance, which is also called when InitInstance fails.
 */
#include "app/ui/WindowMain.h"

#include <cstdlib>
#include <string_view>

#include "app/ui/CQuorlDeckApp.h"
#include "app/ui/ScreenshotTour.h"
#include "app/ui/SignalClose.h"
#include "frame/ui/CMainFrame.h"

namespace zorva {

int RunWindow(int argc, char** argv) {
    QString screenshotFolder;
    // Stopping one short keeps argv[i + 1] in range; a trailing --screenshot without a folder is
    // ignored, and the last of several wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--screenshot") {
            screenshotFolder = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    if (!CQuorlDeckApp::TakeSingleInstanceGuard()) {
        return 0;  // another instance runs: end at once, silently
    }
    // Must precede the application object, which is when Qt reads its environment.
    PrepareWebEngineEnvironment();
    CQuorlDeckApp app(argc, argv);
    if (!app.InitInstance()) {
        return app.ExitInstance();
    }
    SignalClose signalClose(app.MainFrame());
    if (!screenshotFolder.isEmpty()) {
        const char* peers = std::getenv("ZORVA_SCREENSHOT_PEERS");
        StartScreenshotTour(app.MainFrame(), screenshotFolder,
                            peers != nullptr ? std::atoi(peers) : 1);
    }
    QApplication::exec();
    return app.ExitInstance();
}

}  // namespace zorva
