#pragma once

// Shows the message boxes of the window-free code (ShowMessageBox) in the window. On the
// window's thread the box is shown at once; any other thread hands it to the window's
// thread and waits until the user has dismissed it, so boxes of one thread keep their order.
// Before the window goes away, StopAccepting makes further boxes fall back to standard
// error and DrainPending shows those already on their way, so no thread is left waiting
// on a window that no longer serves it.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string_view>

#include "app/MessageText.h"

class QMessageBox;

namespace zorva {

class MessageBoxBridge : public QObject {
    Q_OBJECT
  public:
    // Installs the handler; boxes are owned by `owner` once one is set.
    static void Install();
    static void SetOwner(QWidget* owner);
    static void StopAccepting();
    static bool HasPending();
    // Runs the window's events until no other thread waits for a box any more.
    static void DrainPending();
    static void Uninstall();

    static void ShowOnWindowThread(const MessageText& text, std::string_view caption);
    // The box for a message, its text and caption translated, not shown yet.
    static std::unique_ptr<QMessageBox> MakeBox(const MessageText& text, std::string_view caption);

  private:
    MessageBoxBridge() = default;
    static MessageBoxBridge& Instance();
    static void Handle(const MessageText& text, std::string_view caption);

    QPointer<QWidget> owner_;
};

}  // namespace zorva
