#pragma once

// Support for the window's Qt tests: the program's start-up settings for Qt WebEngine, a
// data folder per test with its own settings file, a main frame on an offline document
// (no sockets), a catcher for message boxes, and readers of what the board view shows.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "app/ui/CQuorlDeckApp.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/MessageBoxBridge.h"
#include "app/ui/WindowFonts.h"
#include "frame/ui/CMainFrame.h"
#include "panes/ui/CQuorlDeckView.h"

namespace zorva::guitest {

// Runs the event loop until `condition` holds or `ms` have passed.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// A data folder with its own Zorva.ini, removed afterwards. `name`: a folder of that name
// inside the temporary one (for names with blanks, "%" or Japanese letters).
class DataFolder {
  public:
    explicit DataFolder(const QString& name = {})
        : path_(name.isEmpty() ? dir_.path() : dir_.filePath(name)) {
        QDir().mkpath(path_);
        InitSettingsPath(Path());
    }
    std::filesystem::path Path() const { return path_.toStdString(); }
    QString File(const char* name) const { return QDir(path_).filePath(QString::fromUtf8(name)); }

    void Write(const char* name, const std::string& bytes) const {
        QFile file(File(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    void Append(const char* name, const std::string& bytes) const {
        QFile file(File(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    std::string Read(const char* name) const {
        QFile file(File(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return file.readAll().toStdString();
    }

  private:
    QTemporaryDir dir_;
    QString path_;
};

// One record of message.txt as it lies on disk (CR LF).
inline std::string DiskRecord(const std::string& stamp, const std::string& recipients,
                              const std::string& sender, const std::string& body) {
    return stamp + "\r\n" + recipients + "\r\n" + sender + "\r\n" + body + "<BR>\r\n";
}

// iplist.txt with the given entries in file order.
inline std::string DiskPeerList(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text;
    for (const auto& [addr, name] : entries) {
        text += addr + "\r\n" + name + "\r\n";
    }
    return text;
}

inline constexpr std::uint32_t kOwnAddr = 0x0A000005;  // 10.0.0.5

// A main frame on an offline document in `folder`, shown on screen.
struct FrameFixture {
    explicit FrameFixture(const DataFolder& folder, QSize client = QSize(800, 600)) {
        doc = std::make_unique<CQuorlDeckDoc>(NodeOptions{folder.Path()});
        doc->Node().dwLocalAddr = kOwnAddr;
        doc->Node().SetUserName("taro");
        frame = std::make_unique<CMainFrame>(doc.get(), client);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }
    ~FrameFixture() {
        frame.reset();
        doc.reset();
    }
    std::unique_ptr<CQuorlDeckDoc> doc;
    std::unique_ptr<CMainFrame> frame;
};

// Notes every message box that appears; dismisses it at once unless held.
class BoxCatcher : public QObject {
  public:
    BoxCatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    void Hold(bool hold) { hold_ = hold; }
    // Called (inside the box's own event loop) when a box first shows.
    void OnShown(std::function<void()> callback) { onShown_ = std::move(callback); }
    const std::vector<QString>& Texts() const { return texts_; }
    QMessageBox* Visible() const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }
    void DismissVisible() {
        if (QMessageBox* box = Visible()) {
            box->done(QMessageBox::Ok);
        }
    }

  private:
    void Poll() {
        QMessageBox* box = Visible();
        if (box == nullptr) {
            return;
        }
        // A box object is noted once (a later box may reuse the address of an earlier one).
        if (!box->property("zorvaTestSeen").toBool()) {
            box->setProperty("zorvaTestSeen", true);
            texts_.push_back(box->windowTitle() + QStringLiteral("|") + box->text());
            if (onShown_) {
                onShown_();
            }
        }
        if (!hold_) {
            box->done(QMessageBox::Ok);
        }
    }
    QTimer timer_;
    std::vector<QString> texts_;
    bool hold_ = false;
    std::function<void()> onShown_;
};

// Asks the frame to close and waits until it has (the close waits for the watcher).
inline bool CloseFrame(CMainFrame* frame, int ms = 15000) {
    frame->close();
    return WaitFor([frame] { return frame->IsClosed(); }, ms);
}

// What the page answers to the question `ask` puts to it (handing it the function that
// takes the answer), within 10 s. A page whose process has ended answers only when it goes
// (if at all), so the answer goes to a state that outlives this call.
inline QString PageAnswer(const std::function<void(std::function<void(const QString&)>)>& ask) {
    struct Answer {
        QString text;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    ask([answer](const QString& result) {
        answer->text = result;
        answer->done = true;
    });
    WaitFor([&] { return answer->done; }, 10000);
    return answer->text;
}

// The text of the page shown, as the engine gives it.
inline QString PageText(QWebEngineView* view) {
    return PageAnswer([view](auto take) { view->page()->toPlainText(take); });
}

// Waits until the page shown contains `needle`.
inline bool PageShows(QWebEngineView* view, const QString& needle, int ms = 15000) {
    return WaitFor([&] { return PageText(view).contains(needle); }, ms);
}

// A key pressed and released where the keyboard focus is, as a user types it.
inline void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus != nullptr, "no widget has the keyboard focus");
    QTest::keyClick(focus, key, modifiers);
}

// The object name of the widget with the keyboard focus ("" for none).
inline QString FocusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() : QString();
}

// Runs `action` on the modal dialog that the code under test opens next, `settleMs` after
// it has appeared (some dialogs finish setting themselves up once shown).
inline void OnNextModal(std::function<void(QWidget*)> action, int settleMs = 0) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action, settleMs] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            QPointer<QWidget> guarded(modal);
            QTimer::singleShot(settleMs, [guarded, action] {
                if (guarded) {
                    action(guarded.data());
                }
            });
        }
    });
    timer->start();
}

}  // namespace zorva::guitest

// The program's own start-up for Qt WebEngine, then the test object.
#define ZORVA_GUI_TEST_MAIN(TestClass)          \
    int main(int argc, char** argv) {           \
        zorva::PrepareWebEngineEnvironment();   \
        QApplication app(argc, argv);           \
        zorva::SetUpProgramApplication();       \
        zorva::MessageBoxBridge::Install();     \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }
