#pragma once

// The board view: the embedded browser of the top-right pane. It shows the message board
// (ViewFile.html) or any page the user goes to, owns the board settings, and keeps the
// address box and the composer's page address and title current.

#include <QPrinter>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panes/BoardRefresher.h"
#include "panes/ui/BackgroundRender.h"

namespace zorva {

class CMainFrame;
class CQuorlDeckDoc;
class BoardPage;
class FindBar;

// Zoom factor of text size level 0 (smallest) to 4 (largest); level 2 is 100 %.
double ZoomFactorForLevel(int level);

class CQuorlDeckView : public QWebEngineView {
    Q_OBJECT
  public:
    CQuorlDeckView(CMainFrame* frame, CQuorlDeckDoc* doc, QWidget* parent = nullptr);
    ~CQuorlDeckView() override;  // writes "view" and "autoview"

    // Once, after the frame has made all panes: starts the file watcher and the
    // watchdogs; shows the board now unless the watcher's first pass will.
    void OnInitialUpdate();

    // Has ViewFile.html rendered from the tail of the log on the board thread, then
    // shows it here, scrolled to the second-newest message. From any thread; returns
    // at once.
    void ShowBoard();

    // Runs `work` here once the board asked for until now is on screen (or will not be: the
    // user went elsewhere), at once when none is on its way, and after kBoardWaitLimit at
    // the latest (tests change it with SetBoardWaitLimit). What else comes with a new record (the
    // unread mark, the desktop's notice) would otherwise hold up the board the user looks at: the
    // window's thread and the engine's threads beside it share the processors with that work.
    void AfterBoardShown(std::function<void()> work);
    static constexpr std::chrono::milliseconds kBoardWaitLimit{500};
    void SetBoardWaitLimit(std::chrono::milliseconds limit) {
        m_pBoardWaitLimit->setInterval(limit);
    }

    // Browser events.
    void OnStatusTextChange(const QString& text);
    void OnTitleChange(const QString& text);
    void OnNewWindow2(const QString& engineUrl);
    void OnDocumentComplete(const QString& url);

    // Browser operations of the bar, the toolbar and the menus.
    void Navigate2(const QString& address);
    void GoBack();
    void GoForward();
    void StopLoading();
    void Refresh();
    void GoHome();
    void SetTextSize(int level);
    void OnFilePrint();

    // An archive of the log ("message1.txt", ...) as a page of its own, read-only, its tail
    // as the "view" setting asks (or all of it), shown from its top; rendered off the
    // window's thread.
    void ShowArchive(const std::string& archiveName);
    bool IsRenderingArchive() const { return m_archiveRender.Busy(); }

    // The board of the page shown: with it on, the board holds only the records whose
    // embedded link is the last page other than the program's own pages that finished
    // loading here. Turning it on shows that board at once; turning it off while the board
    // is shown shows the whole board again.
    void SetPageBoard(bool on);
    bool IsPageBoard() const { return m_bPageBoard; }
    std::string PageBoardAddress() const;  // from any thread

    bool IsBoardPage(const QUrl& url) const;
    // The pages this program writes: the board and the archive pages. They show texts any
    // host may send, so they run no scripts of their own.
    bool IsProgramPage(const QUrl& url) const;
    int ZoomLevel() const { return m_nZoomLevel; }
    FindBar* Finder() const { return m_pFindBar; }
    // How long after a program page was shown anew, when its page process had ended, a
    // second end leaves it (10 s; tests shorten it).
    void SetPageRestartGap(std::chrono::milliseconds gap) { m_pageRestartGap = gap; }

  signals:
    // The board is on screen with its newest records: loaded anew or changed in place.
    void boardShown();
    // ZORVA_BOARD_EVENTS=1: an empty call into the page and back took `ms`.
    void engineRoundTripTimed(double ms);

  public:
    std::atomic<bool> m_bAutoView{true};
    std::string m_szLinkUrl;
    std::string m_strUrl;
    std::string m_strTitle;
    std::atomic<int> m_nView{10};
    int m_nLastAnchor = 0;

