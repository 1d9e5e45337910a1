// The window in each of its languages: every menu item, tool tip and dialog text against a
// table, the menu mnemonics that carry over, no Japanese left in the English window, texts
// that fit their place, Qt's own dialogs in the same language, and the language choice.

#include "app/Language.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <functional>

#include "GuiTest.h"
#include "app/MessageBox.h"
#include "app/ProfileFile.h"
#include "app/ui/CAboutBox.h"
#include "app/ui/QtText.h"
#include "app/ui/Translations.h"
#include "dialogs/OptionsLogic.h"
#include "dialogs/ui/CMessageEditDialog.h"
#include "dialogs/ui/CNetDoctorDlg.h"
#include "dialogs/ui/COptionsDialog.h"
#include "dialogs/ui/CSpinButton.h"
#include "frame/ui/ArchiveMenu.h"
#include "net/ClientOps.h"
#include "panes/Composer.h"
#include "panes/ui/CQuorlDeckView.h"
#include "panes/ui/FindBar.h"
#include "res/CommandIds.h"
#include "res/MainMenu.h"
#include "store/LogRotation.h"
#include "ui_MessageEditDialog.h"
#include "ui_OptionsDialog.h"

using namespace zorva;
using namespace zorva::guitest;

// Lets the test tables carry the language as a column, since QtTest keeps its data in QVariant.
// The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(zorva::UiLanguage)

