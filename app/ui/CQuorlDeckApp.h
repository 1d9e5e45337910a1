#pragma once

// The application object: settings path, running flag, the single-instance guard, the
// document and the frame, the about box, and the orderly end.

#include <QApplication>
#include <atomic>
#include <filesystem>
#include <memory>

#include "app/Language.h"
#include "app/SingleInstance.h"

namespace zorva {

class CMainFrame;
class CQuorlDeckDoc;

class CQuorlDeckApp : public QApplication {
    Q_OBJECT
  public:
    CQuorlDeckApp(int& argc, char** argv);
    ~CQuorlDeckApp() override;

    static CQuorlDeckApp* Instance();
    // The process-wide single-instance guard: true when this process holds it (also when
    // it already did). Taken before the application object so that a second start ends
    // before it talks to any display.
    static bool TakeSingleInstanceGuard();

    // False when another instance runs (this one then ends silently) or the window
    // cannot be made.
    bool InitInstance();
    // Destroys the frame (its panes write their settings), then the document (the node
    // goes down and writes "username").
    int ExitInstance();
    void OnAppAbout();

    CMainFrame* MainFrame() const { return m_pFrame.get(); }
    CQuorlDeckDoc* Document() const { return m_pDoc.get(); }

    std::atomic<bool> m_bRunning{true};
    std::filesystem::path m_szIniPath;

  private:
    std::unique_ptr<CQuorlDeckDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pFrame;
};

// Sets what Qt WebEngine needs before the application object exists: its sandbox off
// when running as root, and software rendering (UseSoftwareWebRendering) unless
// ZORVA_WEB_GPU=1 asks for the engine's GPU path (WebGL, accelerated video).
void PrepareWebEngineEnvironment();
void UseSoftwareWebRendering();

// The program's identity and texts in the running Qt application: its name (and no display
// name, which Qt would append to every window title), icon, font substitutes and the
// translations of `language` (app/ui/Translations.h: for Japanese Qt's own Japanese texts).
// The application object runs it with the language chosen; the window's tests do too.
void SetUpProgramApplication(UiLanguage language = UiLanguage::Japanese);

}  // namespace zorva
