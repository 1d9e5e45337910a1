// The message edit dialog: the record under the list's focus, deleting, OK with records
// that arrived while it was open, Cancel.

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "GuiTest.h"
#include "dialogs/ui/CMessageEditDialog.h"
#include "res/CommandIds.h"
#include "ui_MessageEditDialog.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// Drives CMessageEditDialog over a message.txt that the test writes first, by mouse or by keys,
// then compares the form and the bytes of the file. The dialog lists the records in time order
// whatever their order in the file. Deleting changes the list at once, but the file stays as it
// was until OK rewrites it. Tests that click wait for the window to be exposed first, as ClickItem
// needs the list laid out.
const std::string kR1 = DiskRecord("2024/05/07 09:00:00[001]", "", "hanako", "一つ目");
// Holds what the dialog has to turn into plain text: entities, line breaks and a link. The spaces
// around the recipient must survive as well.
const std::string kR2 =
    DiskRecord("2024/05/07 10:00:00[002]", " jiro ", "taro",
               "a &lt;b&gt; &amp; &quot;c&quot;<BR>next<BR><a href =\"http://x/\">http://x/</a>");
const std::string kR3 = DiskRecord("2024/05/07 11:00:00[003]", "", "jiro", "三つ目");
// Older than the other three records, so finding it at the end of the file shows that it was kept
// where it arrived, not sorted in.
const std::string kLate = DiskRecord("2024/05/06 08:00:00[000]", "", "saburo", "遅れて届いた");

// Lets a test compare the three text fields at once. Shown{} stands for an empty form, since a
// null QString equals an empty one.
struct Shown {
    QString recipients, sender, message;
    bool operator==(const Shown&) const = default;
};

Shown ShownIn(CMessageEditDialog& dialog) {
    Ui::MessageEditDialog& ui = dialog.Form();
    return {ui.recipientsText->toPlainText(), ui.senderText->toPlainText(),
            ui.messageText->toPlainText()};
}

void ClickItem(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list widget itself.
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    QTest::qWait(20);  // the record is looked up once the click has settled
}

// Steps of the keyboard: a key, or a check of where the focus is.
struct KeyStep {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Null skips the check, as for a key that closes the dialog.
    const char* focusAfter = nullptr;  // the object name the focus must then be on
};
using KeySteps = std::vector<KeyStep>;

}  // namespace

// QTest passes the column through a QVariant, which needs the type registered. The macro has to
// stand outside any namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(KeySteps)

class MessageEditTest : public QObject {
    Q_OBJECT
  private slots:
    void opensSortedWithNothingShown();
    void showsTheFocusItem();
    void deleteRemovesTheSelected();
    void okRewritesSortedAndKeepsWhatArrived();
    void cancelLeavesTheLogAlone();
    void labelsThatAreNotUtf8ShowAndDelete();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void opensFromTheMenu();
};

void MessageEditTest::opensSortedWithNothingShown() {
    DataFolder folder;
    // Written as third, first, second, so that the list can't come out sorted by luck.
    folder.Write("message.txt", kR3 + kR1 + kR2);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    QListWidget* list = dialog.Form().labelList;
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("2024/05/07 09:00:00[001]"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("2024/05/07 11:00:00[003]"));
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(ShownIn(dialog), Shown{});
}

void MessageEditTest::showsTheFocusItem() {
    DataFolder folder;
    folder.Write("message.txt", kR1 + kR2 + kR3);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QListWidget* list = dialog.Form().labelList;
    // The entities are decoded, both breaks become newlines and the link is cut down to its text.
    // One more newline ends the message, as it does for records without any break.
    const Shown second{QStringLiteral(" jiro "), QStringLiteral("taro"),
                       QStringLiteral("a <b> & \"c\"\nnext\nhttp://x/\n")};

    ClickItem(list, 1);
    QCOMPARE(ShownIn(dialog), second);
    // Control-click on the selected item: no longer selected, still shown.
    ClickItem(list, 1, Qt::ControlModifier);
    // Focus and selection part here: row 1 loses its selection but keeps the focus, and the form
    // follows the focus.
    QVERIFY(!list->item(1)->isSelected());
    QCOMPARE(ShownIn(dialog), second);
    // Control-click adds the third: the third is shown.
    ClickItem(list, 0);
    // Rows 0 and 2 are now both selected. The focus is on row 2, clicked last, so its message is
    // the one shown.
    ClickItem(list, 2, Qt::ControlModifier);
    QVERIFY(list->item(0)->isSelected() && list->item(2)->isSelected());
    QCOMPARE(ShownIn(dialog).message, QStringLiteral("三つ目\n"));
    // The keyboard moves the focus and the selection together.
    list->setFocus();
    // The focus was left on row 2 by the last click, so one step up lands on row 1.
    QTest::keyClick(list, Qt::Key_Up);
    QTest::qWait(20);
    QCOMPARE(ShownIn(dialog), second);
}