namespace {

// Both texts are UTF-8. Where the program's wording is the same in both languages, or English even
// in the Japanese window, the table says so by what it holds in ja.
struct Texts {
    const char* ja;
    const char* en;
};

// Picks the column for the language. Anything but English gets the Japanese text, so a third
// language would need a column and a case here.
QString In(UiLanguage language, const Texts& texts) {
    return QString::fromUtf8(language == UiLanguage::English ? texts.en : texts.ja);
}

// The menu bar's popups, in order.
const Texts kPopups[] = {
    {"ﾌｧｲﾙ(&F)", "&File"},         {"表示（&V）", "&View"}, {"お気に入り（&F）", "&Favorites"},
    {"ﾒｯｾｰｼﾞ（&M）", "&Messages"}, {"ﾂｰﾙ（&T）", "&Tools"}, {"ﾍﾙﾌﾟ（&H）", "&Help"},
};

// A menu item or a tool tip, found by its command number through the frame and not by its place in
// a menu.
struct ItemTexts {
    int command;
    Texts texts;
};
// The part after a tab is the shortcut shown at the right of the item, and it belongs to the text
// that is compared. The table needs no fixed order, but its size also serves as the lower limit
// for the menu walk in mnemonicsAndAcceleratorsCarryOver.
const ItemTexts kItems[] = {
    {res::kFileOpen, {"開く（&O）...\tCtrl+O", "&Open...\tCtrl+O"}},
    {res::kAppExit, {"閉じる（&X)", "E&xit"}},
    {res::kViewToolbar, {"ﾂｰﾙﾊﾞｰ（&T）", "&Toolbar"}},
    {res::kViewStatusBar, {"ｽﾃｰﾀｽﾊﾞｰ（&S）", "&Status bar"}},
    {res::kWindowSplit, {"分割（&P）", "S&plit"}},
    {res::kTextLargest, {"最大（&E）", "Larg&est"}},
    {res::kTextLarger, {"大きめ（&A)", "L&arger"}},
    {res::kTextMedium, {"普通（&M）", "&Medium"}},
    {res::kTextSmaller, {"小さめ（&S）", "&Smaller"}},
    {res::kTextSmallest, {"極小（&L）", "Sma&llest"}},
    {res::kMenuBack, {"戻る（&B）", "&Back"}},
    {res::kMenuForward, {"進む（&F）", "&Forward"}},
    {res::kMenuStop, {"中止（&O）", "St&op"}},
    {res::kMenuRefresh, {"更新（&R）", "&Refresh"}},
    {res::kMenuHome, {"ﾎｰﾑ（&H）", "&Home"}},
    {res::kMenuMessage, {"ﾒｯｾｰｼﾞ（&V）", "&View message board"}},
    {res::kMenuSend, {"ﾒｯｾｰｼﾞを送信（&S）", "&Send message"}},
    {res::kMenuInsertUrl, {"URLを埋め込む（&I）", "&Include page link"}},
    {res::kMenuEditMessages, {"ﾒｯｾｰｼﾞを編集（&E）...", "&Edit messages..."}},
    {res::kMenuOptions, {"ｵﾌﾟｼｮﾝ（&O）...", "&Options..."}},
    {res::kAppAbout, {"ZORVA!について（&A）...", "&About ZORVA..."}},
    {res::kMenuNetDoctor, {"ﾈｯﾄﾜｰｸの診断（&D）...", "Network &diagnosis..."}},
    {res::kViewPageBoard,
     {"表示中のページのﾒｯｾｰｼﾞだけ（&W）", "Only messages about the page sho&wn"}},
};

const ItemTexts kToolTips[] = {
    {res::kFileOpen, {"開く", "Open"}},
    {res::kToolBack, {"戻る", "Back"}},
    {res::kToolForward, {"進む", "Forward"}},
    {res::kToolStop, {"中止", "Stop"}},
    {res::kToolRefresh, {"更新", "Refresh"}},
    {res::kToolHome, {"ホーム", "Home"}},
    {res::kToolFavorites, {"お気に入り", "Favorites"}},
    {res::kToolMessage, {"メッセージ", "Message board"}},
    {res::kToolSend, {"送信", "Send"}},
    {res::kViewPageBoard, {"表示中のページのメッセージだけ", "Only messages about the page shown"}},
};

// A widget of a dialog, found by its object name, and what it says.
struct WidgetTexts {
    // The object name given in the form. A widget renamed there has to be renamed here too, or the
    // lookup finds nothing and the test fails with this name.
    const char* name;
    Texts texts;
};

const Texts kOptionsTitle = {"ｵﾌﾟｼｮﾝ", "Options"};
const WidgetTexts kOptionsTexts[] = {
    {"nameLabel", {"名前", "Name:"}},
    {"countLabel", {"表示メッセージ数", "Messages shown:"}},
    {"showAllBox", {"すべて表示", "Show all"}},
    {"showIpBox", {"IPを表示", "Show IP addresses"}},
    {"autoMoveBox", {"メッセージが届いたら自動的に移動", "Show the board when a message arrives"}},
    {"notifyBox", {"メッセージが届いたら通知する", "Notify me when a message arrives"}},
    {"trayBox", {"タスクトレイに表示する", "Show an icon in the system tray"}},
    {"languageLabel", {"言語", "Language:"}},
    {"languageNote", {"次回の起動から有効になります", "Takes effect the next time ZORVA starts."}},
    {"okButton", {"OK", "OK"}},
    {"cancelButton", {"ｷｬﾝｾﾙ", "Cancel"}},
};
// The order is that of the combo box and matters: index 0 follows the system, 1 is Japanese and 2
// is English. languageChoiceIsKeptForTheNextStart uses these indexes as bare numbers. The two
// languages keep their own names in both columns.
const Texts kLanguageChoices[] = {
    {"システムの設定に従う", "System default"}, {"日本語", "日本語"}, {"English", "English"}};

const Texts kMessageEditTitle = {"メッセージ", "Messages"};
const WidgetTexts kMessageEditTexts[] = {
    {"senderLabel", {"送信者", "From:"}},
    {"recipientsLabel", {"送信先", "To:"}},
    {"messageLabel", {"メッセージ", "Message:"}},
    {"deleteButton", {"削除", "Delete"}},
    {"okButton", {"OK", "OK"}},
    {"cancelButton", {"キャンセル", "Cancel"}},
};

const Texts kAboutTitle = {"ZORVA", "About ZORVA"};
const WidgetTexts kAboutTexts[] = {
    {"versionLabel", {"ZORVA version  0.8", "ZORVA version 0.8"}},
    {"okButton", {"OK", "OK"}},
};

const Texts kDoctorTitle = {"ﾈｯﾄﾜｰｸの診断", "Network diagnosis"};
const Texts kDoctorRerun = {"再診断（&R）", "&Run again"};
const Texts kDoctorClose = {"閉じる", "Close"};

// Checks that find `problems` problems at once.
CNetDoctorDlg::Checks FindProblems(int problems) {
    // The count is captured by value because the returned function is called after this one has
    // ended. It ignores the stop signal, as it finishes at once.
    return [problems](const StopSignal&, const std::function<void(const DoctorFinding&)>& found) {
        // One good finding always comes first, so the dialog has to count problems and not
        // findings. With three problems it receives four findings and must still say 3.
        found({DoctorFinding::Level::Ok, "interface", "eth0 10.0.0.5/24", ""});
        for (int i = 0; i < problems; ++i) {
            found(
                {DoctorFinding::Level::Problem, "UDP 8888", "held by another program", "stop it"});
        }
    };
}

// The find bar's buttons: text and tool tip.
const WidgetTexts kFindButtons[] = {
    {"findPrevious", {"前へ", "Previous"}},
    {"findNext", {"次へ", "Next"}},
};
// Goes with kFindButtons by index, so both tables must keep the same order and length.
const Texts kFindButtonTips[] = {
    {"前を検索 (Shift+Enter)", "Find previous (Shift+Enter)"},
    {"次を検索 (Enter)", "Find next (Enter)"},
};

// The message boxes of the window-free code: caption and text.
struct BoxTexts {
    // The first two fields are what the program passes to the message box, and the last two are
    // what a person should then see in each language.
    MessageText text;
    std::string_view caption;
    Texts shownCaption;
    Texts shownText;
};
// Built at the first call instead of at program start, so it does not depend on the texts from
// other source files being initialized first. The reference stays valid for the whole run.
const std::vector<BoxTexts>& Boxes() {
    // The entry about missing recipients has to stay first, because messageBoxes takes the front
    // of this list to compare with a box shown through the handler. The entries with arguments
    // show that the file name and the reason end up in the right places in both languages.
    static const std::vector<BoxTexts> boxes = {
        {kNoRecipientsText,
         kNoRecipientsCaption,
         {"ZORVA!", "ZORVA"},
         {"送信先が設定されていません",
          "No recipients selected. Tick at least one participant in the list."}},
        {kTimeOutText,
         kSendErrorCaption,
         {"err", "Message not sent"},
         {"time out", "The recipient did not answer in time."}},
        {kNotDeliveredText,
         kSendErrorCaption,
         {"err", "Message not sent"},
         {"send error: the message was not delivered", "The message could not be delivered."}},
        {MessageText(kRotationText, {"message3.txt"}),
         kRotationCaption,
         {"messagefile is max", "Message log full"},
         {"filsize of messagefile got max.so,new messagefile shoud be created and old "
          "messagefile name renamed.this name is message3.txt",
          "The message log has reached its maximum size. It is kept as message3.txt, and a new "
          "log is started."}},
        {MessageText(kRotationFailedText, {"message3.txt", "Permission denied"}),
         kRotationFailedCaption,
         {"messagefile is max", "Message log full"},
         {"The message log could not be renamed message3.txt (Permission denied). It goes on "
          "taking messages, and the renaming is tried again later.",
          "The message log could not be renamed to message3.txt (Permission denied). New "
          "messages are still logged, and ZORVA tries again later."}},
    };
    return boxes;
}

// The common rows for the tests that run once in Japanese and once in English.
void AddLanguageRows() {
    QTest::addColumn<UiLanguage>("language");
    QTest::newRow("ja") << UiLanguage::Japanese;
    QTest::newRow("en") << UiLanguage::English;
}

// Kana, kanji and the full- and half-width forms.
bool HasJapanese(const QString& text) {
    // Compiled once and kept. The last range takes in half-width kana such as ｵ and full-width
    // brackets such as （, so a text translated except for its brackets is still caught.
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3000}-\\x{30FF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(japanese);
}

// Every text a person can see or hear in `root`: window title, labels, buttons, tool
// tips, accessible names, placeholders, combo box items, and the texts of its menus and
// actions.
QStringList VisibleTexts(QWidget* root) {
    QStringList texts;
    // A lambda cannot call itself by name, so it receives itself as a second argument and passes
    // that on for each submenu. This reaches submenus of any depth.
    const auto addActions = [&texts](const QList<QAction*>& actions, const auto& self) -> void {
        for (QAction* action : actions) {
            texts << action->text() << action->toolTip();
            if (QMenu* menu = action->menu()) {
                texts << menu->title();
                self(menu->actions(), self);
            }
        }
    };
    // findChildren goes through all levels but leaves out the root itself, which is therefore put
    // in front.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        texts << w->windowTitle() << w->toolTip() << w->accessibleName();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            texts << button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            texts << edit->placeholderText();
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                // A language is named in its own language.
                if (combo->itemText(i) != QStringLiteral("日本語")) {
                    texts << combo->itemText(i);
                }
            }
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            addActions(bar->actions(), addActions);
        }
        // Done for each widget, so an action that sits in a menu and on a toolbar is listed more
        // than once. The caller looks at each text by itself, and duplicates make no difference to
        // it.
        addActions(w->actions(), addActions);
    }
    // Most widgets lack one or more of these texts, and the empty ones are dropped together here.
    texts.removeAll(QString());
    return texts;
}

