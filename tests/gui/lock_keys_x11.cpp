// The status bar's CAP, NUM and SCRL panes under an X server (run with xvfb-run).

#include <QLabel>

#include "GuiTest.h"

#ifdef ZORVA_HAVE_XKB
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

using namespace zorva;
using namespace zorva::guitest;

// Locks and unlocks Caps Lock and Num Lock on the X server itself, then polls the frame's two
// labels until they follow. The locks are cleared first, because the server may start with one
// held. Each label is checked alone before both are released together.
class LockKeysTest : public QObject {
    Q_OBJECT
  private slots:
    void panesFollowTheLockKeys();
};

void LockKeysTest::panesFollowTheLockKeys() {
#ifndef ZORVA_HAVE_XKB
    QSKIP("built without the X keyboard extension");
#else
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        QSKIP("needs an X server (xvfb-run)");
    }
    Display* display = x11->display();
    DataFolder folder;
    FrameFixture f(folder);
    auto* caps = f.frame->findChild<QLabel*>(QStringLiteral("capsPane"));
    auto* num = f.frame->findChild<QLabel*>(QStringLiteral("numPane"));
    QVERIFY(caps != nullptr && num != nullptr);
    auto lock = [display](unsigned mask, bool on) {
        // The first mask picks the modifiers to change and the second gives their new state: on
        // sends mask and mask, off sends mask and 0. Other locks stay as they are.
        XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
        // Xlib buffers requests, so without the flush this one could still be unsent while WaitFor
        // polls.
        XFlush(display);
    };
    lock(LockMask, false);
    lock(Mod2Mask, false);
    QVERIFY(WaitFor([&] { return caps->text().isEmpty() && num->text().isEmpty(); }, 3000));
    lock(LockMask, true);
    QVERIFY(WaitFor([&] { return caps->text() == QStringLiteral("CAP"); }, 3000));
    QVERIFY(num->text().isEmpty());
    lock(Mod2Mask, true);
    QVERIFY(WaitFor([&] { return num->text() == QStringLiteral("NUM"); }, 3000));
    lock(LockMask, false);
    lock(Mod2Mask, false);
    QVERIFY(WaitFor([&] { return caps->text().isEmpty() && num->text().isEmpty(); }, 3000));
#endif
}

ZORVA_GUI_TEST_MAIN(LockKeysTest)
#include "lock_keys_x11.moc"
