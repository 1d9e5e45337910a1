/*
 * Builds the main window from its constructor, routes menu, toolbar and shortcut commands through
 * OnCommand, and takes the window down without blocking on its worker threads. Menu actions come
 * first and are kept in m_actions by command number, so the toolbar and later code can share them.
 * The watcher's callbacks for the participant list and new records post their work to the window's
 * thread as queued calls. Closing takes two rounds: the first closeEvent refuses and asks the
 * watcher to stop, then FinishClose calls close() again when the watcher and the send thread are
 * done. A frame destroyed without that goes through StopServing.
 */
#include "frame/ui/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/Language.h"
#include "app/Settings.h"
#include "app/TranslatableText.h"
#include "app/ui/CAboutBox.h"
#include "app/ui/CQuorlDeckApp.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/MessageBoxBridge.h"
#include "app/ui/Pictures.h"
#include "app/ui/QtText.h"
#include "dialogs/OptionsLogic.h"
#include "dialogs/ui/CMessageEditDialog.h"
#include "dialogs/ui/CNetDoctorDlg.h"
#include "dialogs/ui/COptionsDialog.h"
#include "frame/Favorites.h"
#include "frame/ui/ArchiveMenu.h"
#include "frame/ui/LockKeyIndicators.h"
#include "frame/ui/QMenuBuilder.h"
#include "frame/ui/SplitterKeyboardMode.h"
#include "frame/ui/UnreadNotifier.h"
#include "net/WireText.h"
#include "panes/ui/CQuorlDeckView.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/CQuorlIpList.h"
#include "res/MainMenu.h"
#include "res/StringTable.h"
#include "ui_QuorlEdit.h"

namespace zorva {

// The product 2 * h is taken before the division so that less is lost to rounding: 1200 by 800
// gives a list 200 wide and a board 533 high, where 2 * (h / 3) would give 532.
PaneSizes InitialPaneSizes(int w, int h) {
    return {w / 6, 2 * h / 3};
}

QSize CMainFrame::DefaultClientSize() {
    // Three quarters of the screen, as a newly opened window usually gets.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, 1280 by 800 stands in, which makes the client area 960 by 600.
    const QSize available = screen != nullptr ? screen->availableSize() : QSize(1280, 800);
    return QSize(available.width() * 3 / 4, available.height() * 3 / 4);
}

CMainFrame::CMainFrame(CQuorlDeckDoc* doc, QSize client, QWidget* parent)
    : QMainWindow(parent),
      m_pDoc(doc),
      m_logTail(doc != nullptr ? doc->Dir() : std::filesystem::path()) {
    // A default QSize is -1 by -1 and thus invalid; it and a size with a zero side both fall back
    // to the default size.
    OnCreate(client.isValid() && !client.isEmpty() ? client : DefaultClientSize());
}

CMainFrame::~CMainFrame() {
    // After a completed close the watcher and the send thread have already been waited for, so
    // StopServing runs just for a frame that was deleted while still open or still closing.
    if (!m_bClosed) {
        StopServing();
    }
    // The panes go before QObject would drop this connection.
    disconnect(qApp, nullptr, this, nullptr);
    // OnOptions passes new choices to the notifier and to m_language; here they are written to the
    // settings, to be read back by the next OnCreate.
    WriteSettingInt("notify", m_pNotifier->NotifyEnabled() ? 1 : 0);
    WriteSettingInt("tray", m_pNotifier->TrayEnabled() ? 1 : 0);
    WriteLanguageSetting(m_language);
}

// The order of the steps matters. CreateMenus fills m_popups and m_actions, which the archive
// menu, the toolbar and the favorites menu look up with at(), and at() throws when an entry is
// missing. OnCreateClient makes the panes, so it has to run before the page board mark and
// m_pActivePane are set from them.
bool CMainFrame::OnCreate(QSize client) {
    CreateMenus();
    // The client area is what lies below the menu bar; the toolbar and the status bar
    // do not exist yet when the panes are laid out.
    resize(client.width(), client.height() + menuBar()->sizeHint().height());
    OnCreateClient(client);
    m_pArchiveMenu =
        new ArchiveMenu(MessageMenu(), m_pDoc != nullptr ? m_pDoc->Dir() : std::filesystem::path(),
                        [this](const std::string& name) { m_pBoardView->ShowArchive(name); });
    CreateToolBar();
    // setChecked emits toggled but not triggered, so setting the mark here does not run the page
    // board command.
    m_actions.at(res::kViewPageBoard)->setChecked(m_pBoardView->IsPageBoard());
    CreateStatusBar();
    CreateAccelerators();
    setWindowTitle(ToQt(res::kFrameTitle));
    setWindowIcon(ProgramIcon());
    BuildFavoritesMenu();
    m_pNotifier = new UnreadNotifier(this, this);
    m_pNotifier->SetNotifyEnabled(ReadSettingBool("notify", true));
    m_pNotifier->SetTrayEnabled(ReadSettingBool("tray", true));
    m_language = ReadLanguageSetting();
    connect(m_pNotifier, &UnreadNotifier::openRequested, this, &CMainFrame::OnOpenFromNotification);
    MessageBoxBridge::SetOwner(this);
    // The list counts as the active pane until the focus first moves into one of the three panes.
    m_pActivePane = m_pIpList;
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* pane : {static_cast<QWidget*>(m_pIpList), static_cast<QWidget*>(m_pBoardView),
                              static_cast<QWidget*>(m_pEdit)}) {
            // The focus usually sits in a control inside a pane, hence the test for ancestors.
            // When the focus leaves the application, now is null and the last pane stays the
            // active one, so printing and pane switching still know where the user was.
            if (now != nullptr && pane != nullptr && (now == pane || pane->isAncestorOf(now))) {
                m_pActivePane = pane;
            }
        }
    });
    return true;
}

