#pragma once

// A session bus of the test's own (dbus-daemon), so that what the window says to the
// desktop's services reaches only the services the test runs or imitates.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <QByteArray>
#include <QStandardPaths>
#include <functional>
#include <string>

namespace zorva::guitest {

// The process id of the running private bus (0 outside RunOnPrivateSessionBus), for tests
// that stop and continue it.
inline pid_t& PrivateSessionBusPid() {
    static pid_t pid = 0;
    return pid;
}

// Starts dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it, runs `test` and stops the daemon
// again. Returns what `test` returned, 77 (skipped) without dbus-daemon, 1 when it does not
// start.
inline int RunOnPrivateSessionBus(const std::function<int()>& test) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        fprintf(stderr, "SKIP: dbus-daemon not found (install the package dbus)\n");
        return 77;
    }
    FILE* out = popen(
        (daemon.toStdString() + " --session --fork --print-address=1 --print-pid=1").c_str(), "r");
    char address[512] = {};
    char pidText[32] = {};
    const bool started = out != nullptr && fgets(address, sizeof address, out) != nullptr &&
                         fgets(pidText, sizeof pidText, out) != nullptr;
    if (out != nullptr) {
        pclose(out);
    }
    if (!started) {
        fprintf(stderr, "FAIL: dbus-daemon did not start\n");
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed().constData(), 1);
    const pid_t busPid = static_cast<pid_t>(atol(pidText));
    PrivateSessionBusPid() = busPid;
    const int rc = test();
    PrivateSessionBusPid() = 0;
    if (busPid > 0) {
        kill(busPid, SIGCONT);
        kill(busPid, SIGTERM);
    }
    return rc;
}

}  // namespace zorva::guitest
