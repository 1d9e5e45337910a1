/*
 * Turns SIGINT and SIGTERM into an ordinary close of the window: the handler writes a byte to a
 * pipe, and a notifier in the event loop reads it and calls close().
 */
#include "app/ui/SignalClose.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace zorva {

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // write() is async-signal-safe; Qt calls are not.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

SignalClose::SignalClose(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    // The pipe outlives this object and is reused by a later one. Non-blocking ends keep the
    // handler from hanging on a full pipe and let the read loop below end on an empty one.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (window_) {
            window_->close();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalClose::~SignalClose() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace zorva