  private:
    // A rendered board on its way from the board thread to this one.
    struct BoardUpdate {
        std::uint64_t generation = 0;
        std::uint64_t requestsServed = 0;  // the board requests made before its render began
        int lastAnchor = -1;
        QUrl target;
        QString replaceScript;  // empty when the page is too large to hand over
    };
    void OnBoardRendered(BoardRefresher::Rendered rendered);  // on the board thread
    // The board or the board of one page, as the toggle says; on the board thread.
    BoardResult RenderShown(const std::filesystem::path& dir, int count) const;
    void ShowRenderedBoard(const BoardUpdate& update);
    // The boards asked for by the request `requests` and before are on screen or will not
    // be: the work of AfterBoardShown that waited for them runs.
    void NoteBoardsServed(std::uint64_t requests);
    // The work of AfterBoardShown whose boards are served, or all of it.
    void RunWorkWaitingForBoard(bool all);
    void NavigateBoardPage(const QUrl& target);
    // Puts the freshly rendered page into the board already on screen, without a new
    // load; falls back to NavigateBoardPage when the pane shows something else by then.
    bool ReplaceBoardInPlace(const BoardUpdate& update);
    // Runs a board call of ReplaceBoardInPlace; `defining` defines the board's functions
    // first, for a document that has not got them.
    void RunReplaceScript(const QString& script, const QUrl& target, bool defining);
    void OnBoardShown(const QUrl& target);
    void TellBoardShown();  // boardShown, and the line of ZORVA_BOARD_EVENTS=1
    // ZORVA_BOARD_EVENTS=1: times an empty call into the page and back, the engine's own
    // floor under a refresh in place, and tells it on standard error.
    void TimeEngineRoundTrip();
    void OnLoadFinished(bool ok);
    void OnPageProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void OnArchiveRendered(const std::string& archiveName, const BoardResult& result);
    // The user went to another page: a board asked for before this no longer replaces it.
    void NoteUserNavigation();

    CMainFrame* m_pFrame;
    CQuorlDeckDoc* m_pDoc;
    std::filesystem::path m_dir;
    QUrl m_boardUrl;  // ViewFile.html in m_dir
    BoardPage* m_pPage;
    int m_nZoomLevel = 2;
    // The board page was reloaded in place; once loaded, jump to this target.
    QUrl m_pendingBoardTarget;
    std::unique_ptr<QPrinter> m_pPrinter;  // while a print job runs
    // ZORVA_BOARD_EVENTS=1: tell each finished load of the board page on standard error,
    // so that a benchmark outside can time the board's refresh, and after each the time of
    // an empty call into the page, so that it can set the refresh beside the engine's floor.
    bool m_bBoardEvents = false;
    bool m_bLoading = false;  // between loadStarted and loadFinished
    // The page process ended and no page has been loaded since: no script reaches the pane.
    bool m_bPageProcessGone = false;
    // A program page was loaded anew after its page process ended, and when that load
    // finished (none: it has not, so the process ended while loading it).
    bool m_bPageRestarted = false;
    std::chrono::milliseconds m_pageRestartGap{10000};
    std::optional<std::chrono::steady_clock::time_point> m_pageShownAfterRestart;
    // Gone with the view: the page's last script answers come after it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    FindBar* m_pFindBar = nullptr;
    std::atomic<bool> m_bPageBoard{false};  // setting "pageboard"
    // The page the board of one page is about; the board thread reads it.
    mutable std::mutex m_pageUrlMutex;
    std::string m_strPageUrl;
    BackgroundRender m_archiveRender{this};
    // Boards are rendered while the window goes on, so the user may go elsewhere between a
    // request and its page: the later of the two wins, as if the board had been at once.
    std::atomic<std::uint64_t> m_nBoardRequests{0};
    std::uint64_t m_nRequestsAtUserNavigation = 0;  // this thread
    std::uint64_t m_nRequestsAtRenderStart = 0;     // the board thread
    std::uint64_t m_nRequestsHandedOver = 0;        // this thread: served by a board sent
    std::uint64_t m_nRequestsServed = 0;            // this thread: by a board shown
    struct WorkWaitingForBoard {
        std::uint64_t requests = 0;  // the board requests made before it was queued
        std::function<void()> work;
    };
    std::vector<WorkWaitingForBoard> m_workWaitingForBoard;  // this thread
    QTimer* m_pBoardWaitLimit = nullptr;
    // The last page handed over whole and its generation (the board thread): the next one
    // goes with what changed since, for a board on screen that shows that page.
    std::optional<std::string> m_lastHandedPage;
    std::uint64_t m_nLastHandedGeneration = 0;
    std::unique_ptr<BoardRefresher> m_pRefresher;  // last: its thread uses the members above
};

}  // namespace zorva
