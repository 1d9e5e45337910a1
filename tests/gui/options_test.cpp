// The options dialog: its checks and limits, and what OK changes in the window.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <cmath>

#include "GuiTest.h"
#include "app/ui/QtText.h"
#include "dialogs/ui/COptionsDialog.h"
#include "dialogs/ui/CSpinButton.h"
#include "dialogs/ui/DialogUnits.h"
#include "frame/ui/UnreadNotifier.h"
#include "panes/ui/CQuorlIpList.h"
#include "res/CommandIds.h"
#include "ui_OptionsDialog.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// Copies the rows out in display order, so one comparison with a QStringList catches a missing,
// extra, reordered or wrongly formatted row.
QStringList ListTexts(const CQuorlIpList& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) {
        texts << list.item(i)->text();
    }
    return texts;
}

// Runs the options dialog from the menu, lets `edit` change it, then presses OK (or
// Cancel).
void RunOptions(CMainFrame* frame, const std::function<void(Ui::OptionsDialog&)>& edit,
                bool ok = true) {
    // The handler is registered before the command below opens the dialog, because a modal dialog
    // has to be handled while it is open. Callers check the frame right after this function
    // returns and rely on the button having been pressed by then.
    OnNextModal([edit, ok](QWidget* modal) {
        auto* dialog = qobject_cast<COptionsDialog*>(modal);
        QVERIFY(dialog != nullptr);
        edit(dialog->Form());
        QTest::mouseClick(ok ? dialog->Form().okButton : dialog->Form().cancelButton,
                          Qt::LeftButton);
    });
    frame->OnCommand(res::kMenuOptions);
}

// A key and, when given, the object name the focus must be on afterwards.
struct KeyStep {
    // Qt::Key_Return is the main Enter key and Qt::Key_Enter the one on the keypad; the cases
    // below use both.
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Null means the focus is not checked after this step, as for a final Enter or Space that
    // closes the dialog.
    const char* focusAfter = nullptr;
};
using KeySteps = std::vector<KeyStep>;

}  // namespace

// QTest::addColumn and QFETCH carry values in a QVariant, so the vector type must be known to the
// meta-type system. The macro has to stand at global scope, which is why it follows the closed
// namespace.
Q_DECLARE_METATYPE(KeySteps)

class OptionsTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data": the data slot runs first,
    // then the test slot runs once for each row it added.
    void countLimits_data();
    void countLimits();
    void showAllOpensWithTheCountDisabled();
    void spinStaysInRange();
    void spinSitsInItsPlace();
    void okKeepsShowAll();
    void nameChangesOnlyWhenNonEmptyAndDifferent();
    void addressDisplayReloadsOnlyWhenChanged();
    void autoMoveShowsTheBoardAtOnce();
    void cancelChangesNothing();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void notifyAndTrayBoxesApplyAtOnceAndAreSaved();
    void nameBoxTakesWhatFitsTheWire_data();
    void nameBoxTakesWhatFitsTheWire();
    void tooLongNameCanBeShortenedAndIsNeverCutSilently();
    void japaneseNameKeepsItsLengthInTheNode();
};

// The rows sit on both sides of each limit: 0 and 1025 are just outside, 1 and 1024 are the
// outermost accepted counts. An empty message column means that OK must accept the count. An empty
// box has its own message, since there is no number to compare with the range.
void OptionsTest::countLimits_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("message");
    const QString range = QStringLiteral("Please enter an integer between 1 and 1024.");
    QTest::newRow("0") << "0" << range;
    QTest::newRow("1025") << "1025" << range;
    QTest::newRow("empty") << ""
                           << "Please enter an integer.";
    QTest::newRow("1") << "1" << QString();
    QTest::newRow("1024") << "1024" << QString();
}

void OptionsTest::countLimits() {
    QFETCH(QString, count);
    QFETCH(QString, message);
    // Has to exist before OK is clicked, so that a message box raised by the check is recorded
    // instead of waiting for a user.
    BoxCatcher boxes;
    COptionsDialog dialog;
    // The starting count of 10 appears in no row, so an accepted row proves that the edited text
    // was read back and not the value set here.
    dialog.SetValues(FillOptions(10, "taro", true, false));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    ui.countEdit->setText(count);
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    // Accepted rows end here: the dialog closed with Accepted, the count came through as a number
    // and no message box appeared.
    if (message.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.Values().showCount, count.toInt());
        QVERIFY(boxes.Texts().empty());
        return;
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes.Texts(), std::vector<QString>{QStringLiteral("QuorlDeck|") + message});
    // Back in the failing box with its whole text selected.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(ui.countEdit));
    // In the "empty" row both sides are empty strings, so the same comparison holds there although
    // nothing can be selected.
    QCOMPARE(ui.countEdit->selectedText(), count);
}

