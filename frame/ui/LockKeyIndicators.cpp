/*
 * Shows the state of the lock keys in three labels by asking the X server on a timer, which also
 * catches changes made while another window has the focus. Where XKB is not built in or the
 * program does not run on X11, no timer starts and the labels stay blank.
 */
#include "frame/ui/LockKeyIndicators.h"

#include <QGuiApplication>

#include "app/ui/QtText.h"
#include "res/StringTable.h"

#ifdef ZORVA_HAVE_XKB
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace zorva {

namespace {

#ifdef ZORVA_HAVE_XKB
Display* X11Display() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->display() : nullptr;
}

bool IndicatorOn(Display* display, const char* name) {
    // True asks for an existing atom, so a name the server does not know gives None and counts as
    // off.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) {
        return false;
    }
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) {
        return false;
    }
    return on == True;
}
#endif

}  // namespace

LockKeyIndicators::LockKeyIndicators(QLabel* caps, QLabel* num, QLabel* scroll, QObject* parent)
    : QObject(parent), caps_(caps), num_(num), scroll_(scroll) {
    // The labels are blanked first, since without support nothing else sets them.
    Show({});
    if (Supported()) {
        connect(&timer_, &QTimer::timeout, this, [this] { Show(Query()); });
        // Four queries a second, so a key press shows within about 250 ms.
        timer_.start(250);
    }
}

bool LockKeyIndicators::Supported() {
#ifdef ZORVA_HAVE_XKB
    return X11Display() != nullptr;
#else
    return false;
#endif
}

LockKeyState LockKeyIndicators::Query() {
    LockKeyState state;
#ifdef ZORVA_HAVE_XKB
    if (Display* display = X11Display()) {
        state.caps = IndicatorOn(display, "Caps Lock");
        state.num = IndicatorOn(display, "Num Lock");
        state.scroll = IndicatorOn(display, "Scroll Lock");
    }
#endif
    // Without a display the state goes back as it was constructed.
    return state;
}

void LockKeyIndicators::Show(const LockKeyState& state) {
    using textcontext::kStatusBar;
    caps_->setText(state.caps ? Translated(kStatusBar, res::kIndicatorCaps) : QString());
    num_->setText(state.num ? Translated(kStatusBar, res::kIndicatorNum) : QString());
    scroll_->setText(state.scroll ? Translated(kStatusBar, res::kIndicatorScroll) : QString());
}

}  // namespace zorva