void MessageEditTest::deleteRemovesTheSelected() {
    DataFolder folder;
    folder.Write("message.txt", kR1 + kR2 + kR3);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::MessageEditDialog& ui = dialog.Form();
    ClickItem(ui.labelList, 0);
    // Selecting rows 0 and 2 around an unselected one shows that the deletion takes a split
    // selection and spares row 1.
    ClickItem(ui.labelList, 2, Qt::ControlModifier);
    QVERIFY(!ShownIn(dialog).message.isEmpty());
    QTest::mouseClick(ui.deleteButton, Qt::LeftButton);
    QCOMPARE(ui.labelList->count(), 1);
    QCOMPARE(ui.labelList->item(0)->text(), QStringLiteral("2024/05/07 10:00:00[002]"));
    QVERIFY(ui.labelList->selectedItems().isEmpty());
    QCOMPARE(ShownIn(dialog), Shown{});
    // Nothing selected: nothing goes.
    QTest::mouseClick(ui.deleteButton, Qt::LeftButton);
    QCOMPARE(ui.labelList->count(), 1);
    QCOMPARE(folder.Read("message.txt"), kR1 + kR2 + kR3);  // only OK writes
}

void MessageEditTest::okRewritesSortedAndKeepsWhatArrived() {
    DataFolder folder;
    folder.Write("message.txt", kR3 + kR1 + kR2);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    folder.Append("message.txt", kLate);  // arrives while the dialog is open
    Ui::MessageEditDialog& ui = dialog.Form();
    // Still three: the open dialog doesn't take the late record into its list.
    QCOMPARE(ui.labelList->count(), 3);
    // Row 1 is the 10:00 record, kR2, in the sorted list; in the file it stands last.
    ClickItem(ui.labelList, 1);
    QTest::mouseClick(ui.deleteButton, Qt::LeftButton);
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The records left in the list come first, in time order, then the late one. Its stamp is a
    // day earlier, yet it stays behind them.
    QCOMPARE(folder.Read("message.txt"), kR1 + kR3 + kLate);
}

void MessageEditTest::cancelLeavesTheLogAlone() {
    DataFolder folder;
    const std::string log = kR3 + kR1 + kR2;
    folder.Write("message.txt", log);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::MessageEditDialog& ui = dialog.Form();
    // Emptying the whole list gives the strongest case: a Cancel that wrote anything would lose
    // all three records.
    ui.labelList->selectAll();
    QTest::mouseClick(ui.deleteButton, Qt::LeftButton);
    QCOMPARE(ui.labelList->count(), 0);
    QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The same bytes in the same unsorted order, so not even the sorting reaches the file.
    QCOMPARE(folder.Read("message.txt"), log);
}

void MessageEditTest::labelsThatAreNotUtf8ShowAndDelete() {
    // Two time stamps that differ only in bytes that are not UTF-8 look alike on screen.
    const std::string ff = DiskRecord("2024/05/07 10:00:00[\xff]", "", "ff", "first");
    const std::string fe = DiskRecord("2024/05/07 10:00:00[\xfe]", "", "fe", "second");
    DataFolder folder;
    folder.Write("message.txt", kR1 + ff + fe);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::MessageEditDialog& ui = dialog.Form();
    QCOMPARE(ui.labelList->count(), 3);
    // Neither byte can occur in UTF-8, so both labels decode to the same text. The label's text
    // therefore can't tell which record a row stands for.
    QCOMPARE(ui.labelList->item(1)->text(), ui.labelList->item(2)->text());
    ClickItem(ui.labelList, 1);  // byte order: \xfe before \xff
    QCOMPARE(ShownIn(dialog).sender, QStringLiteral("fe"));
    ClickItem(ui.labelList, 2);
    QCOMPARE(ShownIn(dialog).sender, QStringLiteral("ff"));
    QTest::mouseClick(ui.deleteButton, Qt::LeftButton);
    QCOMPARE(ui.labelList->count(), 2);
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    // Row 2 was the \xff record. Its twin stays, and the odd byte is written back unchanged.
    QCOMPARE(folder.Read("message.txt"), kR1 + fe);
}