void OptionsTest::showAllOpensWithTheCountDisabled() {
    COptionsDialog dialog;
    // A count of -1 stands for "show all". It must not appear in the count box, which shows 1
    // instead and stays disabled while the check box is on.
    dialog.SetValues(FillOptions(-1, "taro", true, false));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    QVERIFY(ui.showAllBox->isChecked());
    QCOMPARE(ui.countEdit->text(), QStringLiteral("1"));
    QVERIFY(!ui.countEdit->isEnabled());
    // Clearing the check box enables the count with the 1 it already shows. That is inside the
    // range, so OK accepts it without further typing.
    ui.showAllBox->click();
    QVERIFY(ui.countEdit->isEnabled());
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.Values().showAll);
    QCOMPARE(dialog.Values().showCount, 1);
}

void OptionsTest::spinStaysInRange() {
    COptionsDialog dialog;
    dialog.SetValues(FillOptions(1023, "taro", true, false));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    // The same limits that the OK check names in its message, so stepping cannot reach a count
    // that OK would refuse.
    QCOMPARE(ui.countSpin->Lower(), 1);
    QCOMPARE(ui.countSpin->Upper(), 1024);
    ui.countEdit->setFocus();
    // Starting from 1023, the first key gives 1024 and the other two must leave it there, neither
    // passing the limit nor wrapping round to 1.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(ui.countEdit, Qt::Key_Up);
    }
    QCOMPARE(ui.countEdit->text(), QStringLiteral("1024"));
    ui.countEdit->setText(QStringLiteral("2"));
    // The same at the lower end, through the spin control itself instead of a key in the edit: 2
    // becomes 1, and two more steps change nothing.
    for (int i = 0; i < 3; ++i) {
        ui.countSpin->Step(-1);
    }
    QCOMPARE(ui.countEdit->text(), QStringLiteral("1"));
    // The count box takes digits only.
    QTest::keyClicks(ui.countEdit, QStringLiteral("-x5"));
    // The box held "1" from the steps above. The minus sign and the x are dropped and only the 5
    // is appended, which gives "15".
    QCOMPARE(ui.countEdit->text(), QStringLiteral("15"));
}

void OptionsTest::spinSitsInItsPlace() {
    COptionsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    // Dialog units of the template to pixels of this font.
    const DialogBaseUnits units = BaseUnitsOf(dialog);
    // A horizontal dialog unit is a quarter of the base width, and du * 2 * units.x / 8 is the
    // same as du * units.x / 4. With a base width of 8, 111 units give 222 pixels. The result is
    // rounded to the nearest pixel.
    const auto across = [&](int du) { return static_cast<int>(std::lround(du * 2 * units.x / 8)); };
    const QRect spin = ui.countSpin->geometry();
    const QRect edit = ui.countEdit->geometry();
    QCOMPARE(spin.left(), across(111));
    // Position and width are rounded separately, so the expected right edge is the sum of two
    // rounded values and not across(122). With a base width of 7 the sum is 194 + 19 = 213, while
    // 122 units in one go would round 213.5 up to 214.
    QCOMPARE(spin.left() + spin.width(), across(111) + across(11));
    QVERIFY(spin.right() < ui.showAllBox->geometry().left());  // 122 and on: すべて表示
    // At the edit's right edge, on its line, at its height.
    QCOMPARE(edit.left(), across(80));
    // QRect::right() is the last pixel inside the rectangle, so adding 1 gives the first one past
    // it. Equality means the two controls touch with neither a gap nor an overlap.
    QCOMPARE(edit.right() + 1, spin.left());
    QCOMPARE(spin.top(), edit.top());
    QCOMPARE(spin.height(), edit.height());
    // Over nothing else in the dialog.
    for (QWidget* other : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The spin control would intersect itself, and a hidden child still has a geometry
        // although it covers nothing. Only direct children are visited, so all the rectangles are
        // in the dialog's coordinates and can be compared.
        if (other != ui.countSpin && other->isVisible()) {
            QVERIFY2(!other->geometry().intersects(spin), qPrintable(other->objectName()));
        }
    }
    // Both arrows inside it, one above the other.
    const auto arrows = ui.countSpin->findChildren<QToolButton*>();
    QCOMPARE(arrows.size(), 2);
    for (QToolButton* arrow : arrows) {
        // The geometry of an arrow is relative to the spin control, so it is compared with rect(),
        // which starts at 0,0, and not with the control's own geometry in the dialog.
        QVERIFY(ui.countSpin->rect().contains(arrow->geometry()));
    }
}

