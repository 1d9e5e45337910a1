// SEND from the window: off the window's thread, its twins disabled meanwhile, the boxes of
// failed sends in recipient order, the own copy by the composer's rules.

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>

#include "GuiTest.h"
#include "app/MessageBox.h"
#include "net/AddressText.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/CQuorlIpList.h"
#include "res/CommandIds.h"
#include "ui_QuorlEdit.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// Stands in for the network: fails the addresses it is told to (showing a box, as the
// node does), and can hold every send until released.
class FakeSender : public MessageSender {
  public:
    // Runs on the thread that sends. The call is noted before the wait, so a test can see in
    // Calls() that a held send has arrived. The box is shown with the mutex free, because it may
    // stay open while the window's thread asks for Calls(). Returns 0 for delivered and 1 for
    // failed.
    int Send(std::uint32_t addr, const std::string& record) override {
        std::unique_lock lock(mutex_);
        calls_.push_back(addr);
        records_.push_back(record);
        threads_.push_back(QThread::currentThread());
        // The wait gives up the mutex, so the getters and Release() work meanwhile. With held_
        // false it returns at once, so a Release() that comes first is not missed.
        released_.wait(lock, [this] { return !held_; });
        const bool fails = failing_.count(addr) != 0;
        lock.unlock();
        if (fails) {
            ShowMessageBox("time out " + AddrToDotted(addr), "time out");
            return 1;
        }
        return 0;
    }
    void Fail(std::uint32_t addr) { failing_[addr] = true; }
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Returns a copy taken under the lock, so a test can look at it while sends go on. Records()
    // and Threads() do the same.
    std::vector<std::uint32_t> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<QThread*> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::uint32_t, bool> failing_;
    // These three grow together in Send: index i in each belongs to the same call.
    std::vector<std::uint32_t> calls_;
    std::vector<std::string> records_;
    std::vector<QThread*> threads_;
};

constexpr std::uint32_t kHanako = 3232235777u;  // 192.168.1.1
constexpr std::uint32_t kJiro = 3232235778u;    // 192.168.1.2

// The document takes over the fake, and sender is only a plain pointer to it for the test's use.
// iplist.txt must be written before this is built, because the constructor reloads the list in
// which the tests then tick recipients.
struct SendFixture {
    explicit SendFixture(const DataFolder& folder) : f(folder) {
        auto fake = std::make_unique<FakeSender>();
        sender = fake.get();
        f.doc->SetSender(std::move(fake));
        f.frame->m_pIpList->ReloadParticipants();
    }
    // OnSend returns while the send still runs, so this waits for its end; false means that it
    // took too long. It does not suit a held sender, which cannot finish until Release().
    bool SendAndWait() {
        f.frame->m_pEdit->OnSend();
        return WaitFor([this] { return !f.frame->m_pEdit->IsSending(); });
    }
    FrameFixture f;
    FakeSender* sender;
};

// The list shows jiro, hanako, taro (the file's reverse).
void WritePeers(const DataFolder& folder) {
    folder.Write(
        "iplist.txt",
        DiskPeerList({{"167772165", "taro"}, {"3232235777", "hanako"}, {"3232235778", "jiro"}}));
}

}  // namespace

class SendTest : public QObject {
    Q_OBJECT
  private slots:
    void sendRunsOffTheWindowThread();
    void boxesComeInRecipientOrder();
    void ownCopyFollowsTheLastSend_data();
    void ownCopyFollowsTheLastSend();
    void nothingTickedWarns();
    void recordCarriesTextAndLink();
    void closeWaitsForTheSend();
};

void SendTest::sendRunsOffTheWindowThread() {
    DataFolder folder;
    WritePeers(folder);
    SendFixture s(folder);
    s.f.frame->m_pIpList->SetTicked(kHanako, true);
    // Held before the click, so the send is still under way when the buttons are checked. A send
    // on the window's own thread would block inside mouseClick, before Release() is reached.
    s.sender->Hold();
    QPushButton* button = s.f.frame->m_pEdit->Form().sendButton;
    QAction* toolbarSend = s.f.frame->Action(res::kToolSend);
    QAction* menuSend = s.f.frame->Action(res::kMenuSend);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return s.sender->Calls().size() == 1; }));

    // The window keeps working while the send waits.
    bool timerRan = false;
    QTimer::singleShot(20, [&] { timerRan = true; });
    QVERIFY(WaitFor([&] { return timerRan; }, 2000));
    QVERIFY(!button->isEnabled());
    QVERIFY(!toolbarSend->isEnabled());
    QVERIFY(!menuSend->isEnabled());
    // Called directly, so the disabled actions cannot be what stops these two. The single call
    // counted at the end shows that neither was kept for later.
    s.f.frame->OnCommand(res::kMenuSend);  // ignored while one runs
    s.f.frame->OnCommand(res::kToolSend);
    QVERIFY(s.sender->Threads().at(0) != QThread::currentThread());

    s.sender->Release();
    QVERIFY(WaitFor([&] { return button->isEnabled(); }));
    QVERIFY(toolbarSend->isEnabled());
    QVERIFY(menuSend->isEnabled());
    QCOMPARE(s.sender->Calls().size(), std::size_t{1});
}

