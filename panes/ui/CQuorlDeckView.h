#pragma once

// The board view: the embedded browser of the top-right pane. It shows the message board
// (ViewFile.html) or any page the user goes to, owns the board settings, and keeps the
// address box and the composer's page address and title current.

#include <QPrinter>
#include <QUrl>
#include <QWebEngineView>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "panes/BoardRefresher.h"

namespace zorva {

class CMainFrame;
class CQuorlDeckDoc;
class BoardPage;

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

    bool IsBoardPage(const QUrl& url) const;
    int ZoomLevel() const { return m_nZoomLevel; }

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
        int lastAnchor = -1;
        QUrl target;
        QString replaceScript;  // empty when the page is too large to hand over
    };
    void OnBoardRendered(BoardRefresher::Rendered rendered);  // on the board thread
    void ShowRenderedBoard(const BoardUpdate& update);
    void NavigateBoardPage(const QUrl& target);
    // Puts the freshly rendered page into the board already on screen, without a new
    // load; falls back to NavigateBoardPage when the pane shows something else by then.
    bool ReplaceBoardInPlace(const BoardUpdate& update);
    void OnBoardShown(const QUrl& target);
    void TellBoardShown() const;  // the line of ZORVA_BOARD_EVENTS=1
    void OnLoadFinished(bool ok);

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
    // so that a benchmark outside can time the board's refresh.
    bool m_bBoardEvents = false;
    bool m_bLoading = false;  // between loadStarted and loadFinished
    // Gone with the view: the page's last script answers come after it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<BoardRefresher> m_pRefresher;  // last: its thread uses the members above
};

}  // namespace zorva
