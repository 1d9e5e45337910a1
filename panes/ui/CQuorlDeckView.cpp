#include "panes/ui/CQuorlDeckView.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Settings.h"
#include "app/Utf8.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/QtText.h"
#include "frame/ui/CMainFrame.h"
#include "panes/BoardRenderer.h"
#include "panes/ui/BoardPage.h"
#include "panes/ui/CQuorlEdit.h"
#include "store/DataFiles.h"

namespace zorva {

namespace {

constexpr std::size_t kLinkUrlMax = 259;
// Larger boards (a view of every record) are loaded as pages rather than handed over.
constexpr qint64 kInPlaceBoardMax = 1 << 20;

// The board's scripts run in the program's own script world, which the page's script
// switch leaves on.
//
// Scrolls to the record anchor (empty: to the top) and puts it into the address.
constexpr const char* kJumpToAnchorScript =
    "function(anchor, board){"
    "history.replaceState(null,'',anchor?'#'+anchor:board);"
    "var a=anchor?document.getElementsByName(anchor)[0]:null;"
    "if(a){a.scrollIntoView();}else{window.scrollTo(0,0);}}";

// Replaces the body of the board on screen with the body of the new page and jumps to the
// anchor; does nothing and returns false when the pane no longer shows the board page.
// The page's text is parsed as an inert document, so nothing in it runs.
constexpr const char* kReplaceBoardScript =
    "function(page, anchor, board){"
    "if(location.href.split('#')[0]!==board||!document.body){return false;}"
    "var d=new DOMParser().parseFromString(page,'text/html');"
    "if(!d.body){return false;}"
    "document.body.replaceWith(document.adoptNode(d.body));"
    "(%1)(anchor, board);"
    "return true;}";

// Adds the records of `rows` (the part of the page from the first new record on) to the
// board on screen, before its trailing line breaks, and jumps to the anchor. Only when
// the board on screen ends with the record just before the first new one; otherwise
// nothing changes and the result is false (the page is then loaded whole).
constexpr const char* kExtendBoardScript =
    "function(rows, anchor, board){"
    "if(location.href.split('#')[0]!==board||!document.body){return false;}"
    "var b=document.body,at=null,n;"
    "for(n=b.lastChild;n&&(n.nodeName==='BR'||n.nodeType===3);n=n.previousSibling){at=n;}"
    "while(n&&n.nodeType===3){n=n.previousSibling;}"
    "var last=-1;"
    "if(n&&n.nodeName==='TABLE'){var a=n.previousSibling;"
    "while(a&&a.nodeType===3){a=a.previousSibling;}"
    "if(!a||a.nodeName!=='A'){return false;}last=parseInt(a.getAttribute('name'),10);}"
    "else if(n){return false;}"
    "var d=new DOMParser().parseFromString('<body>'+rows+'</body>','text/html');"
    "var add=[],first=null;"
    "for(n=d.body.firstChild;n;n=n.nextSibling){"
    "if(n.nodeName==='A'||n.nodeName==='TABLE'){add.push(n);"
    "if(first===null&&n.nodeName==='A'){first=parseInt(n.getAttribute('name'),10);}}}"
    "if(first!==null&&first!==last+1){return false;}"
    "for(var i=0;i<add.length;i++){b.insertBefore(document.adoptNode(add[i]),at);}"
    "(%1)(anchor, board);"
    "return true;}";

// A call of `function` with `args`. The arguments go in as one JSON array, so no text in
// them can end the script.
QString ScriptCall(const QString& function, const QJsonArray& args) {
    return QStringLiteral("(%1).apply(null,%2)")
        .arg(function, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
}

// The record anchor of a board address: its fragment, digits and '-' only.
QString BoardAnchor(const QUrl& target) {
    QString anchor = target.fragment();
    anchor.remove(QRegularExpression(QStringLiteral("[^-0-9]")));
    return anchor;
}

QString BoardAddress(const QUrl& target) {
    return target.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The board page's address as the renderer gives it: "file://" + absolute path, perhaps
// with "#<anchor>". Built from the path, so blanks, '%' or '#' in folder names survive.
QUrl BoardUrlFromText(const std::string& text) {
    std::string path = text;
    std::string fragment;
    const auto hash = path.rfind('#');
    if (hash != std::string::npos &&
        path.find_first_not_of("-0123456789", hash + 1) == std::string::npos) {
        fragment = path.substr(hash + 1);
        path.erase(hash);
    }
    constexpr std::string_view kScheme = "file://";
    if (!StartsWith(path, kScheme)) {
        return QUrl(ToQt(text));
    }
    QUrl url = QUrl::fromLocalFile(ToQt(path.substr(kScheme.size())));
    if (hash != std::string::npos && !fragment.empty()) {
        url.setFragment(ToQt(fragment));
    }
    return url;
}

}  // namespace

double ZoomFactorForLevel(int level) {
    static constexpr std::array<double, 5> kFactors = {0.6, 0.8, 1.0, 1.2, 1.5};
    return kFactors[static_cast<std::size_t>(std::clamp(level, 0, 4))];
}

CQuorlDeckView::CQuorlDeckView(CMainFrame* frame, CQuorlDeckDoc* doc, QWidget* parent)
    : QWebEngineView(parent),
      m_pFrame(frame),
      m_pDoc(doc),
      m_dir(doc != nullptr ? doc->Dir() : std::filesystem::path()) {
    m_bAutoView = ReadSettingBool("autoview", true);
    m_nView = ReadSettingInt("view", 10);
    const char* events = std::getenv("ZORVA_BOARD_EVENTS");
    m_bBoardEvents = events != nullptr && std::strcmp(events, "1") == 0;

    m_pPage = new BoardPage([this](const QUrl& url) { return IsBoardPage(url); },
                            [this](const QString& engineUrl) { OnNewWindow2(engineUrl); }, this);
    setPage(m_pPage);
    // The board page declares no character set; it is UTF-8.
    m_pPage->settings()->setDefaultTextEncoding(QStringLiteral("utf-8"));

    connect(m_pPage, &QWebEnginePage::linkHovered, this, &CQuorlDeckView::OnStatusTextChange);
    connect(m_pPage, &QWebEnginePage::titleChanged, this, &CQuorlDeckView::OnTitleChange);
    connect(m_pPage, &QWebEnginePage::loadStarted, this, [this] { m_bLoading = true; });
    connect(m_pPage, &QWebEnginePage::loadFinished, this, &CQuorlDeckView::OnLoadFinished);
}

CQuorlDeckView::~CQuorlDeckView() {
    WriteSettingInt("view", m_nView);
    WriteSettingInt("autoview", m_bAutoView ? 1 : 0);
    // The page answers its pending scripts as it goes, after this view is gone.
    m_alive.reset();
}

void CQuorlDeckView::OnInitialUpdate() {
    if (m_pDoc != nullptr && m_pFrame != nullptr) {
        m_pDoc->StartFileWatcher(m_pFrame->WatcherCallbacks());
        m_pDoc->StartWatchdogs();
    }
    if (!m_bAutoView) {
        ShowBoard();  // otherwise the watcher's first pass shows it
    }
}

void CQuorlDeckView::RenderBoard() {
    const BoardResult result = zorva::RenderBoard(m_nView, m_dir);
    m_nLastAnchor = result.lastAnchor;
    m_boardAppendedAt = result.appendedAt;
}

void CQuorlDeckView::ShowBoard() {
    RenderBoard();
    const BoardNavigation target = BoardNavigationTarget(m_dir, m_nLastAnchor);
    const QUrl url = BoardUrlFromText(target.url);
    if (!ReplaceBoardInPlace(url)) {
        NavigateBoardPage(url);
    }
}

bool CQuorlDeckView::ReplaceBoardInPlace(const QUrl& target) {
    // A new load costs the engine tens of milliseconds; the board on screen only needs
    // its text changed. Only a board that has finished loading is changed in place.
    if (m_bLoading || m_pendingBoardTarget.isValid() || !IsBoardPage(url()) ||
        !IsBoardPage(target)) {
        return false;
    }
    QFile file(ToQt(DataPath(m_dir, kBoardPageName).string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    if (file.size() > kInPlaceBoardMax) {
        // A large board (every record of a long log) only takes what was added to it.
        return m_boardAppendedAt &&
               ExtendBoardInPlace(target, static_cast<qint64>(*m_boardAppendedAt));
    }
    const QString page = QString::fromUtf8(file.readAll());
    RunBoardScript(ScriptCall(QString::fromLatin1(kReplaceBoardScript).arg(kJumpToAnchorScript),
                              {page, BoardAnchor(target), BoardAddress(target)}),
                   target);
    return true;
}

bool CQuorlDeckView::ExtendBoardInPlace(const QUrl& target, qint64 from) {
    QFile file(ToQt(DataPath(m_dir, kBoardPageName).string()));
    if (!file.open(QIODevice::ReadOnly) || from > file.size() ||
        file.size() - from > kInPlaceBoardMax || !file.seek(from)) {
        return false;
    }
    // The part begins with a record and ends with the page's end: whole UTF-8 sequences.
    const QString rows = QString::fromUtf8(file.readAll());
    RunBoardScript(ScriptCall(QString::fromLatin1(kExtendBoardScript).arg(kJumpToAnchorScript),
                              {rows, BoardAnchor(target), BoardAddress(target)}),
                   target);
    return true;
}

void CQuorlDeckView::RunBoardScript(const QString& script, const QUrl& target) {
    m_pPage->runJavaScript(
        script, QWebEngineScript::ApplicationWorld,
        [this, alive = std::weak_ptr<bool>(m_alive), target](const QVariant& done) {
            if (alive.expired()) {
                return;
            }
            if (done.toBool()) {
                OnBoardShown(target);
            } else if (!m_bLoading) {
                NavigateBoardPage(target);  // the page changed before the script ran
            }
        });
}

void CQuorlDeckView::OnBoardShown(const QUrl& target) {
    TellBoardShown();
    OnDocumentComplete(target.toString());
}

void CQuorlDeckView::TellBoardShown() const {
    if (m_bBoardEvents) {
        std::fputs("zorva: board shown\n", stderr);
        std::fflush(stderr);
    }
}

bool CQuorlDeckView::IsBoardPage(const QUrl& url) const {
    if (!url.isLocalFile()) {
        return false;
    }
    const QString board =
        QFileInfo(ToQt(DataPath(m_dir, kBoardPageName).string())).absoluteFilePath();
    return QFileInfo(url.toLocalFile()).absoluteFilePath() == board;
}

void CQuorlDeckView::NavigateBoardPage(const QUrl& target) {
    m_pPage->PrepareFor(target);
    if (IsBoardPage(url()) && target.hasFragment()) {
        // Going to another anchor of the page on screen would only scroll the old text:
        // load the new text in place, then jump to the anchor.
        m_pendingBoardTarget = target;
        m_pPage->triggerAction(QWebEnginePage::ReloadAndBypassCache);
        return;
    }
    m_pendingBoardTarget = QUrl();
    setUrl(target);
}

void CQuorlDeckView::OnLoadFinished(bool ok) {
    m_bLoading = false;
    if (ok && IsBoardPage(url())) {
        TellBoardShown();
    }
    if (!qFuzzyCompare(zoomFactor(), ZoomFactorForLevel(m_nZoomLevel))) {
        setZoomFactor(ZoomFactorForLevel(m_nZoomLevel));
    }
    if (m_pendingBoardTarget.isValid() && IsBoardPage(url())) {
        const QUrl target = m_pendingBoardTarget;
        m_pendingBoardTarget = QUrl();
        m_pPage->runJavaScript(ScriptCall(QString::fromLatin1(kJumpToAnchorScript),
                                          {BoardAnchor(target), BoardAddress(target)}),
                               QWebEngineScript::ApplicationWorld);
        OnDocumentComplete(target.toString());
        return;
    }
    OnDocumentComplete(url().toString());
}

void CQuorlDeckView::OnStatusTextChange(const QString& text) {
    const std::string status = FromQt(text);
    if (StartsWith(status, "http:") || StartsWith(status, "ftp:")) {
        m_szLinkUrl = CutUtf8(status, kLinkUrlMax);
    }
    if (m_pFrame != nullptr) {
        m_pFrame->SetStatusText(text);
    }
}

void CQuorlDeckView::OnTitleChange(const QString& text) {
    if (!text.isEmpty()) {
        m_strTitle = FromQt(text);
    }
}

void CQuorlDeckView::OnNewWindow2(const QString& engineUrl) {
    const QString address = engineUrl.isEmpty() ? ToQt(m_szLinkUrl) : engineUrl;
    CQuorlEdit* edit = m_pFrame != nullptr ? m_pFrame->m_pEdit : nullptr;
    if (edit != nullptr) {
        edit->SetAddressText(address);
        edit->OnGo();
    } else {
        Navigate2(address);
    }
}

void CQuorlDeckView::OnDocumentComplete(const QString& address) {
    if (address.isEmpty()) {
        return;
    }
    m_strUrl = FromQt(address);
    if (m_pFrame != nullptr && m_pFrame->m_pEdit != nullptr) {
        m_pFrame->m_pEdit->SetAddressText(address);
    }
}

void CQuorlDeckView::Navigate2(const QString& address) {
    m_pendingBoardTarget = QUrl();
    // A typed host name becomes a web address, an existing file path a file address.
    const QUrl target =
        address.trimmed().isEmpty()
            ? QUrl()
            : QUrl::fromUserInput(address, ToQt(m_dir.empty() ? "." : m_dir.string()));
    m_pPage->PrepareFor(target);
    setUrl(target);
}

void CQuorlDeckView::GoBack() {
    back();
}
void CQuorlDeckView::GoForward() {
    forward();
}
void CQuorlDeckView::StopLoading() {
    stop();
}
void CQuorlDeckView::Refresh() {
    reload();
}

void CQuorlDeckView::GoHome() {
    const std::string home = ReadSettingString("home", "", 260);
    if (home.empty()) {
        ShowBoard();
    } else {
        Navigate2(ToQt(home));
    }
}

void CQuorlDeckView::SetTextSize(int level) {
    m_nZoomLevel = std::clamp(level, 0, 4);
    setZoomFactor(ZoomFactorForLevel(m_nZoomLevel));
}

void CQuorlDeckView::OnFilePrint() {
    if (m_pPrinter) {
        return;  // the page is still being printed
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    m_pPrinter = std::move(printer);
    connect(
        this, &QWebEngineView::printFinished, this, [this](bool) { m_pPrinter.reset(); },
        Qt::SingleShotConnection);
    print(m_pPrinter.get());
}

}  // namespace zorva