// Lays the list on the left and, to its right, the board above the edit form. The position in a
// splitter follows the order of the addWidget calls, and the stretch factors and sizes below refer
// to those positions. For a client of 1200 by 900 the columns are 200 and 1000 and the rows 600
// and 300.
void CMainFrame::OnCreateClient(QSize client) {
    const int w = client.width();
    const int h = client.height();
    const PaneSizes sizes = InitialPaneSizes(w, h);

    m_wndOuterSplitter = new QSplitter(Qt::Horizontal, this);
    m_wndInnerSplitter = new QSplitter(Qt::Vertical, m_wndOuterSplitter);
    m_wndInnerSplitter->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_wndInnerSplitter->setLineWidth(1);

    m_pBoardView = new CQuorlDeckView(this, m_pDoc, m_wndInnerSplitter);
    m_pEdit = new CQuorlEdit(this, m_pDoc, m_wndInnerSplitter);
    m_pIpList = new CQuorlIpList(m_pDoc, m_wndOuterSplitter);
    m_wndInnerSplitter->addWidget(m_pBoardView);
    m_wndInnerSplitter->addWidget(m_pEdit);
    m_wndOuterSplitter->addWidget(m_pIpList);
    m_wndOuterSplitter->addWidget(m_wndInnerSplitter);

    // The first column and row keep their size; the last ones take what is left.
    for (QSplitter* splitter : {m_wndOuterSplitter, m_wndInnerSplitter}) {
        splitter->setStretchFactor(0, 0);
        splitter->setStretchFactor(1, 1);
        // A pane can be dragged small but not to nothing; together with the minimum sizes of 1
        // below, this keeps at least a sliver of the list and the board.
        splitter->setChildrenCollapsible(false);
    }
    m_pIpList->setMinimumWidth(1);
    m_pBoardView->setMinimumSize(1, 1);
    m_wndOuterSplitter->setSizes({sizes.listWidth, w - sizes.listWidth});
    m_wndInnerSplitter->setSizes({sizes.boardHeight, h - sizes.boardHeight});
    setCentralWidget(m_wndOuterSplitter);
    m_pSplitMode = new SplitterKeyboardMode(m_wndOuterSplitter, m_wndInnerSplitter, this);
}

