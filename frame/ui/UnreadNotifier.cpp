#include "frame/ui/UnreadNotifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "app/ui/Pictures.h"
#include "app/ui/QtText.h"
#include "res/StringTable.h"

namespace zorva {

namespace {

// The program icon with a red dot in its upper right corner.
QIcon UnreadIcon() {
    QPixmap picture = ProgramIcon().pixmap(64, 64);
    if (picture.isNull()) {
        picture = QPixmap(64, 64);
        picture.fill(Qt::gray);
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(QColor(220, 30, 30));
    const int d = picture.width() * 7 / 16;
    painter.drawEllipse(picture.width() - d - 2, 2, d, d);
    return QIcon(picture);
}

QDBusMessage BusDaemonCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

}  // namespace

UnreadNotifier::UnreadNotifier(QWidget* window, QObject* parent)
    : QObject(parent), m_pWindow(window) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        m_bBusConnected = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"),
                                      this, SLOT(OnActionInvoked(uint, QString)));
        // The service may come and go while the window runs (a desktop's notification
        // daemon restarted); what the bus says of it is followed, never asked and waited for.
        auto* watcher = new QDBusServiceWatcher(
            kService, bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
                [this] { m_serviceRunning = true; });
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { m_serviceRunning = false; });
    }
}

UnreadNotifier::~UnreadNotifier() {
    if (m_bBusConnected) {
        QDBusConnection::sessionBus().disconnect(kService, kPath, kService,
                                                 QStringLiteral("ActionInvoked"), this,
                                                 SLOT(OnActionInvoked(uint, QString)));
    }
}

void UnreadNotifier::SetTrayEnabled(bool on) {
    m_bTray = on;
    if (on && m_pTray == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_pTray = new QSystemTrayIcon(ProgramIcon(), this);
        m_pTray->setToolTip(ToQt(res::kFrameTitle));
        connect(m_pTray, &QSystemTrayIcon::messageClicked, this, &UnreadNotifier::openRequested);
        connect(
            m_pTray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    emit openRequested();
                }
            });
    }
    if (m_pTray != nullptr) {
        m_pTray->setVisible(on);
    }
    UpdateMarks();
}

bool UnreadNotifier::WindowInFront() const {
    if (m_inFront) {
        return m_inFront();
    }
    if (m_pWindow == nullptr || m_pWindow->isMinimized()) {
        return false;
    }
    // A dialog of the window (options, message edit) keeps it in front.
    for (QWidget* w = QApplication::activeWindow(); w != nullptr; w = w->parentWidget()) {
        if (w == m_pWindow) {
            return true;
        }
    }
    return m_pWindow->isActiveWindow();
}

void UnreadNotifier::OnIncoming(const std::vector<IncomingMessage>& messages,
                                std::size_t alsoUnread) {
    if (messages.empty() || WindowInFront()) {
        return;
    }
    const std::size_t added = messages.size() + alsoUnread;
    m_nUnread = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(m_nUnread) + added, kUnreadMax));
    UpdateMarks();
    if (m_bNotify) {
        for (const IncomingMessage& message : messages) {
            Announce(message);
        }
    }
}

void UnreadNotifier::ClearUnread() {
    if (m_nUnread == 0) {
        return;
    }
    m_nUnread = 0;
    UpdateMarks();
}

QString UnreadNotifier::TitleText() const {
    const QString title = ToQt(res::kFrameTitle);
    return m_nUnread > 0 ? title + QStringLiteral(" (%1)").arg(m_nUnread) : title;
}

void UnreadNotifier::UpdateMarks() {
    if (m_pWindow != nullptr) {
        m_pWindow->setWindowTitle(TitleText());
    }
    if (m_pTray != nullptr) {
        m_pTray->setIcon(m_nUnread > 0 ? UnreadIcon() : ProgramIcon());
        m_pTray->setToolTip(TitleText());
    }
}

void UnreadNotifier::Announce(const IncomingMessage& message) {
    if (m_bBusConnected && (!m_serviceRunning || !m_serviceActivatable)) {
        m_waitingForService.push_back(message);
        AskForService();
        return;
    }
    const QString summary = ToQt(message.sender);
    const QString body = ToQt(message.firstLine);
    if (m_bBusConnected && (*m_serviceRunning || *m_serviceActivatable)) {
        SendDesktopNotification(summary, body);
    } else if (m_pTray != nullptr && m_pTray->isVisible()) {
        m_pTray->showMessage(summary, body, QSystemTrayIcon::Information);
    }
}

void UnreadNotifier::AskForService() {
    if (m_bAskingForService) {
        return;
    }
    m_bAskingForService = true;
    // Whether the service runs, and whether the bus would start it: asked once, without
    // blocking the window's thread (a bus that answers slowly would hold up the board and
    // the message box at every message); the messages that came meanwhile wait for both.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage running = BusDaemonCall(QStringLiteral("NameHasOwner"));
    running << kService;
    auto* askRunning = new QDBusPendingCallWatcher(bus.asyncCall(running), this);
    connect(askRunning, &QDBusPendingCallWatcher::finished, this, [this, askRunning] {
        const QDBusPendingReply<bool> reply = *askRunning;
        askRunning->deleteLater();
        // The bus answers in order: a change it told the watcher of before it answered
        // is in the answer too.
        m_serviceRunning = !reply.isError() && reply.value();
        OnServiceKnown();
    });
    auto* askActivatable = new QDBusPendingCallWatcher(
        bus.asyncCall(BusDaemonCall(QStringLiteral("ListActivatableNames"))), this);
    connect(askActivatable, &QDBusPendingCallWatcher::finished, this, [this, askActivatable] {
        const QDBusPendingReply<QStringList> reply = *askActivatable;
        askActivatable->deleteLater();
        m_serviceActivatable = !reply.isError() && reply.value().contains(kService);
        OnServiceKnown();
    });
}

void UnreadNotifier::OnServiceKnown() {
    if (!m_serviceRunning || !m_serviceActivatable) {
        return;
    }
    m_bAskingForService = false;
    std::vector<IncomingMessage> waiting;
    waiting.swap(m_waitingForService);
    if (!m_bNotify) {
        return;  // switched off meanwhile
    }
    for (const IncomingMessage& message : waiting) {
        Announce(message);
    }
}

void UnreadNotifier::SendDesktopNotification(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_bodyMarkup) {
        // The service reads markup in the body only when it says so; ask once. The calls
        // never block the window's thread.
        const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                                QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body] {
            const QDBusPendingReply<QStringList> reply = *watcher;
            watcher->deleteLater();
            if (!m_bodyMarkup) {
                m_bodyMarkup =
                    !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
            }
            SendDesktopNotification(summary, body);
        });
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zorva"));
    call << ToQt(res::kFrameTitle) << m_lastId << QStringLiteral("zorva") << summary
         << (*m_bodyMarkup ? body.toHtmlEscaped() : body)
         << QStringList{QStringLiteral("default"),
                        QCoreApplication::translate("Notification", "表示")}
         << hints << static_cast<int>(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (!reply.isError()) {
            m_lastId = reply.value();
            m_sentIds.insert(m_lastId);
        }
    });
}

void UnreadNotifier::OnActionInvoked(uint id, const QString& action) {
    if (action == QStringLiteral("default") && m_sentIds.count(id) != 0) {
        emit openRequested();
    }
}

}  // namespace zorva
