#pragma once

// The find bar over the browser pane: Ctrl+F in the pane opens it at the pane's top right
// corner over whatever page is shown, the board included. It finds as the user types,
// Enter and the next button go to the next match, Shift+Enter and the previous button to
// the one before, the count shows which match of how many; Escape anywhere in the pane
// closes it.

#include <QElapsedTimer>
#include <QFrame>
#include <deque>

class QLabel;
class QLineEdit;
class QShortcut;
class QToolButton;
class QWebEngineFindTextResult;
class QWebEngineView;

namespace zorva {

class FindBar : public QFrame {
    Q_OBJECT
  public:
    explicit FindBar(QWebEngineView* view);

    void Open();   // shown, the text box focused and its text selected
    void Close();  // hidden, the marks cleared, the focus back on the page
    void FindNext();
    void FindPrevious();
    // The page under the bar has changed: the search starts again on it.
    void SearchAgain();

    QLineEdit* TextBox() const { return m_pText; }
    QString CountText() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Find(bool backward);
    void OnTextChanged();
    void Send(bool backward);
    void OnResult(int request, const QWebEngineFindTextResult& result);
    void Stop();
    bool Waiting() const;  // for the answer to the request in flight
    void Place();

    QWebEngineView* m_pView;
    QLineEdit* m_pText;
    QToolButton* m_pPrevious;
    QToolButton* m_pNext;
    QToolButton* m_pClose;
    QLabel* m_pCount;
    QShortcut* m_pEscape;  // on only while the bar is shown: pages get Escape otherwise
    // One request at a time goes to the engine, which loses a step asked for while it is
    // still answering the one before. Meanwhile a changed text waits as one new search,
    // the steps asked for after it here (true: backward). Only the answer to the newest
    // request is shown.
    int m_nRequest = 0;
    bool m_bInFlight = false;
    QElapsedTimer m_sentAt;
    bool m_bTextWaiting = false;
    std::deque<bool> m_waitingSteps;
};

}  // namespace zorva