// With "show all" in force the disabled count box shows 1. An OK without any edit must write back
// -1 and not that 1. The second run clears the check box, and only then does the typed 25 reach
// the view.
void OptionsTest::okKeepsShowAll() {
    DataFolder folder;
    FrameFixture f(folder);
    f.frame->m_pBoardView->m_nView = -1;
    RunOptions(f.frame.get(), [](Ui::OptionsDialog&) {});
    QCOMPARE(f.frame->m_pBoardView->m_nView.load(), -1);
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) {
        ui.showAllBox->click();
        ui.countEdit->setText(QStringLiteral("25"));
    });
    QCOMPARE(f.frame->m_pBoardView->m_nView.load(), 25);
}

// RejoinCount() adds up over the whole test, so the expected values 0, 0, 1, 2 show which OK
// caused a rejoin. An empty name is dropped without replacing "taro", and confirming the same name
// does nothing.
void OptionsTest::nameChangesOnlyWhenNonEmptyAndDifferent() {
    DataFolder folder;
    FrameFixture f(folder);
    PeerNode& node = f.doc->Node();
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.nameEdit->clear(); });
    QCOMPARE(node.UserName(), std::string("taro"));
    QCOMPARE(f.doc->RejoinCount(), 0);
    RunOptions(f.frame.get(), [](Ui::OptionsDialog&) {});
    QCOMPARE(f.doc->RejoinCount(), 0);
    // Differs from "taro" only in the case of one letter, which must count as a change: the
    // comparison is case-sensitive.
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.nameEdit->setText("Taro"); });
    QCOMPARE(node.UserName(), std::string("Taro"));
    QCOMPARE(f.doc->RejoinCount(), 1);
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.nameEdit->setText("山田太郎"); });
    QCOMPARE(node.UserName(), std::string("山田太郎"));
    QCOMPARE(f.doc->RejoinCount(), 2);
}

// The peer file serves as the probe. It is rewritten after the pane has loaded it, so the row
// shown tells whether OK made the pane read it again.
void OptionsTest::addressDisplayReloadsOnlyWhenChanged() {
    DataFolder folder;
    folder.Write("iplist.txt", DiskPeerList({{"3232235777", "hanako"}}));
    FrameFixture f(folder);
    CQuorlIpList& list = *f.frame->m_pIpList;
    // Loads hanako into the pane first; without this the rewritten file below could not be told
    // apart from a late first load.
    list.ReloadParticipants();
    // The file changes behind the pane's back: only a reload would show it.
    folder.Write("iplist.txt", DiskPeerList({{"3232235778", "jiro"}}));
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) {
        // Two clicks bring the box back to its starting state. The dialog's final value counts,
        // not the fact that it was touched, so no reload may follow.
        ui.showIpBox->click();
        ui.showIpBox->click();
    });
    // The two leading spaces are the separator between address and name; with the address hidden,
    // nothing stands before them.
    QCOMPARE(ListTexts(list), QStringList{"  hanako"});
    QVERIFY(!list.m_bViewIp);
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.showIpBox->click(); });
    QVERIFY(list.m_bViewIp);
    QCOMPARE(ListTexts(list), QStringList{"192.168.1.2  jiro"});
}