// Texts that do not fit their place, and controls that cover each other or stand out of
// the dialog. An up-down control sits on the edge of its box by design.
QStringList LayoutFaults(QDialog& dialog) {
    QStringList faults;
    QList<QWidget*> children;
    // Only direct children are taken, since their geometry is given in the dialog's own
    // coordinates. Child windows have a place of their own on the screen and are left out, as are
    // widgets hidden on purpose.
    for (QObject* object : dialog.children()) {
        auto* w = qobject_cast<QWidget*>(object);
        if (w != nullptr && !w->isWindow() && !w->isHidden()) {
            children << w;
        }
    }
    for (QWidget* w : children) {
        // Only labels and buttons are measured, because their size hint follows from the text they
        // show. An edit box may well be narrower than its hint.
        const bool hasText =
            qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QAbstractButton*>(w) != nullptr;
        // A label 40 pixels wide whose text asks for 52 is reported as "cut: 40 < 52".
        if (hasText && w->width() < w->sizeHint().width()) {
            faults << QStringLiteral("%1 cut: %2 < %3")
                          .arg(w->objectName())
                          .arg(w->width())
                          .arg(w->sizeHint().width());
        }
        if (!dialog.rect().contains(w->geometry())) {
            faults << QStringLiteral("%1 outside the dialog").arg(w->objectName());
        }
        for (QWidget* other : children) {
            // Comparing the pointers makes each pair come up once and keeps a widget from being
            // compared with itself.
            if (other <= w || !w->geometry().intersects(other->geometry())) {
                continue;
            }
            if (qobject_cast<CSpinButton*>(w) != nullptr ||
                qobject_cast<CSpinButton*>(other) != nullptr) {
                continue;
            }
            faults << QStringLiteral("%1 covers %2").arg(w->objectName(), other->objectName());
        }
    }
    return faults;
}

