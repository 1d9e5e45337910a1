#pragma once

// The web page behind the board view. It switches scripts off while the local board page
// is shown (the board shows texts any host may send) and on for every other page, it
// turns requests for a new browser window into a navigation of the board pane, and it
// logs the console messages of web pages with their control characters escaped.

#include <QWebEnginePage>
#include <functional>

namespace zorva {

class BoardPage : public QWebEnginePage {
    Q_OBJECT
  public:
    using IsBoardPageFn = std::function<bool(const QUrl&)>;
    using NewWindowFn = std::function<void(const QString& engineUrl)>;

    BoardPage(IsBoardPageFn isBoardPage, NewWindowFn onNewWindow, QObject* parent = nullptr);

    // Scripts for the next main-frame document at `url`.
    void PrepareFor(const QUrl& url);

  signals:
    // The user followed a link or sent a form in the page shown.
    void linkFollowed();

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

  private:
    IsBoardPageFn isBoardPage_;
    NewWindowFn onNewWindow_;
};

}  // namespace zorva