void MessageEditTest::keysPressTheFocusedButton_data() {
    // A row gives the keys to press, how the dialog must end and what message.txt must then hold.
    // The keys start from the list, with kR1 selected and three records present.
    QTest::addColumn<KeySteps>("steps");
    QTest::addColumn<int>("result");  // -1: the dialog is still open
    QTest::addColumn<QString>("log");
    // For steps on the way, where the focus isn't checked.
    const KeyStep tab{Qt::Key_Tab};
    const KeyStep backtab{Qt::Key_Tab, Qt::ShiftModifier};
    const QString unchanged = QString::fromStdString(kR3 + kR1 + kR2);
    // The first record is selected by the keyboard before each case's keys.
    QTest::newRow("Space on 削除, Enter on キャンセル")
        << KeySteps{{Qt::Key_Tab, {}, "messageText"},
                    {Qt::Key_Tab, {}, "deleteButton"},
                    {Qt::Key_Space, {}, "deleteButton"},
                    {Qt::Key_Tab, {}, "cancelButton"},
                    {Qt::Key_Return}}
        << int(QDialog::Rejected) << unchanged;
    // Key_Enter is the keypad's key and Key_Return the main one; both must press the focused
    // button.
    QTest::newRow("keypad Enter on キャンセル")
        << KeySteps{tab, tab, {Qt::Key_Space}, {Qt::Key_Tab, {}, "cancelButton"}, {Qt::Key_Enter}}
        << int(QDialog::Rejected) << unchanged;
    // Enter has to press the focused button here, not OK. The record leaves the list, but the file
    // is unchanged because nothing was accepted.
    QTest::newRow("Enter on 削除 deletes and stays open")
        << KeySteps{tab, {Qt::Key_Tab, {}, "deleteButton"}, {Qt::Key_Return, {}, "deleteButton"}}
        << -1 << unchanged;
    // Two tabs reach the delete button and Return removes kR1. Two steps back return to the list,
    // where Return accepts, so kR2 and kR3 are written in time order.
    QTest::newRow("Enter in the list is OK")
        << KeySteps{tab,
                    tab,
                    {Qt::Key_Return},
                    {Qt::Key_Tab, Qt::ShiftModifier, "messageText"},
                    {Qt::Key_Tab, Qt::ShiftModifier, "labelList"},
                    {Qt::Key_Return}}
        << int(QDialog::Accepted) << QString::fromStdString(kR2 + kR3);
    // Nothing was deleted, yet OK still rewrites the file: third, first, second becomes first,
    // second, third.
    QTest::newRow("Space on OK, reached backwards")
        << KeySteps{{Qt::Key_Tab, Qt::ShiftModifier, "okButton"}, {Qt::Key_Space}}
        << int(QDialog::Accepted) << QString::fromStdString(kR1 + kR2 + kR3);
    QTest::newRow("Space on キャンセル, reached backwards")
        << KeySteps{backtab,
                    backtab,
                    backtab,
                    {Qt::Key_Tab, Qt::ShiftModifier, "cancelButton"},
                    {Qt::Key_Space}}
        << int(QDialog::Rejected) << unchanged;
}

void MessageEditTest::keysPressTheFocusedButton() {
    QFETCH(KeySteps, steps);
    QFETCH(int, result);
    QFETCH(QString, log);
    DataFolder folder;
    folder.Write("message.txt", kR3 + kR1 + kR2);
    CMessageEditDialog dialog(folder.Path());
    dialog.show();
    // Keyboard focus needs an active window; being exposed is enough for the mouse tests but not
    // here.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(FocusName(), QStringLiteral("labelList"));
    // The list has the focus at the start but no selection, so a delete would do nothing. Going
    // down and up again leaves kR1 selected.
    PressKey(Qt::Key_Down);  // the second record, then the first, selected
    PressKey(Qt::Key_Up);
    QTest::qWait(20);
    QCOMPARE(ShownIn(dialog).message, QStringLiteral("一つ目\n"));
    for (const KeyStep& step : steps) {
        PressKey(step.key, step.modifiers);
        QTest::qWait(10);
        if (step.focusAfter != nullptr) {
            QCOMPARE(FocusName(), QString::fromLatin1(step.focusAfter));
        }
    }
    if (result == -1) {
        QVERIFY(dialog.isVisible());
        // Three records less the one deleted; a row that expects -1 has to delete exactly one.
        QCOMPARE(dialog.Form().labelList->count(), 2);
    } else {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
    }
    QCOMPARE(folder.Read("message.txt"), log.toStdString());
}

void MessageEditTest::opensFromTheMenu() {
    DataFolder folder;
    folder.Write("message.txt", kR1);
    FrameFixture f(folder);
    // Stays -1 if the handler never runs or meets another kind of dialog, and the comparison at
    // the end then fails.
    int labels = -1;
    // Set up before the command, since the dialog is modal and the test gets no turn of its own
    // until it closes.
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMessageEditDialog*>(modal);
        QVERIFY(dialog != nullptr);
        labels = dialog->Form().labelList->count();
        // Ends the modal dialog so that OnCommand can return.
        dialog->reject();
    });
    f.frame->OnCommand(res::kMenuEditMessages);
    QCOMPARE(labels, 1);
}

ZORVA_GUI_TEST_MAIN(MessageEditTest)
#include "message_edit_test.moc"
