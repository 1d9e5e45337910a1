#pragma once

// The main window: menus, toolbar, status bar and the three panes in two splitters.
// Every menu and toolbar command lands here and is forwarded to a pane.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/Language.h"
#include "dialogs/ui/CNetDoctorDlg.h"
#include "frame/IncomingMessages.h"
#include "store/FileWatcher.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;

namespace zorva {

class ArchiveMenu;
class CQuorlDeckDoc;
class CQuorlDeckView;
class CQuorlEdit;
class CQuorlIpList;
class SplitterKeyboardMode;
class UnreadNotifier;

// The initial pane sizes for a client area of width w and height h: the list column
// w/6 wide and the board row 2h/3 high; the last column and row take the rest.
struct PaneSizes {
    int listWidth;
    int boardHeight;
};
PaneSizes InitialPaneSizes(int w, int h);

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // `client`: the size of the client area (below the menu bar) the panes are laid out
    // for; empty gives the window's default size.
    explicit CMainFrame(CQuorlDeckDoc* doc, QSize client = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    static QSize DefaultClientSize();

    // The view's first update: starts the file watcher and the watchdogs. Once.
    void InitialUpdateFrame();
    FileWatcher::Callbacks WatcherCallbacks();

    // Commands (menu 128, toolbar 128, accelerators 128).
    void OnCommand(int command);
    QAction* Action(int command) const;
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrint();
    void OnTextSize(int command);
    void OnFavorite(int command);
    void OnFavoritesButton();
    void OnInsertUrl();
    void OnUpdateInsertUrl();
    void OnEditMessages();
    void OnPageBoard();
    void OnOptions();
    void OnAppAbout();
    void OnNetDoctor();  // the network diagnosis dialog
    void OnNextPane(bool previous);
    void OnSplit();

    void PopupFavorites(const QPoint& globalPos);
    void SetSendEnabled(bool enabled);
    void SetStatusText(const QString& text);
    QString StatusText() const;
    bool IsClosing() const { return m_bClosing; }
    // The close waits for the watcher and the sends; called again as each of them ends.
    void FinishClose();
    bool IsClosed() const { return m_bClosed; }
    int IgnoredNewCommands() const { return m_nIgnoredNew; }
    QWidget* ActivePane() const { return m_pActivePane; }
    CQuorlDeckDoc* Document() const { return m_pDoc; }
    UnreadNotifier* Notifier() const { return m_pNotifier; }
    // The setting "language" as the options dialog left it; written at exit.
    LanguageSetting Language() const { return m_language; }
    // A notification was clicked: the window to the front, showing the board.
    void OnOpenFromNotification();

    QMenu* FavoritesMenu() const;
    QMenu* MessageMenu() const;
    ArchiveMenu* ArchivesMenu() const { return m_pArchiveMenu; }

    // For tests: runs on the watcher's thread at every participant list change, before
    // the reload is handed to the window.
    void SetWatcherPassHook(std::function<void()> hook) { m_watcherPassHook = std::move(hook); }
    // For tests: the checks the network diagnosis runs instead of the real ones.
    void SetDoctorChecks(CNetDoctorDlg::Checks checks) { m_doctorChecks = std::move(checks); }

    QSplitter* m_wndOuterSplitter = nullptr;
    QSplitter* m_wndInnerSplitter = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    CQuorlIpList* m_pIpList = nullptr;
    CQuorlEdit* m_pEdit = nullptr;
    CQuorlDeckView* m_pBoardView = nullptr;
    std::vector<std::string> m_favoriteUrls;

    // No menu of bars on a right click: the View menu shows and hides them.
    QMenu* createPopupMenu() override { return nullptr; }

  protected:
    void closeEvent(QCloseEvent* event) override;  // OnClose
    void changeEvent(QEvent* event) override;      // activation clears the unread count

  private:
    bool OnCreate(QSize client);
    void OnCreateClient(QSize client);
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateAccelerators();
    void BuildFavoritesMenu();
    // For a frame destroyed without a close: stops the file watcher and waits, serving the
    // window's events, until it and any send in progress have finished.
    void StopServing();

    CQuorlDeckDoc* m_pDoc;
    std::map<int, QAction*> m_actions;
    std::vector<QMenu*> m_popups;
    QLabel* m_pMessagePane = nullptr;
    SplitterKeyboardMode* m_pSplitMode = nullptr;
    UnreadNotifier* m_pNotifier = nullptr;
    ArchiveMenu* m_pArchiveMenu = nullptr;
    LogTailReader m_logTail;  // used on the watcher's thread only
    QPointer<QWidget> m_pActivePane;
    std::function<void()> m_watcherPassHook;
    CNetDoctorDlg::Checks m_doctorChecks;
    bool m_bInitialUpdateDone = false;
    bool m_bClosing = false;
    bool m_bWatcherStopped = false;
    std::thread m_closeWaiter;
    bool m_bClosed = false;
    int m_nIgnoredNew = 0;
    LanguageSetting m_language = LanguageSetting::Auto;
};

}  // namespace zorva