void OptionsTest::autoMoveShowsTheBoardAtOnce() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord("2024/05/07 11:49:26[042]", "", "hanako", "掲示"));
    folder.Write("other.html", "<html><body>elsewhere</body></html>");
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->Navigate2(folder.File("other.html"));
    // Waits until the other page is really loaded, so that the later checks start from a known
    // page and not from a navigation still under way.
    QVERIFY(PageShows(view, QStringLiteral("elsewhere")));
    // Off: OK leaves the page alone.
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.autoMoveBox->setChecked(false); });
    QVERIFY(!view->m_bAutoView);
    // Nothing signals that a navigation did not happen, so the test gives an unwanted one time to
    // show before it looks at the page again.
    QTest::qWait(300);
    QVERIFY(PageText(view).contains(QStringLiteral("elsewhere")));
    // On: OK shows the board even when nothing else changed.
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.autoMoveBox->setChecked(true); });
    QVERIFY(view->m_bAutoView);
    QVERIFY(PageShows(view, QStringLiteral("掲示")));
}

// Each edit is one that OK would take over (99 is inside the range and "other" is a new name), so
// unchanged values can only be due to Cancel. The expected values are those the fixture starts
// with.
void OptionsTest::cancelChangesNothing() {
    DataFolder folder;
    FrameFixture f(folder);
    RunOptions(
        f.frame.get(),
        [](Ui::OptionsDialog& ui) {
            ui.nameEdit->setText("other");
            ui.countEdit->setText("99");
            ui.autoMoveBox->setChecked(false);
            ui.showIpBox->setChecked(true);
        },
        /*ok=*/false);
    QCOMPARE(f.doc->Node().UserName(), std::string("taro"));
    QCOMPARE(f.frame->m_pBoardView->m_nView.load(), 10);
    QVERIFY(f.frame->m_pBoardView->m_bAutoView);
    QVERIFY(!f.frame->m_pIpList->m_bViewIp);
    QCOMPARE(f.doc->RejoinCount(), 0);
}

void OptionsTest::keysPressTheFocusedButton_data() {
    QTest::addColumn<KeySteps>("steps");
    // True when the keys must end in OK, so that "jiro" reaches the node; false when they must end
    // in Cancel and "taro" stays.
    QTest::addColumn<bool>("applied");
    const KeyStep tab{Qt::Key_Tab};
    const KeyStep backtab{Qt::Key_Tab, Qt::ShiftModifier};
    // Each case begins in the name box, which holds "jiro" instead of "taro".
    QTest::newRow("Enter on ｷｬﾝｾﾙ") << KeySteps{{Qt::Key_Tab, Qt::ShiftModifier, "showIpBox"},
                                                {Qt::Key_Tab, Qt::ShiftModifier, "cancelButton"},
                                                {Qt::Key_Return}}
                                    << false;
    QTest::newRow("keypad Enter on ｷｬﾝｾﾙ") << KeySteps{backtab, backtab, {Qt::Key_Enter}} << false;
    QTest::newRow("Space on ｷｬﾝｾﾙ") << KeySteps{backtab, backtab, {Qt::Key_Space}} << false;
    QTest::newRow("Enter in the name box") << KeySteps{{Qt::Key_Return}} << true;
    // A check box does not use Enter itself, so the key must go on to the dialog's default button
    // and apply the name.
    QTest::newRow("Enter on a check box") << KeySteps{{Qt::Key_Tab, {}, "countEdit"},
                                                      {Qt::Key_Tab, {}, "showAllBox"},
                                                      {Qt::Key_Return}}
                                          << true;
    // The focus passes over the cancel button and comes back to an edit. Enter must then mean OK
    // again and not stay bound to the button that had the focus in between.
    QTest::newRow("Enter on the count after ｷｬﾝｾﾙ had the focus")
        << KeySteps{backtab,
                    {Qt::Key_Tab, Qt::ShiftModifier, "cancelButton"},
                    {Qt::Key_Tab, {}, "showIpBox"},
                    {Qt::Key_Tab, {}, "nameEdit"},
                    {Qt::Key_Tab, {}, "countEdit"},
                    {Qt::Key_Return}}
        << true;
    // Seven Tabs lead from the name box to OK; only the last two stops are checked by name.
    QTest::newRow("Space on OK") << KeySteps{tab,
                                             tab,
                                             tab,
                                             tab,
                                             tab,
                                             {Qt::Key_Tab, {}, "languageBox"},
                                             {Qt::Key_Tab, {}, "okButton"},
                                             {Qt::Key_Space}}
                                 << true;
}

