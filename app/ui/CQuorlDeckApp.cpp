#include "app/ui/CQuorlDeckApp.h"

#include <unistd.h>

#include <QTimer>
#include <cstdio>

#include "app/Language.h"
#include "app/Settings.h"
#include "app/ui/CAboutBox.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/MessageBoxBridge.h"
#include "app/ui/Pictures.h"
#include "app/ui/QtText.h"
#include "app/ui/Translations.h"
#include "app/ui/WindowFonts.h"
#include "frame/ui/CMainFrame.h"
#include "res/StringTable.h"

namespace zorva {

void PrepareWebEngineEnvironment() {
    // The browser's sandbox refuses to run as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    if (qEnvironmentVariable("ZORVA_WEB_GPU") != QStringLiteral("1")) {
        UseSoftwareWebRendering();
    } else {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
}

void UseSoftwareWebRendering() {
    // The web view is drawn by Qt Quick's software renderer and the engine composites its
    // pages with the processor as well; the X11 window system code then loads no OpenGL
    // at all. So the window's process carries no OpenGL stack (without a GPU driver Mesa's
    // llvmpipe: a thread per core and some 60 MiB of pages) and no GPU process starts. A
    // board and ordinary pages need no more; a choice of the user's own stays as it is.
    const auto setUnlessChosen = [](const char* name, const char* value) {
        if (qEnvironmentVariableIsEmpty(name)) {
            qputenv(name, value);
        }
    };
    setUnlessChosen("QT_QUICK_BACKEND", "software");
    setUnlessChosen("QT_XCB_GL_INTEGRATION", "none");
    // Without a GPU process nothing runs from the engine's unsandboxed zygote (the helper
    // that starts the processes which set up their own sandbox): one process and some
    // 8 MiB less. The page processes still start from the sandboxed zygote.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QList<QByteArray> given = flags.split(' ');
    for (const QByteArray& flag :
         {QByteArray("--disable-gpu"), QByteArray("--no-unsandboxed-zygote")}) {
        if (!given.contains(flag)) {
            flags = flags.isEmpty() ? flag : flags + ' ' + flag;
        }
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

void SetUpProgramApplication(UiLanguage language) {
    QApplication::setApplicationName(ToQt(res::kAppTitle));
    // No display name: Qt would append it to every window title ("ｵﾌﾟｼｮﾝ — ZORVA").
    QGuiApplication::setDesktopFileName(QStringLiteral("zorva"));
    QApplication::setWindowIcon(ProgramIcon());
    InstallFontSubstitutes();
    // Before any window exists: every text is translated as it is made.
    if (!InstallTranslations(language) && language == UiLanguage::English) {
        std::fputs("zorva: the English translation is missing; the window speaks Japanese\n",
                   stderr);
    }
}

CQuorlDeckApp::CQuorlDeckApp(int& argc, char** argv) : QApplication(argc, argv) {
    InitSettingsPath();
    m_szIniPath = SettingsPath();
    SetUpProgramApplication(ChooseLanguage(ReadLanguageSetting(), LocaleFromEnvironment()));
}

CQuorlDeckApp::~CQuorlDeckApp() = default;

CQuorlDeckApp* CQuorlDeckApp::Instance() {
    return qobject_cast<CQuorlDeckApp*>(QCoreApplication::instance());
}

bool CQuorlDeckApp::TakeSingleInstanceGuard() {
    static SingleInstanceGuard guard;  // held until the process ends
    return guard.Acquire();
}

bool CQuorlDeckApp::InitInstance() {
    if (!TakeSingleInstanceGuard()) {
        return false;  // another instance runs: end at once, show nothing
    }
    MessageBoxBridge::Install();
    m_pDoc = std::make_unique<CQuorlDeckDoc>(NodeOptionsFromEnvironment({}));
    m_pDoc->BringUp();
    m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get());
    m_pFrame->show();
    // The view's first update once the window is on screen.
    QTimer::singleShot(0, m_pFrame.get(),
                       [frame = m_pFrame.get()] { frame->InitialUpdateFrame(); });
    return true;
}

int CQuorlDeckApp::ExitInstance() {
    m_bRunning = false;
    // No thread may be left waiting for a box once the window goes.
    MessageBoxBridge::StopAccepting();
    MessageBoxBridge::DrainPending();
    m_pFrame.reset();
    MessageBoxBridge::Uninstall();
    m_pDoc.reset();
    return 0;
}

void CQuorlDeckApp::OnAppAbout() {
    CAboutBox about(m_pFrame.get());
    about.exec();
}

}  // namespace zorva
