#pragma once

// New messages that arrive while the main window is not in front: the unread count in
// the window title ("ZORVA (3)"), a tray icon with an unread mark, and a desktop
// notification per message (the freedesktop notification service on the session bus,
// else the tray icon's message). Activating the window clears the count and the mark;
// clicking a notification asks for the window and the board (openRequested).

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "frame/IncomingMessages.h"

class QSystemTrayIcon;
class QWidget;

namespace zorva {

class UnreadNotifier : public QObject {
    Q_OBJECT
  public:
    inline static const QString kService = QStringLiteral("org.freedesktop.Notifications");
    inline static const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    explicit UnreadNotifier(QWidget* window, QObject* parent = nullptr);
    ~UnreadNotifier() override;

    void SetNotifyEnabled(bool on) { m_bNotify = on; }
    bool NotifyEnabled() const { return m_bNotify; }
    void SetTrayEnabled(bool on);
    bool TrayEnabled() const { return m_bTray; }
    QSystemTrayIcon* TrayIcon() const { return m_pTray; }

    // Counts and announces `messages` unless the window is in front; `alsoUnread` more
    // arrived before them and are counted without a notification of their own.
    void OnIncoming(const std::vector<IncomingMessage>& messages, std::size_t alsoUnread = 0);
    // The window came to the front.
    void ClearUnread();
    int UnreadCount() const { return m_nUnread; }
    // "ZORVA", or "ZORVA (n)" while n messages are unread.
    QString TitleText() const;

    // For tests: replaces the "window in front" check.
    void SetInFrontCheck(std::function<bool()> check) { m_inFront = std::move(check); }

  signals:
    void openRequested();

  private:
    bool WindowInFront() const;
    void UpdateMarks();
    void Announce(const IncomingMessage& message);
    void AskForService();
    void OnServiceKnown();
    void SendDesktopNotification(const QString& summary, const QString& body);

  private slots:
    void OnActionInvoked(uint id, const QString& action);

  private:
    QWidget* m_pWindow;
    QSystemTrayIcon* m_pTray = nullptr;
    std::function<bool()> m_inFront;
    bool m_bNotify = true;
    bool m_bTray = true;
    static constexpr std::size_t kUnreadMax = 1000000000;  // the count stays an int
    int m_nUnread = 0;
    bool m_bBusConnected = false;
    // What the session bus said of the notification service; unknown until it answers.
    std::optional<bool> m_serviceRunning;
    std::optional<bool> m_serviceActivatable;
    bool m_bAskingForService = false;
    std::vector<IncomingMessage> m_waitingForService;
    std::optional<bool> m_bodyMarkup;  // the service's answer, once asked
    uint m_lastId = 0;
    std::set<uint> m_sentIds;
};

}  // namespace zorva