// Walks the flat menu table with two cursors: popup is the top-level menu being filled, target the
// menu that receives the next entry. A submenu moves target down and its end puts target back on
// popup, so the table can nest one level deep. An item or a separator needs a PopupBegin before
// it, since both cursors start as null.
void CMainFrame::CreateMenus() {
    QMenu* popup = nullptr;
    QMenu* target = nullptr;
    for (const res::MenuEntry& entry : res::kMainMenu) {
        switch (entry.kind) {
            case res::MenuEntryKind::PopupBegin:
                popup = menuBar()->addMenu(Translated(textcontext::kMainMenu, entry.text));
                target = popup;
                // The position in m_popups is what FavoritesMenu and MessageMenu look up, so a
                // change in the order of the top-level menus in the table has to go with a change
                // of their indexes.
                m_popups.push_back(popup);
                break;
            case res::MenuEntryKind::SubmenuBegin:
                target = popup->addMenu(Translated(textcontext::kMainMenu, entry.text));
                break;
            case res::MenuEntryKind::SubmenuEnd:
                target = popup;
                break;
            case res::MenuEntryKind::Separator:
                target->addSeparator();
                break;
            case res::MenuEntryKind::Item: {
                QAction* action = target->addAction(Translated(textcontext::kMainMenu, entry.text));
                action->setCheckable(entry.checkable);
                action->setStatusTip(QString());
                // The number is copied for the lambda, which runs long after this pass of the
                // loop.
                const int command = entry.command;
                connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
                m_actions[command] = action;
                break;
            }
        }
    }
    // The insert mark can change in the edit pane as well, so it is fetched afresh each time the
    // message menu opens.
    connect(MessageMenu(), &QMenu::aboutToShow, this, &CMainFrame::OnUpdateInsertUrl);
}

void CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(this);
    m_wndToolBar->setObjectName(QStringLiteral("toolBar128"));
    m_wndToolBar->setIconSize(QSize(19, 20));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (int command : res::kToolbarButtons) {
        if (command == 0) {
            m_wndToolBar->addSeparator();
            continue;
        }
        // A command with a menu item shares that item's action (and its check mark).
        const auto item = m_actions.find(command);
        QAction* action = item != m_actions.end() ? item->second : nullptr;
        // A button without a menu item gets an action of its own, which is also entered in
        // m_actions. SetSendEnabled and OnFavoritesButton rely on that to find their toolbar
        // commands.
        if (action == nullptr) {
            action = new QAction(this);
            connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
            m_actions[command] = action;
        }
        action->setIcon(ToolbarIcon(command));
        action->setToolTip(Translated(textcontext::kToolbar, res::ToolTipText(command)));
        action->setStatusTip(QString());  // the buttons' status prompts are empty
        m_wndToolBar->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    // The View menu's check marks follow the bars.
    QAction* toolbarItem = m_actions.at(res::kViewToolbar);
    QAction* statusItem = m_actions.at(res::kViewStatusBar);
    toolbarItem->setChecked(true);
    statusItem->setChecked(true);
    // The toolbar's mark follows visibilityChanged, so OnCommand need not set it. The status bar
    // has no such connection here, and its mark is set in OnCommand after each switch.
    connect(m_wndToolBar, &QToolBar::visibilityChanged, toolbarItem, &QAction::setChecked);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    m_pMessagePane = new QLabel(bar);
    m_pMessagePane->setObjectName(QStringLiteral("messagePane"));
    bar->addWidget(m_pMessagePane, 1);
    QLabel* indicators[3];
    for (QLabel*& label : indicators) {
        label = new QLabel(bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        // All three panes get the width of the widest translated indicator text plus 12 pixels.
        // They keep that room while their text is empty, so the bar does not shift when a lock key
        // is pressed.
        int width = 0;
        for (std::string_view text :
             {res::kIndicatorCaps, res::kIndicatorNum, res::kIndicatorScroll}) {
            width = std::max(width, label->fontMetrics().horizontalAdvance(
                                        Translated(textcontext::kStatusBar, text)));
        }
        label->setMinimumWidth(width + 12);
        bar->addPermanentWidget(label);
    }
    indicators[0]->setObjectName(QStringLiteral("capsPane"));
    indicators[1]->setObjectName(QStringLiteral("numPane"));
    indicators[2]->setObjectName(QStringLiteral("scrollPane"));
    new LockKeyIndicators(indicators[0], indicators[1], indicators[2], this);
    // An empty text stands for the idle message, so the bar starts with that.
    SetStatusText(QString());
}

void CMainFrame::CreateAccelerators() {
    for (const res::Accelerator& accelerator : res::kAccelerators) {
        auto* shortcut = new QShortcut(QKeySequence(ToQt(accelerator.keys)), this);
        shortcut->setContext(Qt::WindowShortcut);
        const int command = accelerator.command;
        connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
    }
}

// The builder is given the highest command number it may use, and the addresses are collected in
// m_favoriteUrls. OnFavorite turns a command number back into a position in that list, so the
// numbers and the list have to run in step.
void CMainFrame::BuildFavoritesMenu() {
    QMenu* favorites = FavoritesMenu();
    favorites->clear();  // the template's placeholders
    QMenuBuilder builder(
        favorites, [this](int command) { OnFavorite(command); }, kLastFavoriteCommand);
    AddFavoritesFolder(FavoritesFolder(), 0, builder, m_favoriteUrls);
}

QMenu* CMainFrame::FavoritesMenu() const {
    return m_popups.at(res::kFavoritesPopupIndex);
}
QMenu* CMainFrame::MessageMenu() const {
    return m_popups.at(res::kMessagePopupIndex);
}

// Unlike the at() lookups elsewhere, an unknown command gives null here instead of an exception.
QAction* CMainFrame::Action(int command) const {
    const auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::InitialUpdateFrame() {
    if (m_bInitialUpdateDone) {
        return;
    }
    // The mark is set before the call, so a second call made during the view's first update
    // returns at once.
    m_bInitialUpdateDone = true;
    m_pBoardView->OnInitialUpdate();
}

// The callbacks hold this frame or its board view as plain pointers. The watcher therefore has to
// be stopped before the frame goes, which both the close and StopServing wait for.
FileWatcher::Callbacks CMainFrame::WatcherCallbacks() {
    // These run on the watcher's thread. They hand the pane updates to the window's
    // thread and never wait for them.
    FileWatcher::Callbacks callbacks;
    callbacks.listChanged = [this] {
        if (m_watcherPassHook) {
            m_watcherPassHook();
        }
        QMetaObject::invokeMethod(
            this, [this] { m_pIpList->ReloadParticipants(); }, Qt::QueuedConnection);
    };
    // The flag is read with load() because this runs on the watcher's thread while OnOptions
    // writes it on the window's thread.
    callbacks.autoView = [view = m_pBoardView] { return view->m_bAutoView.load(); };
    // The board is rendered on the board thread; the window only shows it.
    callbacks.logChanged = [view = m_pBoardView] { view->ShowBoard(); };
    callbacks.logTouched = [this] {
        const std::string self = m_pDoc != nullptr ? m_pDoc->Node().UserName() : std::string();
        // The new records are read right here on the watcher's thread, which is the one that uses
        // m_logTail. What crosses to the window is the finished batch, moved into the queued call.
        IncomingBatch incoming = ReadIncoming(m_logTail, self);
        if (incoming.Empty()) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, incoming = std::move(incoming)] {
                // The board with these records first, then their mark and notice.
                m_pBoardView->AfterBoardShown([this, incoming] {
                    m_pNotifier->OnIncoming(incoming.newest, incoming.notKept);
                });
            },
            Qt::QueuedConnection);
    };
    return callbacks;
}

