/*
 * Routes message boxes from any thread to the application's thread. Handle shows the box directly
 * when it already runs there; otherwise it counts itself as pending and blocks until the box is
 * dismissed, or writes a line to stderr once boxes are no longer accepted. For an orderly end,
 * StopAccepting comes before DrainPending, so the pending count can only fall while it is drained.
 */
#include "app/ui/MessageBoxBridge.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/MessageBox.h"
#include "app/TerminalText.h"
#include "app/TranslatableText.h"
#include "app/ui/QtText.h"
#include "panes/Composer.h"

namespace zorva {

namespace {

// Guards g_accepting and g_pending together.
std::mutex g_mutex;
bool g_accepting = false;
int g_pending = 0;

// The composer's warning carries the exclamation icon; the other boxes are plain.
QMessageBox::Icon IconFor(std::string_view caption) {
    return caption == kNoRecipientsCaption ? QMessageBox::Warning : QMessageBox::NoIcon;
}

}  // namespace

MessageBoxBridge& MessageBoxBridge::Instance() {
    // Made once and never deleted. The first call needs a living application object, whose thread
    // the bridge moves to; that is where queued calls to it run.
    static MessageBoxBridge* bridge = [] {
        auto* b = new MessageBoxBridge;
        b->moveToThread(QApplication::instance()->thread());
        return b;
    }();
    return *bridge;
}

void MessageBoxBridge::Install() {
    // Creates the bridge before another thread can reach Handle.
    Instance();
    {
        std::lock_guard lock(g_mutex);
        g_accepting = true;
    }
    SetMessageBoxHandler(&MessageBoxBridge::Handle);
}

void MessageBoxBridge::SetOwner(QWidget* owner) {
    Instance().owner_ = owner;
}

void MessageBoxBridge::StopAccepting() {
    std::lock_guard lock(g_mutex);
    g_accepting = false;
}

bool MessageBoxBridge::HasPending() {
    std::lock_guard lock(g_mutex);
    return g_pending > 0;
}

void MessageBoxBridge::DrainPending() {
    while (HasPending()) {
        // Runs the queued calls, each of which opens its box and returns after it is dismissed;
        // the waiting thread then lowers the count.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

void MessageBoxBridge::Uninstall() {
    StopAccepting();
    SetMessageBoxHandler({});
}

std::unique_ptr<QMessageBox> MessageBoxBridge::MakeBox(const MessageText& text,
                                                       std::string_view caption) {
    return std::make_unique<QMessageBox>(
        IconFor(caption), Translated(textcontext::kMessageBox, caption),
        Translated(textcontext::kMessageBox, text), QMessageBox::Ok, Instance().owner_.data());
}

void MessageBoxBridge::ShowOnWindowThread(const MessageText& text, std::string_view caption) {
    MakeBox(text, caption)->exec();
}

void MessageBoxBridge::Handle(const MessageText& text, std::string_view caption) {
    auto* app = QApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        ShowOnWindowThread(text, caption);
        return;
    }
    {
        std::lock_guard lock(g_mutex);
        if (!g_accepting || app == nullptr) {
            const std::string line = MessageBoxLine(text, caption);
            std::fputs(line.c_str(), stderr);
            return;
        }
        // Raised under the lock that read g_accepting, so no box slips in unseen between
        // StopAccepting and HasPending.
        ++g_pending;
    }
    const std::string c(caption);
    // The references stay valid because this thread waits until the lambda has returned. A
    // blocking call to one's own thread would deadlock, hence the thread check above.
    QMetaObject::invokeMethod(
        &Instance(), [&text, &c] { ShowOnWindowThread(text, c); }, Qt::BlockingQueuedConnection);
    std::lock_guard lock(g_mutex);
    --g_pending;
}

}  // namespace zorva