// Takes a range so that tables of different lengths can share it. A failed check returns from this
// function only; the test is marked as failed, but the caller goes on with its next lines.
void CompareWidgetTexts(QWidget& dialog, UiLanguage language, const WidgetTexts* begin,
                        const WidgetTexts* end) {
    for (const WidgetTexts* it = begin; it != end; ++it) {
        auto* w = dialog.findChild<QWidget*>(QString::fromLatin1(it->name));
        QVERIFY2(w != nullptr, it->name);
        // Stays empty for a widget that is neither a label nor a button, so a table row that names
        // such a widget fails the comparison instead of being passed over.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
        }
        QCOMPARE(text, In(language, it->texts));
    }
}

// What Qt itself calls a standard button, in the language installed.
QString StandardButtonText(QDialogButtonBox::StandardButton which) {
    // A new box for each call, so the text comes from the translator installed at that moment and
    // not from an earlier one.
    QDialogButtonBox box(which);
    return box.button(which)->text();
}

}  // namespace

// Most tests follow one pattern: install a language, build the window or dialog afterwards, and
// compare its texts with the tables above. The order matters, because the widgets take their texts
// when they are built.
class LanguageTest : public QObject {
    Q_OBJECT
  private slots:
    // QtTest calls this after each test function and each data row, also after a failed one, so a
    // test that ends in English does not hand its language to the next.
    void cleanup() { InstallTranslations(UiLanguage::Japanese); }

    void menusAndToolTips_data() { AddLanguageRows(); }
    void menusAndToolTips();
    void mnemonicsAndAcceleratorsCarryOver();
    void dialogs_data() { AddLanguageRows(); }
    void dialogs();
    void messageBoxes_data() { AddLanguageRows(); }
    void messageBoxes();
    // Has rows of its own, because the expected status depends on the number of problems as well
    // as on the language.
    void doctorDialog_data();
    void doctorDialog();
    void findBar_data() { AddLanguageRows(); }
    void findBar();
    void archivesAndPageBoard_data() { AddLanguageRows(); }
    void archivesAndPageBoard();
    void nameCounter_data() { AddLanguageRows(); }
    void nameCounter();
    void optionsCheckMessage_data() { AddLanguageRows(); }
    void optionsCheckMessage();
    void noJapaneseLeftInEnglish();
    void textsFitTheirPlace_data() { AddLanguageRows(); }
    void textsFitTheirPlace();
    void qtStandardDialogsFollow();
    void languageChoiceIsKeptForTheNextStart();
};

void LanguageTest::menusAndToolTips() {
    QFETCH(UiLanguage, language);
    // For Japanese the call may return false, which qtStandardDialogsFollow takes to mean that
    // Qt's own Japanese texts are not installed. The program's texts can be compared all the same.
    // For English, failure is an error. The other tests use the same condition.
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    DataFolder folder;
    FrameFixture f(folder);
    CMainFrame* frame = f.frame.get();
    const QList<QAction*> popups = frame->menuBar()->actions();
    // Checked before the loop, which reads kPopups by the same index.
    QCOMPARE(popups.size(), int(std::size(kPopups)));
    for (int i = 0; i < popups.size(); ++i) {
        QCOMPARE(popups[i]->text(), In(language, kPopups[i]));
    }
    for (const ItemTexts& item : kItems) {
        QAction* action = frame->Action(item.command);
        // A command without an action would be a null pointer, so it is caught before its text is
        // read.
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), In(language, item.texts));
    }
    const QList<QAction*> view = popups[1]->menu()->actions();
    // The text size submenu has no entry in kItems, as it opens a menu and sends no command. It is
    // found as the first item of the View popup that has a menu.
    const auto submenu =
        std::find_if(view.begin(), view.end(), [](QAction* a) { return a->menu() != nullptr; });
    QVERIFY(submenu != view.end());
    QCOMPARE((*submenu)->text(), In(language, {"文字ｻｲｽﾞ（&E）", "T&ext size"}));
    for (const ItemTexts& tip : kToolTips) {
        QCOMPARE(frame->Action(tip.command)->toolTip(), In(language, tip.texts));
    }
    // The status text and the window title are the same in both languages, so they are compared
    // without the tables.
    QCOMPARE(frame->StatusText(), QStringLiteral("Ready"));
    QCOMPARE(frame->windowTitle(), QStringLiteral("ZORVA"));
}

// Builds the window twice, once in each language, and compares the two lists of menu texts entry
// by entry. No table of expected texts is involved, only rules that each pair must follow.
void LanguageTest::mnemonicsAndAcceleratorsCarryOver() {
    // Every text of the menu bar, walked in each language, so an item added later (or one
    // the window adds itself, as the archives) is checked as soon as it exists.
    const auto menuTexts = [](UiLanguage language) {
        InstallTranslations(language);
        DataFolder folder;
        FrameFixture f(folder);
        QStringList shown;
        // A std::function so that the lambda can call itself for submenus. It notes each item
        // before going into its submenu, which gives the same order in both languages.
        std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    shown << action->text();
                }
                if (action->menu() != nullptr) {
                    walk(action->menu());
                }
            }
        };
        for (QAction* popup : f.frame->menuBar()->actions()) {
            shown << popup->text();
            walk(popup->menu());
        }
        return shown;
    };
    const QStringList japanese = menuTexts(UiLanguage::Japanese);
    const QStringList english = menuTexts(UiLanguage::English);
    // The pairs are matched by index alone, so lists of different length could not be compared.
    QCOMPARE(english.size(), japanese.size());
    // Guards against a walk that found little or nothing, since the loop below would then pass
    // without checking anything.
    QVERIFY(japanese.size() >= int(std::size(kItems)));
    for (int i = 0; i < japanese.size(); ++i) {
        const QString& source = japanese[i];
        const QString& shown = english[i];
        // An English text equal to the Japanese one means that the translation is missing, even
        // where the source text has no Japanese characters in it.
        QVERIFY2(shown != source && !HasJapanese(shown), qPrintable(shown));
        // The letter after & must be the same: "表示（&V）" and "&View" both answer to Alt+V, so the
        // keys a user has learned work in either language.
        QCOMPARE(QKeySequence::mnemonic(shown), QKeySequence::mnemonic(source));
        // Compares what follows the tab, which is "Ctrl+O" in both texts for Open. Items without a
        // shortcut give two empty strings.
        QCOMPARE(shown.section(QLatin1Char('\t'), 1), source.section(QLatin1Char('\t'), 1));
        // The three dots are part of the meaning of an item, so both languages must have them or
        // both must not.
        QCOMPARE(shown.contains(QStringLiteral("...")), source.contains(QStringLiteral("...")));
    }
}

// Each dialog is built in a block of its own after the language has been installed, and it is gone
// before the next one is made. None of them has to be shown for its texts to be read.
void LanguageTest::dialogs() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    DataFolder folder;
    {
        COptionsDialog options;
        QCOMPARE(options.windowTitle(), In(language, kOptionsTitle));
        CompareWidgetTexts(options, language, std::begin(kOptionsTexts), std::end(kOptionsTexts));
        QComboBox* choice = options.Form().languageBox;
        // The count is compared first, because the loop uses the combo box's index to read the
        // table.
        QCOMPARE(choice->count(), int(std::size(kLanguageChoices)));
        for (int i = 0; i < choice->count(); ++i) {
            QCOMPARE(choice->itemText(i), In(language, kLanguageChoices[i]));
        }
    }
    {
        CMessageEditDialog edit(folder.Path());
        QCOMPARE(edit.windowTitle(), In(language, kMessageEditTitle));
        CompareWidgetTexts(edit, language, std::begin(kMessageEditTexts),
                           std::end(kMessageEditTexts));
    }
    {
        CAboutBox about;
        QCOMPARE(about.windowTitle(), In(language, kAboutTitle));
        CompareWidgetTexts(about, language, std::begin(kAboutTexts), std::end(kAboutTexts));
    }
}

void LanguageTest::messageBoxes() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    for (const BoxTexts& box : Boxes()) {
        // Makes the box without showing it, so all entries can be checked in a row and nobody has
        // to close anything.
        const std::unique_ptr<QMessageBox> shown = MessageBoxBridge::MakeBox(box.text, box.caption);
        QCOMPARE(shown->windowTitle(), In(language, box.shownCaption));
        QCOMPARE(shown->text(), In(language, box.shownText));
    }
    // Through the handler, as the network threads and the composer show them.
    BoxCatcher catcher;
    ShowMessageBox(kNoRecipientsText, kNoRecipientsCaption);
    QCOMPARE(catcher.Texts().size(), std::size_t(1));
    // The catcher reports a box as its caption and its text with a bar between them, so the
    // expected string is put together the same way.
    QCOMPARE(catcher.Texts().front(), In(language, Boxes().front().shownCaption) +
                                          QStringLiteral("|") +
                                          In(language, Boxes().front().shownText));
}

// Covers none, one and several, because English has a singular and a plural, "1 problem" and "3
// problems", while Japanese uses one form for both numbers. No problems at all has a sentence of
// its own.
void LanguageTest::doctorDialog_data() {
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<int>("problems");
    QTest::addColumn<QString>("status");
    QTest::newRow("ja, none") << UiLanguage::Japanese << 0 << "問題は見つかりませんでした。";
    QTest::newRow("ja, one") << UiLanguage::Japanese << 1 << "1 件の問題が見つかりました。";
    QTest::newRow("ja, three") << UiLanguage::Japanese << 3 << "3 件の問題が見つかりました。";
    QTest::newRow("en, none") << UiLanguage::English << 0 << "No problems found.";
    QTest::newRow("en, one") << UiLanguage::English << 1 << "1 problem found.";
    QTest::newRow("en, three") << UiLanguage::English << 3 << "3 problems found.";
}

