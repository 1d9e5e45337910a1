#pragma once

// The browser bar and message pane (form 130): picture buttons that drive the board view,
// the address box with GO, the message text box, SEND and the Insert (URL embedding) box.

#include <QPixmap>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace Ui {
class QuorlEdit;
}

namespace zorva {

class CMainFrame;
class CQuorlDeckDoc;

class CQuorlEdit : public QWidget {
    Q_OBJECT
  public:
    // Below this pane height (in pixels) the layout is left as it is.
    static constexpr int kMinLayoutHeight = 85;

    CQuorlEdit(CMainFrame* frame, CQuorlDeckDoc* doc, QWidget* parent = nullptr);
    ~CQuorlEdit() override;

    void OnBack();
    void OnForward();
    void OnStop();
    void OnRefresh();
    void OnHome();
    void OnFavorites();
    void OnMessage();
    // Composes the record on the window's thread, then sends it on a thread of its own:
    // SEND and its menu and toolbar twins stay disabled until the sends are done.
    void OnSend();
    void OnInsert();
    void OnGo();
    void OnSize(int cx, int cy);

    bool IsSending() const { return m_bSending; }
    bool IsSendThreadRunning() const;
    // Waits, serving the window's events, until a send in progress has finished.
    void JoinSendThread();

    bool IsInsertTicked() const;
    void SetInsertTicked(bool ticked);
    QString AddressText() const;
    void SetAddressText(const QString& text);

    Ui::QuorlEdit& Form() { return *m_pUi; }
    bool m_bImagesSet = false;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnSendFinished();

    CMainFrame* m_pFrame;
    CQuorlDeckDoc* m_pDoc;
    std::unique_ptr<Ui::QuorlEdit> m_pUi;
    std::array<QPixmap, 11> m_bitmaps;  // resources 132 to 142
    std::thread m_sendThread;
    std::atomic<bool> m_bSending{false};
    std::atomic<bool> m_bSendThreadDone{true};
};

}  // namespace zorva