// The one entry point for menu items, toolbar buttons and shortcuts. Several commands come in
// pairs, a toolbar number and a menu number, which share one case. A number without a case, such
// as a placeholder in the table, does nothing.
void CMainFrame::OnCommand(int command) {
    using namespace res;
    switch (command) {
        case kFileNew:
            OnFileNew();
            break;
        case kFileOpen:
            OnFileOpen();
            break;
        case kFilePrint:
            OnFilePrint();
            break;
        case kAppExit:
            close();
            break;
        case kAppAbout:
            OnAppAbout();
            break;
        case kViewToolbar:
            m_wndToolBar->setVisible(!m_wndToolBar->isVisible());
            break;
        case kViewStatusBar:
            statusBar()->setVisible(!statusBar()->isVisible());
            // The mark is taken from the bar's real state, because a shortcut can send the command
            // without Qt flipping the menu item first.
            m_actions.at(kViewStatusBar)->setChecked(statusBar()->isVisible());
            break;
        case kWindowSplit:
            OnSplit();
            break;
        case kNextPane:
            OnNextPane(false);
            break;
        case kPrevPane:
            OnNextPane(true);
            break;
        case kTextLargest:
        case kTextLarger:
        case kTextMedium:
        case kTextSmaller:
        case kTextSmallest:
            OnTextSize(command);
            break;
        case kToolBack:
        case kMenuBack:
            m_pBoardView->GoBack();
            break;
        case kToolForward:
        case kMenuForward:
            m_pBoardView->GoForward();
            break;
        case kToolStop:
        case kMenuStop:
            m_pBoardView->StopLoading();
            break;
        case kToolRefresh:
        case kMenuRefresh:
            m_pBoardView->Refresh();
            break;
        case kToolHome:
        case kMenuHome:
            m_pBoardView->GoHome();
            break;
        case kToolMessage:
        case kMenuMessage:
            m_pBoardView->ShowBoard();
            break;
        case kToolSend:
        case kMenuSend:
            m_pEdit->OnSend();
            break;
        case kToolFavorites:
            OnFavoritesButton();
            break;
        case kMenuInsertUrl:
            OnInsertUrl();
            break;
        case kMenuEditMessages:
            OnEditMessages();
            break;
        case kViewPageBoard:
            OnPageBoard();
            break;
        case kMenuOptions:
            OnOptions();
            break;
        case kMenuNetDoctor:
            OnNetDoctor();
            break;
        default:
            break;
    }
}

void CMainFrame::OnFileNew() {
    ++m_nIgnoredNew;  // Ctrl+N never resets the document
}

void CMainFrame::OnFileOpen() {
    const QString path = QFileDialog::getOpenFileName(this);
    if (!path.isEmpty()) {
        m_pBoardView->Navigate2(path);
    }
}

void CMainFrame::OnFilePrint() {
    // Printing is for the board pane alone; with the list or the edit form active the command has
    // no effect.
    if (m_pActivePane == m_pBoardView) {
        m_pBoardView->OnFilePrint();
    }
}

void CMainFrame::OnTextSize(int command) {
    // Maps the command onto the view's size scale: kTextLargest gives 4, and a number one higher
    // gives 3.
    m_pBoardView->SetTextSize(res::kTextLargest - command + 4);
}

void CMainFrame::OnFavorite(int command) {
    // A command below the first favorite would wrap to a huge index in the unsigned cast; the
    // check of the lower bound turns it away before the list is read. kFirstFavoriteCommand + 2
    // opens the third address.
    const auto index = static_cast<std::size_t>(command - kFirstFavoriteCommand);
    if (command >= kFirstFavoriteCommand && index < m_favoriteUrls.size()) {
        m_pBoardView->Navigate2(ToQt(m_favoriteUrls[index]));
    }
}

void CMainFrame::PopupFavorites(const QPoint& globalPos) {
    FavoritesMenu()->popup(globalPos);
}

void CMainFrame::OnFavoritesButton() {
    // The menu drops from the lower left corner of the button. widgetForAction gives null if the
    // action is not on the toolbar, and then nothing opens.
    QWidget* button = m_wndToolBar->widgetForAction(m_actions.at(res::kToolFavorites));
    if (button != nullptr) {
        PopupFavorites(button->mapToGlobal(button->rect().bottomLeft()));
    }
}

void CMainFrame::OnInsertUrl() {
    QAction* item = m_actions.at(res::kMenuInsertUrl);
    // The menu has already flipped its own mark; the choice works from the mark it showed.
    const bool wasChecked = !item->isChecked();
    // If the item showed no mark, Qt has set it by now, wasChecked is false and the pane's tick is
    // turned on before OnInsert acts on it. The item then takes its mark from the pane, so the two
    // agree whatever OnInsert did.
    m_pEdit->SetInsertTicked(!wasChecked);
    m_pEdit->OnInsert();
    item->setChecked(m_pEdit->IsInsertTicked());
}

void CMainFrame::OnUpdateInsertUrl() {
    m_actions.at(res::kMenuInsertUrl)->setChecked(m_pEdit->IsInsertTicked());
}

