// The participant list pane and the browser bar.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "GuiTest.h"
#include "app/ui/Pictures.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/CQuorlIpList.h"
#include "ui_QuorlEdit.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

QStringList Texts(const CQuorlIpList& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) {
        texts << list.item(i)->text();
    }
    return texts;
}

// The order is that of Entries(), not the order of ticking. trimmed() takes off blanks only, so a
// * in the text would stay.
QStringList Ticked(const CQuorlIpList& list) {
    QStringList names;
    for (const ParticipantEntry& entry : list.Entries()) {
        if (entry.ticked) {
            names << QString::fromStdString(entry.text).trimmed();
        }
    }
    return names;
}

// 10.0.0.5 is this node (kOwnAddr); 192.168.1.1 and 192.168.1.2 are others.
const std::string kOwn = "167772165";
// An address is one decimal number with the first octet highest: 192 * 16777216 + 168 * 65536 + 1
// * 256 + 1 = 3232235777. The file holds it as text, hence strings here and plain numbers in
// SetTicked.
const std::string kHanako = "3232235777";
const std::string kJiro = "3232235778";

}  // namespace

class PanesTest : public QObject {
    Q_OBJECT
  private slots:
    void listShowsTheFileReversedWithMarkers_data();
    void listShowsTheFileReversedWithMarkers();
    void ticksSurviveAReload();
    void entriesWithoutAnAddressAreSkipped();
    void barLayoutFollowsThePaneAboveThreshold();
    void barLayoutStaysAtOrBelowThreshold();
    void insertBoxSwapsItsPicture();
    void goWithAnEmptyAddress();
    void typedAddressesBecomeUrls_data();
    void typedAddressesBecomeUrls();
    void messButtonShowsTheBoard();
};

void PanesTest::listShowsTheFileReversedWithMarkers_data() {
    QTest::addColumn<bool>("viewIp");
    QTest::addColumn<QStringList>("expected");
    // Each name has a prefix of two characters, either two blanks or a blank and a *. The rows are
    // the reverse of the file, which has taro first.
    QTest::newRow("names") << false << QStringList{"  jiro", "  hanako", " *taro"};
    QTest::newRow("addresses") << true
                               << QStringList{"192.168.1.2  jiro", "192.168.1.1  hanako",
                                              "10.0.0.5 *taro"};
}

void PanesTest::listShowsTheFileReversedWithMarkers() {
    QFETCH(bool, viewIp);
    QFETCH(QStringList, expected);
    DataFolder folder;
    folder.Write("iplist.txt",
                 DiskPeerList({{kOwn, "taro"}, {kHanako, "hanako"}, {kJiro, "jiro"}}));
    FrameFixture f(folder);
    f.frame->m_pIpList->m_bViewIp = viewIp;
    f.frame->m_pIpList->ReloadParticipants();
    QCOMPARE(Texts(*f.frame->m_pIpList), expected);
    const std::vector<ParticipantEntry> entries = f.frame->m_pIpList->Entries();
    QCOMPARE(entries.at(0).addr, 3232235778u);
    QCOMPARE(entries.at(2).addr, kOwnAddr);
}

void PanesTest::ticksSurviveAReload() {
    DataFolder folder;
    folder.Write("iplist.txt",
                 DiskPeerList({{kOwn, "taro"}, {kHanako, "hanako"}, {kJiro, "jiro"}}));
    FrameFixture f(folder);
    CQuorlIpList& list = *f.frame->m_pIpList;
    list.ReloadParticipants();
    // SetTicked picks the row by address. hanako is ticked first here but comes second in the
    // result, which follows the rows.
    list.SetTicked(3232235777u, true);  // hanako
    list.SetTicked(3232235778u, true);  // jiro
    QCOMPARE(Ticked(list), (QStringList{"jiro", "hanako"}));

    // jiro leaves, saburo comes.
    folder.Write("iplist.txt",
                 DiskPeerList({{kOwn, "taro"}, {kHanako, "hanako"}, {"3232235779", "saburo"}}));
    // Ticks have to follow the address, not the row. Rows 0 and 1 are ticked before the reload;
    // afterwards saburo stands in row 0, where jiro was, and must be unticked, while hanako keeps
    // the tick in row 1.
    list.ReloadParticipants();
    QCOMPARE(Texts(list), (QStringList{"  saburo", "  hanako", " *taro"}));
    QCOMPARE(Ticked(list), QStringList{"hanako"});
}

void PanesTest::entriesWithoutAnAddressAreSkipped() {
    DataFolder folder;
    // Zero, a word and an empty field all count as no address. They stand before and between the
    // usable entries, so an entry that is skipped must not end the reading.
    folder.Write("iplist.txt", DiskPeerList({{"0", "zero"},
                                             {kHanako, "hanako"},
                                             {"not a number", "word"},
                                             {"", "empty"},
                                             {kJiro, "jiro"}}));
    FrameFixture f(folder);
    f.frame->m_pIpList->ReloadParticipants();
    QCOMPARE(Texts(*f.frame->m_pIpList), (QStringList{"  jiro", "  hanako"}));
}