void OptionsTest::keysPressTheFocusedButton() {
    QFETCH(KeySteps, steps);
    QFETCH(bool, applied);
    DataFolder folder;
    FrameFixture f(folder);
    bool closed = false;
    OnNextModal([&](QWidget* modal) {
        // Focus and key presses depend on the window being active, so this wait has to come before
        // the first focus check.
        QVERIFY(QTest::qWaitForWindowActive(modal));
        QCOMPARE(FocusName(), QStringLiteral("nameEdit"));
        qobject_cast<COptionsDialog*>(modal)->Form().nameEdit->setText(QStringLiteral("jiro"));
        for (const KeyStep& step : steps) {
            PressKey(step.key, step.modifiers);
            if (step.focusAfter != nullptr) {
                QCOMPARE(FocusName(), QString::fromLatin1(step.focusAfter));
            }
        }
        // Either button closes the dialog, so this only records that the keys pressed one of them.
        // If they did not, the dialog is rejected here so that the command can return, and the
        // check after it reports the failure. Which button it was shows in the node's name.
        closed = !modal->isVisible();
        if (!closed) {
            qobject_cast<QDialog*>(modal)->reject();
        }
    });
    f.frame->OnCommand(res::kMenuOptions);
    QVERIFY(closed);
    QCOMPARE(f.doc->Node().UserName(), std::string(applied ? "jiro" : "taro"));
    QCOMPARE(f.doc->RejoinCount(), applied ? 1 : 0);
}

void OptionsTest::notifyAndTrayBoxesApplyAtOnceAndAreSaved() {
    DataFolder folder;
    {
        // The inner scope destroys this frame before the settings file is read further down,
        // because the settings are written when the frame ends.
        FrameFixture f(folder);
        UnreadNotifier* notifier = f.frame->Notifier();
        QVERIFY(notifier->NotifyEnabled());
        QVERIFY(notifier->TrayEnabled());
        bool shownNotify = false;
        bool shownTray = false;
        RunOptions(f.frame.get(), [&](Ui::OptionsDialog& ui) {
            QCOMPARE(ui.notifyBox->text(), QStringLiteral("メッセージが届いたら通知する"));
            QCOMPARE(ui.trayBox->text(), QStringLiteral("タスクトレイに表示する"));
            // Below the existing boxes.
            QVERIFY(ui.notifyBox->y() > ui.autoMoveBox->y());
            QVERIFY(ui.trayBox->y() > ui.notifyBox->y());
            shownNotify = ui.notifyBox->isChecked();
            shownTray = ui.trayBox->isChecked();
            ui.notifyBox->setChecked(false);
            ui.trayBox->setChecked(false);
        });
        QVERIFY(shownNotify);
        QVERIFY(shownTray);
        QVERIFY(!notifier->NotifyEnabled());
        QVERIFY(!notifier->TrayEnabled());
        // Both outcomes count as switched off: no icon object at all, or one that is hidden.
        QVERIFY(notifier->TrayIcon() == nullptr || !notifier->TrayIcon()->isVisible());
        // Cancel leaves them as they are.
        RunOptions(
            f.frame.get(),
            [](Ui::OptionsDialog& ui) {
                QVERIFY(!ui.notifyBox->isChecked());
                ui.notifyBox->setChecked(true);
            },
            /*ok=*/false);
        QVERIFY(!notifier->NotifyEnabled());
        // Turns only the tray back on. The two settings now differ, so the checks of the file and
        // of the second frame would notice if they were swapped or saved as one.
        RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) { ui.trayBox->setChecked(true); });
        QVERIFY(!notifier->NotifyEnabled());
        QVERIFY(notifier->TrayEnabled());
    }
    // Written at the end and read at the next start.
    const std::string ini = folder.Read("Zorva.ini");
    QVERIFY2(ini.find("notify=0") != std::string::npos, ini.c_str());
    QVERIFY2(ini.find("tray=1") != std::string::npos, ini.c_str());
    // A second frame on the same folder stands for the next start. The first frame began with both
    // settings on, so the switched-off notification here must come from the file.
    FrameFixture again(folder);
    QVERIFY(!again.frame->Notifier()->NotifyEnabled());
    QVERIFY(again.frame->Notifier()->TrayEnabled());
}