void LanguageTest::doctorDialog() {
    QFETCH(UiLanguage, language);
    QFETCH(int, problems);
    QFETCH(QString, status);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    CNetDoctorDlg doctor(nullptr, FindProblems(problems));
    QCOMPARE(doctor.windowTitle(), In(language, kDoctorTitle));
    QCOMPARE(doctor.RerunButton()->text(), In(language, kDoctorRerun));
    QDialogButtonBox* buttons = doctor.findChild<QDialogButtonBox*>();
    QVERIFY(buttons != nullptr);
    QStringList texts;
    // The texts are gathered first so that a failure can print what the buttons do say.
    for (QAbstractButton* button : buttons->buttons()) {
        texts << button->text();
    }
    QVERIFY2(texts.contains(In(language, kDoctorClose)), qPrintable(texts.join(QLatin1Char(','))));
    // The checks may still be running when the constructor returns, and the final status is there
    // only once they have ended.
    QVERIFY(WaitFor([&] { return !doctor.IsRunning(); }));
    QCOMPARE(doctor.StatusText(), status);
}

void LanguageTest::findBar() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    DataFolder folder;
    // The page text is chosen for the searches below: it holds "to" exactly once and "zebra" not
    // at all.
    folder.Write("page.html", "<html><body>nothing to see</body></html>");
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->Navigate2(folder.File("page.html"));
    // The page has to be loaded before the search, or the bar would count matches in whatever was
    // shown before.
    QVERIFY(PageShows(view, QStringLiteral("nothing to see")));
    FindBar* bar = view->Finder();
    bar->Open();
    QCOMPARE(bar->TextBox()->placeholderText(), In(language, {"ページ内を検索", "Find in page"}));
    for (std::size_t i = 0; i < std::size(kFindButtons); ++i) {
        auto* button = bar->findChild<QAbstractButton*>(QString::fromLatin1(kFindButtons[i].name));
        QVERIFY(button != nullptr);
        QCOMPARE(button->text(), In(language, kFindButtons[i].texts));
        QCOMPARE(button->toolTip(), In(language, kFindButtonTips[i]));
    }
    auto* close = bar->findChild<QAbstractButton*>(QStringLiteral("findClose"));
    QVERIFY(close != nullptr);
    QCOMPARE(close->toolTip(), In(language, {"閉じる (Esc)", "Close (Esc)"}));
    bar->TextBox()->setText(QStringLiteral("zebra"));
    // The result of a search arrives later, so the test waits for a first text in place of the
    // empty one.
    QVERIFY(WaitFor([&] { return !bar->CountText().isEmpty(); }));
    QCOMPARE(bar->CountText(), In(language, {"見つかりません", "No matches"}));
    bar->TextBox()->setText(QStringLiteral("to"));
    // The box still shows the result for "zebra", so waiting for any text would end too early.
    // Neither wording of "no matches" contains a 1, which makes that digit a sign of the new
    // result.
    QVERIFY(WaitFor([&] { return bar->CountText().contains(QLatin1Char('1')); }));
    QCOMPARE(bar->CountText(), In(language, {"1/1 件", "1 of 1"}));
}

void LanguageTest::archivesAndPageBoard() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    DataFolder folder;
    FrameFixture f(folder);
    ArchiveMenu* archives = f.frame->ArchivesMenu();
    QCOMPARE(archives->title(), In(language, {"過去ログ（&A）", "&Archives"}));
    // The folder holds no archive yet, so the menu shows one placeholder item.
    archives->Refill();
    QCOMPARE(archives->actions().at(0)->text(), In(language, {"（なし）", "(none)"}));

    std::string log;
    // Twelve records, one minute apart: the first ten fall on 2024/05/01 and the last two on
    // 2024/05/02, since i / 10 is 0 and then 1. That gives the archive a range of two days and
    // more records than the ten that are shown.
    for (int i = 0; i < 12; ++i) {
        log += DiskRecord("2024/05/0" + std::to_string(1 + i / 10) + " 11:" + (i < 10 ? "0" : "") +
                              std::to_string(i) + ":00[000]",
                          "", "hanako", "old " + std::to_string(i));
    }
    folder.Write("message1.txt", log);
    // An empty file has no first and last date, so its item must say that it is empty instead of
    // showing a range.
    folder.Write("message2.txt", "");
    // The new files appear only after another refill. The actions are fetched again after it, not
    // kept from before.
    archives->Refill();
    QCOMPARE(archives->actions().at(0)->text(),
             In(language, {"message1.txt（2024/05/01 ～ 2024/05/02）",
                           "message1.txt (2024/05/01 – 2024/05/02)"}));
    QCOMPARE(archives->actions().at(1)->text(),
             In(language, {"message2.txt（空）", "message2.txt (empty)"}));
    CQuorlDeckView* view = f.frame->m_pBoardView;
    archives->actions().at(0)->trigger();
    QVERIFY(PageShows(view, In(language, {"過去ログ message1.txt（読み取り専用）",
                                          "Archive message1.txt (read-only)"})));
    // Twelve records are more than the limit, so the page has to say that only the last ten are
    // shown.
    QVERIFY(PageText(view).contains(
        In(language, {"最後の 10 件まで表示しています", "Showing up to the last 10 messages"})));
    archives->actions().at(1)->trigger();
    QVERIFY(PageShows(view, In(language, {"この過去ログにはﾒｯｾｰｼﾞがありません",
                                          "This archive holds no messages."})));

    // The board of the page shown, before any page was looked at.
    f.frame->OnCommand(res::kViewPageBoard);
    // Waiting for the heading first makes sure that the hint below is read from the new page and
    // not from the archive shown before.
    QVERIFY(PageShows(view, In(language, {"すべてのﾒｯｾｰｼﾞ", "All messages"})));
    QVERIFY(PageText(view).contains(
        In(language, {"ページを表示すると、そのページについてのﾒｯｾｰｼﾞだけを表示します",
                      "Open a page, and the board shows only the messages about it."})));
}

void LanguageTest::nameCounter() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    BoxCatcher boxes;
    COptionsDialog dialog;
    OptionsValues values = FillOptions(10, "taro", true, false);
    // Four letters take four bytes in this encoding, hence "4 of 63".
    values.nameEncoding = WireEncoding::Cp932;
    dialog.SetValues(values);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Ui::OptionsDialog& ui = dialog.Form();
    QCOMPARE(ui.nameBytesLabel->text(),
             In(language, {"4/63バイト（シフトJIS）", "4 of 63 bytes (Shift JIS)"}));
    values.nameEncoding = WireEncoding::Utf8;
    values.name.clear();
    for (int i = 0; i < 30; ++i) {
        // Each character takes three bytes in UTF-8, so 30 of them make 90. The limit is counted
        // in bytes: 30 characters alone would not look too long.
        values.name += "あ";  // 90 bytes in UTF-8
    }
    dialog.SetValues(values);
    QCOMPARE(ui.nameBytesLabel->text(), In(language, {"90/63バイト（UTF-8）：長すぎます",
                                                      "90 of 63 bytes (UTF-8): too long"}));
    // 64 plain letters take 64 bytes, one more than allowed. The encoding is still UTF-8 from the
    // values set last, and the message names it.
    ui.nameEdit->setText(QString(64, QLatin1Char('y')));
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    // Comparing the whole list also shows that exactly one box came up. The caption is the same in
    // both languages.
    QCOMPARE(boxes.Texts(), std::vector<QString>{QStringLiteral("QuorlDeck|") +
                                                 In(language, {"名前はUTF-8で63バイトまでです。",
                                                               "The name can be at most 63 bytes "
                                                               "in UTF-8."})});
}

void LanguageTest::optionsCheckMessage() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    BoxCatcher boxes;
    COptionsDialog dialog;
    dialog.SetValues(FillOptions(10, "taro", true, false));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // 2000 is above the upper limit of 1024, so pressing OK must bring up the message about the
    // range.
    dialog.Form().countEdit->setText(QStringLiteral("2000"));
    QTest::mouseClick(dialog.Form().okButton, Qt::LeftButton);
    // This message is expected in English in both languages, so the text is written out here and
    // not looked up by language.
    QCOMPARE(boxes.Texts(), std::vector<QString>{QStringLiteral(
                                "QuorlDeck|Please enter an integer between 1 and 1024.")});
}

void LanguageTest::noJapaneseLeftInEnglish() {
    QVERIFY(InstallTranslations(UiLanguage::English));
    DataFolder folder;
    FrameFixture f(folder);
    // The dialogs get the frame as parent and are declared after it, so they are destroyed first.
    COptionsDialog options(f.frame.get());
    CMessageEditDialog edit(folder.Path(), f.frame.get());
    CAboutBox about(f.frame.get());
    CNetDoctorDlg doctor(f.frame.get(), FindProblems(2));
    // The status changes when the checks end, and it is the final text that should be looked at.
    QVERIFY(WaitFor([&] { return !doctor.IsRunning(); }));
    // The walk through the frame reaches its child dialogs too. Each dialog is still listed as a
    // root, so the texts are also reported under its own name.
    for (QWidget* root :
         std::initializer_list<QWidget*>{f.frame.get(), &options, &edit, &about, &doctor}) {
        for (const QString& text : VisibleTexts(root)) {
            QVERIFY2(!HasJapanese(text),
                     qPrintable(root->objectName() + QStringLiteral(": ") + text));
        }
    }
}

void LanguageTest::textsFitTheirPlace() {
    QFETCH(UiLanguage, language);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    DataFolder folder;
    COptionsDialog options;
    CMessageEditDialog edit(folder.Path());
    CAboutBox about;
    // One problem is enough to fill the dialog with a finding and a status before it is measured.
    CNetDoctorDlg doctor(nullptr, FindProblems(1));
    QVERIFY(WaitFor([&] { return !doctor.IsRunning(); }));
    for (QDialog* dialog : std::initializer_list<QDialog*>{&options, &edit, &about, &doctor}) {
        // The layout gives the widgets their final sizes when the dialog is shown, so measuring
        // before that would compare sizes that nobody sees.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QStringList faults = LayoutFaults(*dialog);
        QVERIFY2(faults.isEmpty(), qPrintable(dialog->objectName() + QStringLiteral(": ") +
                                              faults.join(QStringLiteral("; "))));
    }
}