void CMainFrame::OnEditMessages() {
    CMessageEditDialog dialog(m_pDoc != nullptr ? m_pDoc->Dir() : std::filesystem::path(), this);
    dialog.exec();
}

void CMainFrame::OnPageBoard() {
    // The item has already flipped its own mark when the user chose it; the view's state
    // is what counts.
    const bool on = !m_pBoardView->IsPageBoard();
    // The mark is set outright rather than left to Qt's own flip, so it comes out right also when
    // the command did not come from the item.
    m_actions.at(res::kViewPageBoard)->setChecked(on);
    m_pBoardView->SetPageBoard(on);
}

// Gathers the current state into the dialog and, after OK, hands the result out to the board, the
// node, the list and the notifier. On any other end of the dialog nothing is changed. The optional
// fields of the result are empty when that value is to stay as it is, which spares a rejoin or a
// reload of the list.
void CMainFrame::OnOptions() {
    PeerNode& node = m_pDoc->Node();
    COptionsDialog dialog(this);
    OptionsValues values = FillOptions(m_pBoardView->m_nView, node.UserName(),
                                       m_pBoardView->m_bAutoView, m_pIpList->m_bViewIp);
    values.notify = m_pNotifier->NotifyEnabled();
    values.tray = m_pNotifier->TrayEnabled();
    values.language = m_language;
    // The encoding read before the dialog opens is the one passed along with a new name below, not
    // one taken from the dialog.
    values.nameEncoding = NameEncoding(m_pDoc->Local().context());
    dialog.SetValues(values);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const OptionsApply apply = ApplyOptions(dialog.Values(), node.UserName(), m_pIpList->m_bViewIp);
    m_pBoardView->m_nView = apply.nView;
    if (apply.newUserName) {
        node.SetUserName(*apply.newUserName, values.nameEncoding);
        // The rejoin comes after the new name is set, so that it happens under that name.
        m_pDoc->Rejoin();
    }
    m_pBoardView->m_bAutoView = apply.autoView;
    if (apply.showBoard) {
        // By now m_nView and m_bAutoView hold the new choices, so the board is shown with them.
        m_pBoardView->ShowBoard();
    }
    if (apply.newViewIp) {
        m_pIpList->m_bViewIp = *apply.newViewIp;
        m_pIpList->ReloadParticipants();
    }
    m_pNotifier->SetNotifyEnabled(apply.notify);
    m_pNotifier->SetTrayEnabled(apply.tray);
    m_language = apply.language;  // the window speaks it from the next start on
}

void CMainFrame::OnNetDoctor() {
    CNetDoctorDlg dialog(this, m_doctorChecks);
    dialog.exec();
}

void CMainFrame::OnAppAbout() {
    // The application object shows its own box when there is one; a frame running without it makes
    // the box itself.
    if (auto* app = CQuorlDeckApp::Instance()) {
        app->OnAppAbout();
        return;
    }
    CAboutBox about(this);
    about.exec();
}

// Steps through list, board and edit form in a ring. Going back adds 2 instead of subtracting 1,
// which keeps the remainder from turning negative: from the list, (0 + 2) % 3 is 2, the edit form.
// If no pane matches the active one, the count starts at the list.
void CMainFrame::OnNextPane(bool previous) {
    QWidget* panes[] = {m_pIpList, m_pBoardView, m_pEdit};
    int current = 0;
    for (int i = 0; i < 3; ++i) {
        if (panes[i] == m_pActivePane) {
            current = i;
        }
    }
    QWidget* next = panes[(current + (previous ? 2 : 1)) % 3];
    m_pActivePane = next;
    if (next == m_pEdit) {
        // The form gives the focus back to the control that had it last.
        QWidget* last = m_pEdit->focusWidget();
        (last != nullptr ? last : static_cast<QWidget*>(m_pEdit->Form().addressBox))->setFocus();
    } else {
        next->setFocus();
    }
}

void CMainFrame::OnSplit() {
    m_pSplitMode->Start();
}