namespace {

// The unit for the byte limits below: this character takes 2 bytes in code page 932 and 3 in
// UTF-8, so 63 bytes hold 31 of them (62 bytes) or 21 (63 bytes).
QString Kana(int count) {
    return QString(count, QChar(0x3042));  // あ
}

// Types `text` into the box one key at a time, as a keyboard with an input method would
// deliver it (QTest::keyClicks takes Latin-1 only).
void Type(QWidget* box, const QString& text) {
    // One event per character lets the box accept or refuse each one on its own. Setting the whole
    // text at once would not show where typing stops.
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

bool CounterIsRed(const Ui::OptionsDialog& ui) {
    return ui.nameBytesLabel->styleSheet().contains(QStringLiteral("#c00000"));
}

}  // namespace

void OptionsTest::nameBoxTakesWhatFitsTheWire_data() {
    QTest::addColumn<bool>("cp932");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("counter");
    // The hint appended to the counter once a key has been refused; it says that no more fits.
    const QString full = QStringLiteral("：これ以上入りません");
    QTest::newRow("31 kana in code page 932")
        << true << Kana(32) << Kana(31) << QStringLiteral("62/63バイト（シフトJIS）") + full;
    // 21 kana fill the 63 bytes exactly, and a 22nd would need 66.
    QTest::newRow("21 kana in UTF-8")
        << false << Kana(32) << Kana(21) << QStringLiteral("63/63バイト（UTF-8）") + full;
    // 1 + 31 * 2 = 63 bytes, so even the single byte of the final "y" has no room. In the first
    // row one byte stays free, but a kana needs two.
    QTest::newRow("one ASCII and 31 kana fill 63 bytes")
        << true << "x" + Kana(31) + "y"
        << "x" + Kana(31) << QStringLiteral("63/63バイト（シフトJIS）") + full;
    QTest::newRow("ASCII stops at 63 bytes") << true << QString(70, 'a') << QString(63, 'a')
                                             << QStringLiteral("63/63バイト（シフトJIS）") + full;
    // The only row in which nothing is refused: 20 bytes, no hint and, by the check in the test,
    // no red.
    QTest::newRow("what fits is taken")
        << true << Kana(10) << Kana(10) << QStringLiteral("20/63バイト（シフトJIS）");
}

void OptionsTest::nameBoxTakesWhatFitsTheWire() {
    QFETCH(bool, cp932);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, counter);
    COptionsDialog dialog;
    OptionsValues values = FillOptions(10, "", true, false);
    // The encoding is part of the values, so it is set before SetValues() hands them over; the
    // counter must name it even while the box is empty.
    values.nameEncoding = cp932 ? WireEncoding::Cp932 : WireEncoding::Utf8;
    dialog.SetValues(values);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    QCOMPARE(ui.nameBytesLabel->text(), cp932 ? QStringLiteral("0/63バイト（シフトJIS）")
                                              : QStringLiteral("0/63バイト（UTF-8）"));
    Type(ui.nameEdit, typed);
    QTest::qWait(0);  // the counter follows a refused key once the box has settled
    QCOMPARE(ui.nameEdit->text(), kept);
    QCOMPARE(ui.nameBytesLabel->text(), counter);
    // Red marks a refused key, not a full box, so the colour is expected exactly when some of the
    // typed text was not kept.
    QCOMPARE(CounterIsRed(ui), kept != typed);
    QVERIFY(ui.nameBytesLabel->isVisible());
    // The counter sits below the name box, inside the dialog.
    QVERIFY(ui.nameBytesLabel->y() >= ui.nameEdit->geometry().bottom());
    QVERIFY(ui.nameBytesLabel->geometry().right() < dialog.width());
    // Measures the text in the label's own font, so the longest counter with its hint must fit
    // without being clipped.
    QVERIFY(ui.nameBytesLabel->fontMetrics().horizontalAdvance(counter) <=
            ui.nameBytesLabel->width());
    // Deleting a character clears the hint.
    QTest::keyClick(ui.nameEdit, Qt::Key_Backspace);
    // The full-width colon occurs only in front of a hint, so its absence shows that just the
    // plain count is left.
    QVERIFY(!ui.nameBytesLabel->text().contains(QStringLiteral("：")));
    QVERIFY(!CounterIsRed(ui));
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The Backspace above removed one character, so 31 kept kana come out as 30.
    QCOMPARE(ToQt(dialog.Values().name), kept.left(kept.size() - 1));
}

