/*
 * Hands a message to the installed handler or, when there is none, writes it to standard error.
 * The handler sits in one process-wide slot that is read and replaced under a mutex.
 */
#include "app/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "app/TerminalText.h"

namespace zorva {

namespace {

// A function-local static is built on first use, so a call made while other static objects are
// being set up still finds a working mutex. Handler() does the same.
std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(HandlerMutex());
    Handler() = std::move(handler);
}

void ShowMessageBox(const MessageText& text, std::string_view caption) {
    MessageBoxHandler handler;
    {
        // Only the copy is made under the lock. A handler that shows another message or installs a
        // new handler would otherwise lock the same mutex twice and hang.
        std::lock_guard lock(HandlerMutex());
        handler = Handler();
    }
    if (handler) {
        handler(text, caption);
        return;
    }
    const std::string line = MessageBoxLine(text, caption);
    std::fputs(line.c_str(), stderr);
}

}  // namespace zorva
