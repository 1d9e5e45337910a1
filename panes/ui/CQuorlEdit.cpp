/*
 * Passes clicks on the navigation buttons to the frame's board view, and turns the message text,
 * the Insert tick and the page shown into a record that is sent on a separate thread. OnSend
 * gathers its input on the window's thread, starts the send thread and returns; that thread posts
 * OnSendFinished back, which joins it and enables SEND again. m_bSending covers that whole span,
 * while m_bSendThreadDone tells only that the thread's own work is over. The destructor goes
 * through JoinSendThread, so no send outlives the pane.
 */
#include "panes/ui/CQuorlEdit.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QThread>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/Pictures.h"
#include "app/ui/QtText.h"
#include "frame/ui/CMainFrame.h"
#include "panes/Composer.h"
#include "panes/ui/CQuorlDeckView.h"
#include "panes/ui/CQuorlIpList.h"
#include "ui_QuorlEdit.h"

namespace zorva {

namespace {

constexpr int kFirstBitmap = 132;
// The values run without a gap because they double as indexes: a picture lies in m_bitmaps at its
// value minus kFirstBitmap, so kGo is at 142 - 132 = 10, the last of the eleven places.
enum Bitmaps {
    kBack = 132,
    kForward = 133,
    kStop = 134,
    kRefresh = 135,
    kHome = 136,
    kFavorites = 137,
    kMessage = 138,
    kSend = 139,
    kInsertTicked = 140,
    kInsertNotTicked = 141,
    kGo = 142,
};

// The participants as they were when SEND was pressed.
class ParticipantSnapshot : public ParticipantList {
  public:
    // Takes over the vector, so the send thread reads a list of its own while the window's list
    // may be ticked or reloaded.
    explicit ParticipantSnapshot(std::vector<ParticipantEntry> entries)
        : entries_(std::move(entries)) {}
    std::size_t Count() const override { return entries_.size(); }
    // An index at or past Count() throws std::out_of_range instead of reading beyond the vector.
    ParticipantEntry Entry(std::size_t i) const override { return entries_.at(i); }

  private:
    std::vector<ParticipantEntry> entries_;
};

}  // namespace

CQuorlEdit::CQuorlEdit(CMainFrame* frame, CQuorlDeckDoc* doc, QWidget* parent)
    : QWidget(parent), m_pFrame(frame), m_pDoc(doc), m_pUi(std::make_unique<Ui::QuorlEdit>()) {
    m_pUi->setupUi(this);
    for (int i = 0; i < static_cast<int>(m_bitmaps.size()); ++i) {
        m_bitmaps[static_cast<std::size_t>(i)] = Bitmap(kFirstBitmap + i);
    }
    // The pane may be made as low as the user likes; the form keeps its own layout then.
    setMinimumSize(0, 0);

    Ui::QuorlEdit& ui = *m_pUi;
    connect(ui.backButton, &QPushButton::clicked, this, &CQuorlEdit::OnBack);
    connect(ui.forwardButton, &QPushButton::clicked, this, &CQuorlEdit::OnForward);
    connect(ui.stopButton, &QPushButton::clicked, this, &CQuorlEdit::OnStop);
    connect(ui.refreshButton, &QPushButton::clicked, this, &CQuorlEdit::OnRefresh);
    connect(ui.homeButton, &QPushButton::clicked, this, &CQuorlEdit::OnHome);
    connect(ui.favoritesButton, &QPushButton::clicked, this, &CQuorlEdit::OnFavorites);
    connect(ui.messageButton, &QPushButton::clicked, this, &CQuorlEdit::OnMessage);
    connect(ui.sendButton, &QPushButton::clicked, this, &CQuorlEdit::OnSend);
    connect(ui.insertBox, &QPushButton::clicked, this, &CQuorlEdit::OnInsert);
    connect(ui.goButton, &QPushButton::clicked, this, &CQuorlEdit::OnGo);
    // Enter in the address box goes there, as GO does.
    connect(ui.addressBox, &QLineEdit::returnPressed, this, &CQuorlEdit::OnGo);
}

// The send thread uses this object and the document's sender, so both must live until it is
// joined. Destroying a std::thread that is still joinable would end the program.
CQuorlEdit::~CQuorlEdit() {
    JoinSendThread();
}

void CQuorlEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize(event->size().width(), event->size().height());
}

// Stretches the message box to the right and bottom edges and keeps GO at the right end of the
// address row. With cx 500, the address box at x 60 and GO 40 wide, the address box gets 500 - 60
// - 40 = 400 pixels and GO moves to x 460. At a height of 85 or less nothing is moved, but the
// pictures are still set.
void CQuorlEdit::OnSize(int cx, int cy) {
    Ui::QuorlEdit& ui = *m_pUi;
    if (ui.messageBox != nullptr && cy > kMinLayoutHeight) {
        const QRect message = ui.messageBox->geometry();
        ui.messageBox->setGeometry(message.x(), message.y(), std::max(0, cx - message.x()),
                                   std::max(0, cy - message.y()));
        const QRect address = ui.addressBox->geometry();
        const int goWidth = ui.goButton->width();
        ui.addressBox->setGeometry(address.x(), address.y(),
                                   std::max(0, cx - address.x() - goWidth), address.height());
        ui.goButton->move(cx - goWidth, address.y());
    }
    if (!m_bImagesSet) {
        const std::pair<QPushButton*, int> pictures[] = {
            {ui.backButton, kBack},           {ui.forwardButton, kForward},
            {ui.stopButton, kStop},           {ui.refreshButton, kRefresh},
            {ui.homeButton, kHome},           {ui.favoritesButton, kFavorites},
            {ui.messageButton, kMessage},     {ui.sendButton, kSend},
            {ui.insertBox, kInsertNotTicked}, {ui.goButton, kGo},
        };
        // Checking the whole row before touching a button makes this all or nothing: m_bImagesSet
        // stays false until one pass has set the full row.
        for (const auto& [button, bitmap] : pictures) {
            if (button == nullptr) {
                return;  // tried again on the next resize
            }
        }
        for (const auto& [button, bitmap] : pictures) {
            const QPixmap& picture = m_bitmaps[static_cast<std::size_t>(bitmap - kFirstBitmap)];
            button->setIcon(QIcon(picture));
            button->setIconSize(picture.size());
        }
        m_bImagesSet = true;
    }
}