void OptionsTest::tooLongNameCanBeShortenedAndIsNeverCutSilently() {
    // 30 kana were stored while the name went out in code page 932; now it goes in UTF-8.
    BoxCatcher boxes;
    COptionsDialog dialog;
    dialog.SetValues(FillOptions(10, FromQt(Kana(30)), true, false));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    // The limit holds back typing only. A stored name that is already too long is shown whole: 30
    // kana make 90 bytes, which the counter reports as too long.
    QCOMPARE(ui.nameEdit->text(), Kana(30));
    QCOMPARE(ui.nameBytesLabel->text(), QStringLiteral("90/63バイト（UTF-8）：長すぎます"));
    QVERIFY(CounterIsRed(ui));
    // Shorter but still too long: OK says why and stays open, back in the name box.
    ui.nameEdit->setFocus();
    QTest::keyClick(ui.nameEdit, Qt::Key_End);
    QTest::keyClick(ui.nameEdit, Qt::Key_Backspace);
    QCOMPARE(ui.nameEdit->text(), Kana(29));
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes.Texts(),
             std::vector<QString>{QStringLiteral("QuorlDeck|名前はUTF-8で63バイトまでです。")});
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(ui.nameEdit));
    QCOMPARE(ui.nameEdit->selectedText(), Kana(29));
    // The refused OK left the whole name selected, and a Backspace now would delete all of it. End
    // drops the selection first, so that the eight Backspaces take one kana each: 29 - 8 = 21,
    // which is 63 bytes.
    QTest::keyClick(ui.nameEdit, Qt::Key_End);
    for (int i = 0; i < 8; ++i) QTest::keyClick(ui.nameEdit, Qt::Key_Backspace);
    // Exactly full but without a hint, because the limit was reached by deleting and no key was
    // refused.
    QCOMPARE(ui.nameBytesLabel->text(), QStringLiteral("63/63バイト（UTF-8）"));
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(ToQt(dialog.Values().name), Kana(21));

    // Left as it was, the long name passes: nothing new is sent.
    COptionsDialog unchanged;
    unchanged.SetValues(FillOptions(10, FromQt(Kana(30)), true, false));
    unchanged.show();
    QVERIFY(QTest::qWaitForWindowExposed(&unchanged));
    QTest::mouseClick(unchanged.Form().okButton, Qt::LeftButton);
    QCOMPARE(unchanged.result(), int(QDialog::Accepted));
    // Still the single message from the first dialog: the unchanged long name raised no second
    // one.
    QCOMPARE(boxes.Texts().size(), size_t(1));
}

// Follows a name from the box to the node in both encodings. The mode is set before each opening
// of the dialog, and the counter checked first inside it confirms that the dialog picked it up.
void OptionsTest::japaneseNameKeepsItsLengthInTheNode() {
    DataFolder folder;
    FrameFixture f(folder);
    PeerNode& node = f.doc->Node();
    // Every peer reads code page 932: the name box takes 31 kana and the node keeps them.
    f.doc->Local().context().encodings.SetMode(EncodingMode::Cp932);
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) {
        QCOMPARE(ui.nameBytesLabel->text(), QStringLiteral("4/63バイト（シフトJIS）"));
        ui.nameEdit->clear();
        Type(ui.nameEdit, Kana(31));
    });
    QCOMPARE(ToQt(node.UserName()), Kana(31));
    QCOMPARE(f.doc->RejoinCount(), 1);
    // In UTF-8 (the master is not known to read code page 932) the limit is 21.
    f.doc->Local().context().encodings.SetMode(EncodingMode::Auto);
    RunOptions(f.frame.get(), [](Ui::OptionsDialog& ui) {
        // The stored 31 kana now count as 31 * 3 = 93 bytes. Only the start is compared because
        // the text goes on with the hint for a name that is too long.
        QVERIFY(ui.nameBytesLabel->text().startsWith(QStringLiteral("93/63バイト（UTF-8）")));
        ui.nameEdit->clear();
        // Of the 25 kana typed into the emptied box, the last four are refused, and the 21 that
        // remain are what the node must receive.
        Type(ui.nameEdit, Kana(25));
        QCOMPARE(ui.nameEdit->text(), Kana(21));
    });
    QCOMPARE(ToQt(node.UserName()), Kana(21));
}

ZORVA_GUI_TEST_MAIN(OptionsTest)
#include "options_test.moc"
