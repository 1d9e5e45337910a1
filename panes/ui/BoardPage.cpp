#include "panes/ui/BoardPage.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineSettings>

#include "app/TerminalText.h"
#include "app/ui/QtText.h"

namespace zorva {

namespace {

// Stands in for the new window the engine asked for: it learns the address the engine
// wanted to load there, never loads it, and hands it to the board pane.
class NewWindowCatcher : public QWebEnginePage {
  public:
    NewWindowCatcher(QWebEngineProfile* profile, BoardPage::NewWindowFn onNewWindow,
                     QObject* parent)
        : QWebEnginePage(profile, parent), onNewWindow_(std::move(onNewWindow)) {
        // A window opened without any address never asks for a navigation.
        QTimer::singleShot(1000, this, [this] { Deliver(QString()); });
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame) {
            const QString address = url.toString();
            QTimer::singleShot(0, this, [this, address] { Deliver(address); });
        }
        return false;
    }

  private:
    void Deliver(const QString& address) {
        if (delivered_) {
            return;
        }
        delivered_ = true;
        const bool blank = address.isEmpty() || address == QLatin1String("about:blank");
        onNewWindow_(blank ? QString() : address);
        deleteLater();
    }

    BoardPage::NewWindowFn onNewWindow_;
    bool delivered_ = false;
};

}  // namespace

BoardPage::BoardPage(IsBoardPageFn isBoardPage, NewWindowFn onNewWindow, QObject* parent)
    : QWebEnginePage(parent),
      isBoardPage_(std::move(isBoardPage)),
      onNewWindow_(std::move(onNewWindow)) {}

void BoardPage::PrepareFor(const QUrl& url) {
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, !isBoardPage_(url));
}

bool BoardPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame) {
        PrepareFor(url);
        if (type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted) {
            emit linkFollowed();
        }
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void BoardPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                         const QString& message, int lineNumber,
                                         const QString& sourceID) {
    // Any page may write anything there, and the default logs it to standard error.
    QWebEnginePage::javaScriptConsoleMessage(level, ToQt(EscapeControls(FromQt(message))),
                                             lineNumber, ToQt(EscapeControls(FromQt(sourceID))));
}

QWebEnginePage* BoardPage::createWindow(WebWindowType) {
    return new NewWindowCatcher(profile(), onNewWindow_, this);
}

}  // namespace zorva