// Like the other navigation handlers, looks up m_pBoardView at the time of the click, so the
// constructor can connect the buttons without needing the view.
void CQuorlEdit::OnBack() {
    m_pFrame->m_pBoardView->GoBack();
}
void CQuorlEdit::OnForward() {
    m_pFrame->m_pBoardView->GoForward();
}
void CQuorlEdit::OnStop() {
    m_pFrame->m_pBoardView->StopLoading();
}
void CQuorlEdit::OnRefresh() {
    m_pFrame->m_pBoardView->Refresh();
}
void CQuorlEdit::OnHome() {
    m_pFrame->m_pBoardView->GoHome();
}
void CQuorlEdit::OnMessage() {
    m_pFrame->m_pBoardView->ShowBoard();
}

void CQuorlEdit::OnFavorites() {
    QPushButton* button = m_pUi->favoritesButton;
    m_pFrame->PopupFavorites(button->mapToGlobal(button->rect().bottomLeft()));
}

void CQuorlEdit::OnGo() {
    m_pFrame->m_pBoardView->Navigate2(AddressText());
}

bool CQuorlEdit::IsInsertTicked() const {
    return m_pUi->insertBox->isChecked();
}

// setChecked does not emit clicked, so OnInsert does not run from here and the picture changes
// only when OnInsert is called.
void CQuorlEdit::SetInsertTicked(bool ticked) {
    m_pUi->insertBox->setChecked(ticked);
}

void CQuorlEdit::OnInsert() {
    const QPixmap& picture = m_bitmaps[static_cast<std::size_t>(
        (IsInsertTicked() ? kInsertTicked : kInsertNotTicked) - kFirstBitmap)];
    m_pUi->insertBox->setIcon(QIcon(picture));
}

QString CQuorlEdit::AddressText() const {
    return m_pUi->addressBox->text();
}

void CQuorlEdit::SetAddressText(const QString& text) {
    m_pUi->addressBox->setText(text);
    // setText leaves the cursor at the end; moving it to the front shows the beginning of an
    // address too long for the box.
    m_pUi->addressBox->setCursorPosition(0);
}

void CQuorlEdit::OnSend() {
    // Turns away a second SEND until OnSendFinished has run, and starts no send once the frame is
    // closing.
    if (m_bSending || m_pFrame->IsClosing()) {
        return;
    }
    // Widgets may be read only on the window's thread, so the text, the ticks and the page's
    // address and title are taken here, before the thread starts.
    const CQuorlDeckView* view = m_pFrame->m_pBoardView;
    const std::string record =
        ComposeRecord(FromQt(m_pUi->messageBox->toPlainText()), IsInsertTicked(), view->m_strUrl,
                      view->m_strTitle, m_pDoc->Node().UserName());
    std::vector<ParticipantEntry> entries = m_pFrame->m_pIpList->Entries();
    const std::uint32_t localAddr = m_pDoc->Node().dwLocalAddr;

    m_bSending = true;
    m_pFrame->SetSendEnabled(false);
    // Assigning to a std::thread that is still joinable ends the program, so an earlier thread is
    // joined first.
    if (m_sendThread.joinable()) {
        m_sendThread.join();
    }
    // Cleared before the thread starts: done afterwards, it could overwrite the true of a quick
    // send, and IsSendThreadRunning would report a finished thread as running.
    m_bSendThreadDone = false;
    m_sendThread = std::thread([this, record, entries = std::move(entries), localAddr,
                                &sender = m_pDoc->Sender(), dir = m_pDoc->Dir()]() mutable {
        // The boxes of failed sends are shown by the sender, one after another, each
        // waiting for the user, so they appear in the order of the recipients.
        const ParticipantSnapshot list(std::move(entries));
        SendComposed(record, list, sender, localAddr, dir);
        // From here JoinSendThread may leave its loop, but its join still waits for the call below
        // to return, so this object is alive while the call is posted.
        m_bSendThreadDone = true;
        // Queued, so that OnSendFinished runs on the window's thread, where it may touch widgets
        // and join this one.
        QMetaObject::invokeMethod(
            this, [this] { OnSendFinished(); }, Qt::QueuedConnection);
    });
}

void CQuorlEdit::OnSendFinished() {
    // JoinSendThread may have joined the thread before this queued call is served.
    if (m_sendThread.joinable()) {
        m_sendThread.join();
    }
    m_bSending = false;
    m_pFrame->SetSendEnabled(true);
    // A close that was asked for during the send is completed here, after the join.
    if (m_pFrame->IsClosing()) {
        m_pFrame->FinishClose();
    }
}

bool CQuorlEdit::IsSendThreadRunning() const {
    return m_sendThread.joinable() && !m_bSendThreadDone;
}

void CQuorlEdit::JoinSendThread() {
    // The sends may be waiting for the user to dismiss a box on this thread.
    while (IsSendThreadRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns early when nothing is pending; the pause keeps the wait from
        // spinning.
        QThread::msleep(5);
    }
    // OnSendFinished may have run inside processEvents and joined already, hence the second check.
    if (m_sendThread.joinable()) {
        m_sendThread.join();
    }
}

}  // namespace zorva