// Sending can be started from the form's button, the toolbar and the menu, so all three are
// switched together.
void CMainFrame::SetSendEnabled(bool enabled) {
    m_pEdit->Form().sendButton->setEnabled(enabled);
    m_actions.at(res::kToolSend)->setEnabled(enabled);
    m_actions.at(res::kMenuSend)->setEnabled(enabled);
}

void CMainFrame::SetStatusText(const QString& text) {
    m_pMessagePane->setText(text.isEmpty() ? Translated(textcontext::kStatusBar, res::kIdleMessage)
                                           : text);
}

QString CMainFrame::StatusText() const {
    return m_pMessagePane->text();
}

void CMainFrame::OnOpenFromNotification() {
    // show() alone leaves a minimized window minimized, so it is restored first.
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
    m_pNotifier->ClearUnread();
    m_pBoardView->ShowBoard();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Both kinds of event are needed, since a window can be restored and activated in either
    // order. The count is cleared once the window is active and not minimized.
    if ((event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) &&
        isActiveWindow() && !isMinimized()) {
        m_pNotifier->ClearUnread();
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_bClosed) {
        event->accept();
        return;
    }
    // The watcher's last pass, or a send, may be waiting for a box on this thread, perhaps
    // one that is open right now: this thread must not wait for them. The close goes on
    // once the watcher has stopped and the sends are done (FinishClose).
    event->ignore();
    // A second request to close while the first is under way is refused as well and must not start
    // another waiting thread, because assigning to a joinable std::thread ends the program.
    if (m_bClosing) {
        return;
    }
    m_bClosing = true;
    if (auto* app = CQuorlDeckApp::Instance()) {
        app->m_bRunning = false;
    }
    if (m_pDoc == nullptr) {
        // Without a document there is no watcher to wait for, so just a running send can still
        // hold up the close.
        m_bWatcherStopped = true;
        FinishClose();
        return;
    }
    m_pDoc->RequestStopFileWatcher();
    // The wait runs on its own thread so that this one goes on handling events. Its queued call
    // brings the result back, and m_bWatcherStopped is thus set on the window's thread alone.
    m_closeWaiter = std::thread([this] {
        m_pDoc->WaitFileWatcherStopped();
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bWatcherStopped = true;
                FinishClose();
            },
            Qt::QueuedConnection);
    });
}

void CMainFrame::FinishClose() {
    if (!m_bClosing || m_bClosed || !m_bWatcherStopped || m_pEdit->IsSendThreadRunning()) {
        return;  // the end of the send calls again
    }
    // The waiting thread has at this point posted its call and has nothing left to do but end, so
    // the join is short.
    if (m_closeWaiter.joinable()) {
        m_closeWaiter.join();
    }
    m_pEdit->JoinSendThread();
    // Set before close(), since closeEvent accepts the event just when this flag is on.
    m_bClosed = true;
    close();
}

void CMainFrame::StopServing() {
    if (auto* app = CQuorlDeckApp::Instance()) {
        app->m_bRunning = false;
    }
    if (m_pDoc != nullptr) {
        m_pDoc->RequestStopFileWatcher();
    }
    // With no document it starts as true, and the loop below then waits for a running send at
    // most.
    std::atomic<bool> stopped{m_pDoc == nullptr};
    std::thread waiter;
    if (m_closeWaiter.joinable()) {
        // Moving the thread out leaves m_closeWaiter not joinable, so a FinishClose still in the
        // queue skips its join when the loop below delivers it.
        waiter = std::move(m_closeWaiter);  // a close on its way already waits
    } else if (m_pDoc != nullptr) {
        waiter = std::thread([this] { m_pDoc->WaitFileWatcherStopped(); });
    }
    // A join cannot be polled, so this second thread does the blocking join and reports through
    // stopped.
    std::thread watch([&waiter, &stopped] {
        if (waiter.joinable()) {
            waiter.join();
        }
        stopped = true;
    });
    // Whatever still waits for this thread is served meanwhile.
    while (!stopped || m_pEdit->IsSendThreadRunning()) {
        // Handles events for up to 50 ms a round; the short sleep keeps the loop from using a
        // whole processor while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    // The thread refers to the local waiter and stopped, so it has to end before they go out of
    // scope.
    watch.join();
    m_pEdit->JoinSendThread();
}

}  // namespace zorva