void SendTest::boxesComeInRecipientOrder() {
    DataFolder folder;
    WritePeers(folder);
    BoxCatcher boxes;
    SendFixture s(folder);
    CQuorlIpList* list = s.f.frame->m_pIpList;
    list->SetTicked(kHanako, true);
    list->SetTicked(kJiro, true);
    s.sender->Fail(kHanako);
    s.sender->Fail(kJiro);
    QVERIFY(s.SendAndWait());
    // hanako was ticked first, but the sends go in list order. Both addresses are called, so the
    // failure for jiro must not stop the rest.
    QCOMPARE(s.sender->Calls(), (std::vector<std::uint32_t>{kJiro, kHanako}));
    QCOMPARE(boxes.Texts(),
             (std::vector<QString>{QStringLiteral("time out|time out 192.168.1.2"),
                                   QStringLiteral("time out|time out 192.168.1.1")}));
}

void SendTest::ownCopyFollowsTheLastSend_data() {
    QTest::addColumn<bool>("jiroFails");
    QTest::addColumn<bool>("hanakoFails");
    QTest::addColumn<bool>("logged");
    // In list order jiro comes first, hanako last: only the last send decides.
    QTest::newRow("first fails, last delivered") << true << false << true;
    QTest::newRow("first delivered, last fails") << false << true << false;
}

void SendTest::ownCopyFollowsTheLastSend() {
    QFETCH(bool, jiroFails);
    QFETCH(bool, hanakoFails);
    QFETCH(bool, logged);
    DataFolder folder;
    WritePeers(folder);
    BoxCatcher boxes;
    SendFixture s(folder);
    s.f.frame->m_pIpList->SetTicked(kHanako, true);
    s.f.frame->m_pIpList->SetTicked(kJiro, true);
    if (jiroFails) {
        s.sender->Fail(kJiro);
    }
    if (hanakoFails) {
        s.sender->Fail(kHanako);
    }
    s.f.frame->m_pEdit->Form().messageBox->setPlainText(QStringLiteral("hello"));
    QVERIFY(s.SendAndWait());
    const std::string log = folder.Read("message.txt");
    if (!logged) {
        QCOMPARE(log, std::string());
        return;
    }
    const std::string sent = s.sender->Records().at(0);
    const std::string stamp = sent.substr(0, sent.find('\n'));
    // The own copy names both recipients, jiro too, although that send failed. Each name has a
    // blank on either side, which makes two between them. The time cannot be known beforehand, so
    // the stamp comes from the first line of the record sent.
    QCOMPARE(log, DiskRecord(stamp, " jiro  hanako ", "taro", "hello"));
}

void SendTest::nothingTickedWarns() {
    DataFolder folder;
    WritePeers(folder);
    BoxCatcher boxes;
    SendFixture s(folder);
    QVERIFY(s.SendAndWait());
    // The warning takes the place of the send: the sender is not called and nothing is logged.
    QCOMPARE(boxes.Texts(),
             std::vector<QString>{QStringLiteral("ZORVA!|送信先が設定されていません")});
    QVERIFY(s.sender->Calls().empty());
    QCOMPARE(folder.Read("message.txt"), std::string());
}

void SendTest::recordCarriesTextAndLink() {
    DataFolder folder;
    WritePeers(folder);
    folder.Write("page.html", "<html><head><title>資料</title></head><body>x</body></html>");
    SendFixture s(folder);
    CQuorlDeckView* view = s.f.frame->m_pBoardView;
    view->Navigate2(folder.File("page.html"));
    QVERIFY(WaitFor([&] { return view->m_strTitle == "資料" && !view->m_strUrl.empty(); }));
    s.f.frame->m_pIpList->SetTicked(kOwnAddr, true);
    s.f.frame->m_pEdit->SetInsertTicked(true);
    QPlainTextEdit* message = s.f.frame->m_pEdit->Form().messageBox;
    message->setPlainText(QStringLiteral("a & \"b\"\n<次>"));
    QVERIFY(s.SendAndWait());
    const std::string record = s.sender->Records().at(0);
    const std::string url = view->m_strUrl;
    // Special characters become entities, the newline becomes a break tag, and another break tag
    // separates the text from the link. The link shows the address, not the page's title.
    const std::string tail = "\n\ntaro\na &amp; &quot;b&quot;<BR>&lt;次&gt;<BR><a href =\"" + url +
                             "\">" + url + "</a><BR>\n";
    // Only the end is compared, as the record opens with the time. The size is checked first: with
    // a shorter record the unsigned subtraction would wrap and compare() would throw.
    QVERIFY2(record.size() > tail.size() &&
                 record.compare(record.size() - tail.size(), tail.size(), tail) == 0,
             record.c_str());
    QCOMPARE(s.sender->Calls(), std::vector<std::uint32_t>{kOwnAddr});
    QCOMPARE(message->toPlainText(), QStringLiteral("a & \"b\"\n<次>"));  // kept
    QCOMPARE(folder.Read("message.txt"), std::string());  // comes back over the network
}

void SendTest::closeWaitsForTheSend() {
    DataFolder folder;
    WritePeers(folder);
    SendFixture s(folder);
    s.f.frame->m_pIpList->SetTicked(kHanako, true);
    s.sender->Hold();
    s.f.frame->m_pEdit->OnSend();
    QVERIFY(WaitFor([&] { return s.sender->Calls().size() == 1; }));
    s.f.frame->close();
    // Gives a close that does not wait the time to go through; without this pause the next check
    // could pass too early.
    QTest::qWait(200);
    QVERIFY(!s.f.frame->IsClosed());
    s.sender->Release();
    QVERIFY(WaitFor([&] { return s.f.frame->IsClosed(); }));
    // A closed frame also means that the thread itself has ended, not just that the last record
    // was sent.
    QVERIFY(!s.f.frame->m_pEdit->IsSendThreadRunning());
}

ZORVA_GUI_TEST_MAIN(SendTest)
#include "send_test.moc"
