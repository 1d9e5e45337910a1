#include "app/ui/ScreenshotTour.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "app/ui/CAboutBox.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/MessageBoxBridge.h"
#include "app/ui/Translations.h"
#include "dialogs/OptionsLogic.h"
#include "dialogs/ui/CMessageEditDialog.h"
#include "dialogs/ui/CNetDoctorDlg.h"
#include "dialogs/ui/COptionsDialog.h"
#include "frame/ui/CMainFrame.h"
#include "panes/ArchiveList.h"
#include "panes/Composer.h"
#include "panes/ui/CQuorlDeckView.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/CQuorlIpList.h"
#include "panes/ui/FindBar.h"
#include "res/CommandIds.h"
#include "ui_MessageEditDialog.h"
#include "ui_QuorlEdit.h"

namespace zorva {

namespace {

void Settle(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The picture as the display server shows it, with the frame and title bar a window
// manager put around it (the web view paints outside the widget tree), or the widget's
// own rendering where there is no such server.
void Save(QWidget* widget, const QString& path) {
    QPixmap picture;
    QScreen* screen = widget->screen();
    if (screen != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QRect frame = widget->frameGeometry().translated(-screen->geometry().topLeft());
        picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    if (picture.isNull()) {
        picture = widget->grab();
    }
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "screenshot: %s\n", qPrintable(path));
    }
}

// Waits up to 10 seconds until `done` holds, then a moment for the page to be painted.
void SettleUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && !done()) {
        Settle(100);
    }
    Settle(1000);
}

// The find bar over the board, with a word of the sample records found.
void SaveFindBar(CMainFrame* frame, const QDir& dir) {
    CQuorlDeckView* view = frame->m_pBoardView;
    view->ShowBoard();
    SettleUntil([view] { return view->IsBoardPage(view->url()); });
    view->Finder()->Open();
    view->Finder()->TextBox()->setText(InstalledLanguage() == UiLanguage::English
                                           ? QStringLiteral("folder")
                                           : QStringLiteral("資料"));
    SettleUntil([view] { return !view->Finder()->CountText().isEmpty(); });
    Save(frame, dir.filePath(QStringLiteral("find-bar.png")));
    view->Finder()->Close();
}

// The first archive of the log as its page, when there is one.
void SaveArchivePage(CMainFrame* frame, const QDir& dir) {
    const std::vector<ArchiveInfo> archives = ListArchives(frame->Document()->Dir());
    if (archives.empty()) {
        return;
    }
    CQuorlDeckView* view = frame->m_pBoardView;
    view->ShowArchive(archives.front().name);
    SettleUntil(
        [view] { return view->IsProgramPage(view->url()) && !view->IsBoardPage(view->url()); });
    Save(frame, dir.filePath(QStringLiteral("archive-page.png")));
}

// The board of the page $ZORVA_SCREENSHOT_PAGE (a file), when it is given.
void SavePageBoard(CMainFrame* frame, const QDir& dir) {
    const QString page = qEnvironmentVariable("ZORVA_SCREENSHOT_PAGE");
    if (page.isEmpty()) {
        return;
    }
    CQuorlDeckView* view = frame->m_pBoardView;
    view->Navigate2(page);
    SettleUntil([view] {
        return !view->IsProgramPage(view->url()) && !view->m_strUrl.empty() &&
               view->PageBoardAddress() == view->m_strUrl;
    });
    if (!view->IsPageBoard()) {
        frame->OnCommand(res::kViewPageBoard);  // as the toolbar button does
    }
    SettleUntil([view] { return view->IsBoardPage(view->url()); });
    Save(frame, dir.filePath(QStringLiteral("page-board.png")));
}

void RunTour(CMainFrame* frame, const QString& folder, int peers) {
    QDir().mkpath(folder);
    const QDir dir(folder);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 &&
           (frame->m_pIpList->count() < peers || frame->m_pBoardView->m_strUrl.empty())) {
        Settle(200);
    }
    // Time for messages on their way to arrive.
    const QByteArray settle = qgetenv("ZORVA_SCREENSHOT_SETTLE_MS");
    Settle(settle.isEmpty() ? 1000 : settle.toInt());
    // A participant ticked, a message typed with the URL box on.
    CQuorlIpList* list = frame->m_pIpList;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->text().startsWith(QStringLiteral(" *"))) {
            list->item(i)->setCheckState(Qt::Checked);
            break;
        }
    }
    frame->m_pEdit->Form().messageBox->setPlainText(
        InstalledLanguage() == UiLanguage::English
            ? QStringLiteral("Fine, I'll send the papers by tomorrow morning.\nRoom 3F-B then.")
            : QStringLiteral("了解です。資料は明日の朝までに送ります。\n会議室は 3F-B で。"));
    frame->m_pEdit->SetInsertTicked(true);
    frame->m_pEdit->OnInsert();
    Settle(1500);
    Save(frame, dir.filePath(QStringLiteral("main-window.png")));
    SaveFindBar(frame, dir);
    SaveArchivePage(frame, dir);
    SavePageBoard(frame, dir);

    {
        COptionsDialog options(frame);
        options.SetValues(FillOptions(frame->m_pBoardView->m_nView, "taro",
                                      frame->m_pBoardView->m_bAutoView,
                                      frame->m_pIpList->m_bViewIp));
        options.show();
        Settle(800);
        Save(&options, dir.filePath(QStringLiteral("options-dialog.png")));
    }
    {
        CMessageEditDialog edit(frame->Document()->Dir(), frame);
        edit.show();
        QListWidget* labels = edit.Form().labelList;
        if (labels->count() > 0) {
            labels->setCurrentRow(labels->count() - 1);
        }
        Settle(800);
        Save(&edit, dir.filePath(QStringLiteral("message-edit-dialog.png")));
    }
    {
        CNetDoctorDlg doctor(frame);
        doctor.show();
        QElapsedTimer running;
        running.start();
        while (doctor.IsRunning() && running.elapsed() < 20000) {
            Settle(100);
        }
        Settle(300);
        Save(&doctor, dir.filePath(QStringLiteral("network-doctor.png")));
    }
    {
        // The composer's warning, as SEND with nobody ticked shows it.
        const std::unique_ptr<QMessageBox> box =
            MessageBoxBridge::MakeBox(kNoRecipientsText, kNoRecipientsCaption);
        box->show();
        Settle(500);
        Save(box.get(), dir.filePath(QStringLiteral("message-box.png")));
    }
    {
        CAboutBox about(frame);
        about.show();
        Settle(500);
        Save(&about, dir.filePath(QStringLiteral("about-box.png")));
    }
    frame->close();
}

}  // namespace

void StartScreenshotTour(CMainFrame* frame, const QString& folder, int peers) {
    QTimer::singleShot(500, frame, [frame, folder, peers] { RunTour(frame, folder, peers); });
}

}  // namespace zorva