// Goes from English to Japanese and builds new Qt dialogs after each change. It tests only whether
// the text has Japanese characters, as the exact wording belongs to Qt.
void LanguageTest::qtStandardDialogsFollow() {
    QVERIFY(InstallTranslations(UiLanguage::English));
    QCOMPARE(StandardButtonText(QDialogButtonBox::Cancel), QStringLiteral("Cancel"));
    QFileDialog english;
    // The label can be found by name only in Qt's own dialog, not in that of the desktop.
    english.setOption(QFileDialog::DontUseNativeDialog);
    QVERIFY(english.findChild<QLabel*>(QStringLiteral("fileNameLabel")) != nullptr);
    // Copied before the language is switched, because an existing QFileDialog takes new texts when
    // the language changes.
    const QString englishName = english.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
    QVERIFY(!HasJapanese(englishName));

    // Without Qt's Japanese files the second half cannot be tested, so it is skipped and does not
    // count as a failure.
    if (!InstallTranslations(UiLanguage::Japanese)) {
        QSKIP("Qt's Japanese translations (qt6-translations-l10n) are not installed");
    }
    QVERIFY(HasJapanese(StandardButtonText(QDialogButtonBox::Cancel)));
    QFileDialog japanese;
    japanese.setOption(QFileDialog::DontUseNativeDialog);
    QVERIFY(HasJapanese(japanese.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text()));
}

// Follows the setting through a whole life of the window: read from the file at the start, changed
// by OK, left alone by Cancel, and written back when the frame closes.
void LanguageTest::languageChoiceIsKeptForTheNextStart() {
    DataFolder folder;
    folder.Write("Zorva.ini", "[Zorva]\r\nlanguage=ja\r\n");
    {
        FrameFixture f(folder);
        QCOMPARE(f.frame->Language(), LanguageSetting::Japanese);
        // No item has the index -1, so the value stays recognizable if the dialog never opens.
        int shown = -1;
        // Set before the command, which returns only after the dialog is closed. A failed check
        // inside leaves only the lambda, not the test.
        OnNextModal([&shown](QWidget* modal) {
            auto* dialog = qobject_cast<COptionsDialog*>(modal);
            QVERIFY(dialog != nullptr);
            // The index is read before it is changed, so it shows what the file's "ja" led to:
            // index 1. Index 2, chosen next, is English.
            shown = dialog->Form().languageBox->currentIndex();
            dialog->Form().languageBox->setCurrentIndex(2);
            QTest::mouseClick(dialog->Form().okButton, Qt::LeftButton);
        });
        f.frame->OnCommand(res::kMenuOptions);
        QCOMPARE(shown, 1);
        // The setting changes as soon as OK is pressed, although the texts on the screen do not.
        QCOMPARE(f.frame->Language(), LanguageSetting::English);
        // Until the next start the window keeps its language.
        QCOMPARE(f.frame->Action(res::kMenuOptions)->text(), QStringLiteral("ｵﾌﾟｼｮﾝ（&O）..."));

        // Cancel keeps what OK left.
        OnNextModal([](QWidget* modal) {
            auto* dialog = qobject_cast<COptionsDialog*>(modal);
            QVERIFY(dialog != nullptr);
            // The second dialog must open with the choice that OK stored, not with the language
            // the window is showing.
            QCOMPARE(dialog->Form().languageBox->currentIndex(), 2);
            // A different choice is made before Cancel, so that a dialog which stored it anyway
            // would be noticed.
            dialog->Form().languageBox->setCurrentIndex(0);
            QTest::mouseClick(dialog->Form().cancelButton, Qt::LeftButton);
        });
        f.frame->OnCommand(res::kMenuOptions);
        QCOMPARE(f.frame->Language(), LanguageSetting::English);
        QVERIFY(CloseFrame(f.frame.get()));
    }
    // Read after the frame has closed. The file began with "ja", so "en" proves that the new
    // choice was written. A missing key would give an empty string and fail.
    QCOMPARE(ReadProfileValue(SettingsPath(), "Zorva", "language").value_or(""), std::string("en"));

    // Without the key the window starts with "auto" and writes it at exit.
    DataFolder fresh;
    {
        FrameFixture f(fresh);
        QCOMPARE(f.frame->Language(), LanguageSetting::Auto);
        QVERIFY(CloseFrame(f.frame.get()));
    }
    QCOMPARE(ReadProfileValue(SettingsPath(), "Zorva", "language").value_or(""),
             std::string("auto"));
}

// The moc output follows because the test class with Q_OBJECT is defined in this source file.
ZORVA_GUI_TEST_MAIN(LanguageTest)
#include "language_test.moc"