void PanesTest::barLayoutFollowsThePaneAboveThreshold() {
    DataFolder folder;
    FrameFixture f(folder);
    CQuorlEdit& bar = *f.frame->m_pEdit;
    Ui::QuorlEdit& ui = bar.Form();
    const QRect backBefore = ui.backButton->geometry();
    const QRect sendBefore = ui.sendButton->geometry();
    // 86 is the lowest height that lays the bar out anew; the next test covers 85. At 640 x 86 the
    // message box gets 640 x 56 under the top row, the address box starts at 270 and is 640 - 270
    // - 30 = 340 wide, and the go button starts at 610.
    for (const QSize size : {QSize(640, 86), QSize(900, 200), QSize(500, 120)}) {
        bar.OnSize(size.width(), size.height());
        QCOMPARE(ui.messageBox->geometry(), QRect(0, 30, size.width(), size.height() - 30));
        QCOMPARE(ui.addressBox->geometry(), QRect(270, 0, size.width() - 270 - 30, 30));
        QCOMPARE(ui.goButton->geometry(), QRect(size.width() - 30, 0, 30, 30));
        QCOMPARE(ui.backButton->geometry(), backBefore);
        QCOMPARE(ui.sendButton->geometry(), sendBefore);
    }
    // Through the splitter, as the user drags it.
    f.frame->resize(f.frame->size() + QSize(150, 0));
    // The resize reaches the bar through events, so this has to wait. QRect::right() is x + width
    // - 1, so the condition means that the button touches the right edge.
    QVERIFY(WaitFor([&] { return ui.goButton->geometry().right() == bar.width() - 1; }));
    QCOMPARE(ui.messageBox->width(), bar.width());
}

void PanesTest::barLayoutStaysAtOrBelowThreshold() {
    DataFolder folder;
    FrameFixture f(folder);
    CQuorlEdit& bar = *f.frame->m_pEdit;
    Ui::QuorlEdit& ui = bar.Form();
    // Height 150 is above the threshold and gives a known layout, which the sizes below must leave
    // alone although their widths differ from 700. At height 0 the rule for larger panes would
    // make the message box -30 high.
    bar.OnSize(700, 150);
    const QRect message = ui.messageBox->geometry();
    const QRect address = ui.addressBox->geometry();
    const QRect go = ui.goButton->geometry();
    for (const QSize size : {QSize(900, 85), QSize(400, 60), QSize(300, 0)}) {
        bar.OnSize(size.width(), size.height());
        QCOMPARE(ui.messageBox->geometry(), message);
        QCOMPARE(ui.addressBox->geometry(), address);
        QCOMPARE(ui.goButton->geometry(), go);
    }
}

void PanesTest::insertBoxSwapsItsPicture() {
    DataFolder folder;
    FrameFixture f(folder);
    QPushButton* box = f.frame->m_pEdit->Form().insertBox;
    // Compares the pixels at the size the button draws. Both sides are converted to one format
    // first, so that a difference in format alone cannot fail the test.
    auto shows = [box](int bitmap) {
        return box->icon()
                   .pixmap(box->iconSize())
                   .toImage()
                   .convertToFormat(QImage::Format_ARGB32) ==
               Bitmap(bitmap).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QVERIFY(f.frame->m_pEdit->m_bImagesSet);
    QVERIFY(shows(141));
    // Odd clicks tick the box and show 140, even clicks clear it and show 141; four clicks cover
    // both changes twice.
    for (int click = 1; click <= 4; ++click) {
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(f.frame->m_pEdit->IsInsertTicked(), click % 2 == 1);
        QVERIFY(shows(click % 2 == 1 ? 140 : 141));
    }
}

void PanesTest::goWithAnEmptyAddress() {
    DataFolder folder;
    folder.Write("page.html", "<html><body>a page</body></html>");
    FrameFixture f(folder);
    Ui::QuorlEdit& ui = f.frame->m_pEdit->Form();
    // A real page comes first, so that the empty text further down must come from the second click
    // and not from a view that never showed anything.
    ui.addressBox->setText(folder.File("page.html"));
    QTest::mouseClick(ui.goButton, Qt::LeftButton);
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("a page")));
    ui.addressBox->clear();
    QTest::mouseClick(ui.goButton, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return PageText(f.frame->m_pBoardView).isEmpty(); }));
    QVERIFY(!f.frame->m_pBoardView->url().isLocalFile());
}

void PanesTest::typedAddressesBecomeUrls_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("host name") << "127.0.0.1:9/x"
                               << "http";
    QTest::newRow("full address") << "http://127.0.0.1:9/y"
                                  << "http";
    // The data function runs before the test has its folder, so the row holds a mark that the test
    // replaces with the path.
    QTest::newRow("file path") << "@FILE@"
                               << "file";
}

void PanesTest::typedAddressesBecomeUrls() {
    QFETCH(QString, typed);
    QFETCH(QString, scheme);
    DataFolder folder;
    folder.Write("page.html", "<html><body>a page</body></html>");
    FrameFixture f(folder);
    typed.replace(QStringLiteral("@FILE@"), folder.File("page.html"));
    f.frame->m_pEdit->SetAddressText(typed);
    f.frame->m_pEdit->OnGo();
    QCOMPARE(f.frame->m_pBoardView->url().scheme(), scheme);
}

void PanesTest::messButtonShowsTheBoard() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord("2024/05/07 11:49:26[042]", "", "hanako", "お昼です"));
    FrameFixture f(folder);
    QTest::mouseClick(f.frame->m_pEdit->Form().messageButton, Qt::LeftButton);
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("お昼です")));
    const QString address = f.frame->m_pEdit->AddressText();
    QVERIFY(address.endsWith(QStringLiteral("ViewFile.html")));
    QCOMPARE(f.frame->m_pBoardView->m_strUrl, address.toStdString());
}

ZORVA_GUI_TEST_MAIN(PanesTest)
#include "panes_test.moc"
