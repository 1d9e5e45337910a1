// The titles a window manager shows for every window of the program: read from the X
// server once the manager has framed the window (run by with_window_manager.sh, under
// Xvfb with openbox). Nothing may be appended to them.

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "GuiTest.h"
#include "app/ui/CAboutBox.h"
#include "app/ui/Translations.h"
#include "dialogs/ui/CMessageEditDialog.h"
#include "dialogs/ui/COptionsDialog.h"
#include "frame/ui/UnreadNotifier.h"
#include "panes/ui/CQuorlEdit.h"
#include "ui_OptionsDialog.h"

#ifdef ZORVA_HAVE_X11
#include <X11/Xlib.h>
#endif

using namespace zorva;
using namespace zorva::guitest;

Q_DECLARE_METATYPE(zorva::UiLanguage)

namespace {

#ifdef ZORVA_HAVE_X11
Display* XDisplay() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

// A window property: its UTF-8 text, or its raw bytes for other types; nullopt if unset.
std::optional<QByteArray> Property(Window window, const char* name) {
    Display* display = XDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                           AnyPropertyType, &type, &format, &count, &after, &data);
    if (status != Success || type == None) {
        if (data != nullptr) {
            XFree(data);
        }
        return std::nullopt;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data),
                     static_cast<qsizetype>(count * static_cast<unsigned long>(format / 8)));
    XFree(data);
    return bytes;
}

// What the window manager shows in the frame of `widget`'s window: the name it chose to
// show (_NET_WM_VISIBLE_NAME) or else the window's own (_NET_WM_NAME); empty until the
// manager has framed the window.
QString ShownTitle(QWidget* widget) {
    const auto window = static_cast<Window>(widget->window()->winId());
    XSync(XDisplay(), False);
    if (!Property(window, "_NET_FRAME_EXTENTS")) {
        return {};
    }
    auto name = Property(window, "_NET_WM_VISIBLE_NAME");
    if (!name) {
        name = Property(window, "_NET_WM_NAME");
    }
    return name ? QString::fromUtf8(*name) : QString();
}

bool ShowsTitle(QWidget* widget, const QString& title) {
    return WaitFor([&] { return ShownTitle(widget) == title; }, 5000);
}
#endif

}  // namespace

class TitlesTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanup() { InstallTranslations(UiLanguage::Japanese); }
    void mainWindowWithAndWithoutUnreadMessages_data();
    void mainWindowWithAndWithoutUnreadMessages();
    void dialogsAndBoxes_data();
    void dialogsAndBoxes();
};

void TitlesTest::initTestCase() {
#ifndef ZORVA_HAVE_X11
    QSKIP("built without Xlib");
#else
    if (XDisplay() == nullptr) {
        QSKIP("needs an X server with a window manager (with_window_manager.sh)");
    }
    QVERIFY2(Property(DefaultRootWindow(XDisplay()), "_NET_SUPPORTING_WM_CHECK").has_value(),
             "no window manager runs on this display");
#endif
}

void TitlesTest::mainWindowWithAndWithoutUnreadMessages_data() {
    QTest::addColumn<UiLanguage>("language");
    QTest::newRow("ja") << UiLanguage::Japanese;
    QTest::newRow("en") << UiLanguage::English;
}

void TitlesTest::mainWindowWithAndWithoutUnreadMessages() {
#ifdef ZORVA_HAVE_X11
    QFETCH(UiLanguage, language);
    InstallTranslations(language);
    DataFolder folder;
    FrameFixture f(folder);
    QVERIFY2(ShowsTitle(f.frame.get(), QStringLiteral("ZORVA")),
             qPrintable(ShownTitle(f.frame.get())));
    // The window manager gives the new window the focus, and a window that becomes active
    // has its messages read: that must come before the messages, not after them.
    QVERIFY2(QTest::qWaitForWindowActive(f.frame.get(), 5000),
             "the window manager never gave the window the focus");
    UnreadNotifier* notifier = f.frame->Notifier();
    notifier->SetNotifyEnabled(false);
    notifier->SetInFrontCheck([] { return false; });
    notifier->OnIncoming({{"hanako", "一つ目"}, {"jiro", "二つ目"}});
    QVERIFY2(ShowsTitle(f.frame.get(), QStringLiteral("ZORVA (2)")),
             qPrintable(ShownTitle(f.frame.get())));
    notifier->ClearUnread();
    QVERIFY2(ShowsTitle(f.frame.get(), QStringLiteral("ZORVA")),
             qPrintable(ShownTitle(f.frame.get())));
#endif
}

void TitlesTest::dialogsAndBoxes_data() {
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<QString>("optionsTitle");
    QTest::addColumn<QString>("editTitle");
    QTest::addColumn<QString>("aboutTitle");
    QTest::addColumn<QString>("warningTitle");
    QTest::newRow("ja") << UiLanguage::Japanese << "ｵﾌﾟｼｮﾝ"
                        << "メッセージ"
                        << "ZORVA"
                        << "ZORVA!";
    QTest::newRow("en") << UiLanguage::English << "Options"
                        << "Messages"
                        << "About ZORVA"
                        << "ZORVA";
}

void TitlesTest::dialogsAndBoxes() {
#ifdef ZORVA_HAVE_X11
    QFETCH(UiLanguage, language);
    QFETCH(QString, optionsTitle);
    QFETCH(QString, editTitle);
    QFETCH(QString, aboutTitle);
    QFETCH(QString, warningTitle);
    QVERIFY(InstallTranslations(language) || language == UiLanguage::Japanese);
    DataFolder folder;
    FrameFixture f(folder);
    QStringList seen;
    const auto titleOfNextModal = [&seen](const QString& expected) {
        OnNextModal([&seen, expected](QWidget* modal) {
            ShowsTitle(modal, expected);
            seen << ShownTitle(modal);
            qobject_cast<QDialog*>(modal)->reject();
        });
    };

    COptionsDialog options(f.frame.get());
    options.show();
    QVERIFY2(ShowsTitle(&options, optionsTitle), qPrintable(ShownTitle(&options)));
    // The box of a refused count carries the program's title.
    options.Form().countEdit->setText(QStringLiteral("0"));
    titleOfNextModal(QStringLiteral("QuorlDeck"));
    options.accept();
    options.close();

    CMessageEditDialog edit(folder.Path(), f.frame.get());
    edit.show();
    QVERIFY2(ShowsTitle(&edit, editTitle), qPrintable(ShownTitle(&edit)));
    edit.close();

    titleOfNextModal(aboutTitle);
    f.frame->OnAppAbout();
    // SEND with nobody ticked.
    titleOfNextModal(warningTitle);
    f.frame->m_pEdit->OnSend();
    QVERIFY(WaitFor([&] { return seen.size() == 3; }));
    QCOMPARE(seen, (QStringList{QStringLiteral("QuorlDeck"), aboutTitle, warningTitle}));
#endif
}

ZORVA_GUI_TEST_MAIN(TitlesTest)
#include "titles_x11.moc"
