#include "panes/ui/CQuorlDeckView.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/FileUrl.h"
#include "app/MessageBox.h"
#include "app/Settings.h"
#include "app/Utf8.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/QtText.h"
#include "frame/ui/CMainFrame.h"
#include "panes/ArchiveList.h"
#include "panes/ArchivePage.h"
#include "panes/BoardPageDelta.h"
#include "panes/BoardRenderer.h"
#include "panes/PageBoard.h"
#include "panes/ui/BoardPage.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/FindBar.h"
#include "res/StringTable.h"
#include "store/DataFiles.h"

namespace zorva {

namespace {

constexpr std::size_t kLinkUrlMax = 259;
// Larger boards (a view of every record) are loaded as pages rather than handed over.
constexpr std::uint64_t kInPlaceBoardMax = 1 << 20;

// ZORVA_BOARD_EVENTS=1: the empty call that times the engine's floor goes this long after a
// board was shown, when the page is done with it, and before a benchmark's next record (its
// appends come at least 30 ms apart), so that it rides on no refresh.
constexpr std::chrono::milliseconds kEngineFloorDelay{20};

// The board's scripts run in the program's own script world, which the page's script
// switch leaves on. They are defined once for each document, as one object in that
// world's global scope (which no script of the page can see): for the board page when its
// document is made (kBoardFunctionsScript), so that every refresh sends only the call and
// its arguments and runs code the engine has already compiled and optimised, rather than
// the engine reading the functions' text again with every call; in any other document by
// the first call that needs them (DefiningBoardFunctions).
//
// jump(anchor, board, at): scrolls to the record anchor (empty: to the top) and puts it into
// the address; `at` is the anchor's element when the caller has it at hand (looking it up
// by name walks the whole document). An address that already ends with the anchor is left
// alone: every change of the address is a navigation that the window's side takes in
// before the script's answer, and a full board keeps its anchor from refresh to refresh.
//
// replace(bytes, anchor, board, serial, delta): puts the new page into the board on screen
// and jumps to the anchor; does nothing and returns false when the pane no longer shows the
// board page. `serial` names the new page (its render's generation); `delta`, when given,
// is what changed since the page `delta.base`: when the board on screen shows that page,
// its oldest `delta.drop` records go, the others take the numbers `delta.names` (anchors)
// and `delta.links` ("N" links), and the records `delta.add` (their bytes, base64) come
// after them, without the engine parsing the whole page. Otherwise, as follows.
// The page comes as its bytes (base64) and is decoded by the engine's own UTF-8 decoder,
// exactly as a load of the page decodes it; it is parsed as an inert document, so nothing
// in it runs. A new record mostly shifts the board by a record or two: the records both
// boards show stay on screen (their anchors and "N" links renumbered as on the new page),
// the older ones go, the new ones come, so that the engine lays out only what changed.
// When the boards share no records, or the result would not read as the new page, the
// whole body is replaced.
//
// extend(bytes, anchor, board): adds the records of a board that was extended (the page's
// bytes from its first new record on, base64) to the board on screen, before its trailing
// line breaks (into its last block when its records were gathered into blocks, see
// kBoardBlocks), and jumps to the anchor. Only when the board on screen ends with the
// record just before the first new one; otherwise nothing changes and the result is false
// (the page is then loaded whole).
constexpr const char* kBoardFunctions =
    "{"
    "jump:function(anchor, board, at){"
    "if(!anchor||location.hash!=='#'+anchor){"
    "history.replaceState(null,'',anchor?'#'+anchor:board);}"
    "var a=anchor?at||document.getElementsByName(anchor)[0]:null;"
    "if(a){a.scrollIntoView();}else{window.scrollTo(0,0);}},"
    "text:function(bytes){"
    "var raw=atob(bytes),u=new Uint8Array(raw.length);"
    "for(var i=0;i<raw.length;++i){u[i]=raw.charCodeAt(i);}"
    "return new TextDecoder('utf-8').decode(u);},"
    "onBoard:function(board){"
    "return location.href.split('#')[0]===board&&!!document.body;},"
    // The records of a body: each table with the anchor before it and its "N" link (the
    // table's last link: a body's links come before it), and with its text when asked for.
    "recs:function(b,withText){var r=[];for(var n=b.firstChild;n;n=n.nextSibling){"
    "if(n.nodeName!=='TABLE'){continue;}var p=n.previousSibling;"
    "while(p&&p.nodeType===3){p=p.previousSibling;}"
    "var ls=n.querySelectorAll('a[href]');"
    "r.push({a:p&&p.nodeName==='A'?p:null,t:n,l:ls.length?ls[ls.length-1]:null,"
    "s:withText?n.textContent:null});}return r;},"
    // A node taken out of a body with the blank after it.
    "cut:function(n){var x=n.nextSibling;if(x&&x.nodeType===3&&!x.data.trim()){x.remove();}"
    "n.remove();},"
    // The records of a page's part (bytes, base64) parsed on their own, as the content of a
    // template, which is inert until it is put into the board. (Taken from a document of
    // their own, they left the engine 1 to 2 ms of work after the call that held its answer
    // back.)
    "parts:function(bytes){"
    "var d=document.createElement('template');d.innerHTML=this.text(bytes);"
    "var add=[];for(var n=d.content.firstChild;n;n=n.nextSibling){"
    "if(n.nodeName==='A'||n.nodeName==='TABLE'){add.push(n);}}return add;},"
    "shift:function(b,delta){"
    "var o=this.recs(b,false),keep=delta.names.length,i;"
    "if(o.length!==delta.drop+keep){return false;}"
    "for(i=0;i<o.length;i++){if(!o[i].a||!o[i].l){return false;}}"
    "var add=this.parts(delta.add);"
    "for(i=0;i<delta.drop;i++){this.cut(o[i].a);this.cut(o[i].t);}"
    "for(i=0;i<keep;i++){var r=o[delta.drop+i];r.a.setAttribute('name',delta.names[i]);"
    "r.l.setAttribute('href','#'+delta.links[i]);}"
    "var at=this.tail(b),eol=document.createTextNode('\\n');"
    "for(i=0;i<add.length;i++){b.insertBefore(document.adoptNode(add[i]),at);"
    "if(add[i].nodeName==='TABLE'){b.insertBefore(eol.cloneNode(),at);}}"
    "return true;},"
    // Where the trailing line breaks of a body begin (null: at its end).
    "tail:function(b){var at=null;"
    "for(var n=b.lastChild;n&&(n.nodeName==='BR'||n.nodeType===3);n=n.previousSibling){at=n;}"
    "return at;},"
    "patch:function(ob,nb){"
    "var "
    "want=nb.textContent.replace(/\\s+/g,''),o=this.recs(ob,true),w=this.recs(nb,true),k=-1,i,j,m;"
    "for(j=0;j<o.length&&k<0;j++){m=o.length-j;if(m>w.length){continue;}"
    "var same=true;for(i=0;i<m&&same;i++){same=o[j+i].s===w[i].s;}if(same){k=j;}}"
    "if(k<0){return false;}"
    "var names=w.map(function(r){return r.a?r.a.getAttribute('name'):null;});"
    "var links=w.map(function(r){return r.l?r.l.getAttribute('href'):null;});"
    "for(i=0;i<k;i++){if(o[i].a){this.cut(o[i].a);}this.cut(o[i].t);}"
    "var at=this.tail(ob),eol=document.createTextNode('\\n');"
    "for(i=o.length-k;i<w.length;i++){"
    "if(w[i].a){ob.insertBefore(document.adoptNode(w[i].a),at);}"
    "ob.insertBefore(document.adoptNode(w[i].t),at);ob.insertBefore(eol.cloneNode(),at);}"
    "var now=this.recs(ob,false);if(now.length!==w.length){return false;}"
    "for(i=0;i<now.length;i++){"
    "if(now[i].a&&names[i]!==null){now[i].a.setAttribute('name',names[i]);}"
    "if(now[i].l&&links[i]!==null){now[i].l.setAttribute('href',links[i]);}}"
    "return ob.textContent.replace(/\\s+/g,'')===want;},"
    "replace:function(bytes, anchor, board, serial, delta){"
    "if(!this.onBoard(board)){return false;}"
    "var shown=this.serial;this.serial=undefined;"
    "if(!delta||shown!==delta.base||!this.shift(document.body,delta)){"
    "var page=this.text(bytes),d=new DOMParser().parseFromString(page,'text/html');"
    "if(!d.body){return false;}"
    "if(!this.patch(document.body,d.body)){"
    "document.body.replaceWith(document.adoptNode("
    "new DOMParser().parseFromString(page,'text/html').body));}}"
    "this.serial=serial;"
    "this.jump(anchor, board);"
    "return true;},"
    "extend:function(bytes, anchor, board){"
    "if(!this.onBoard(board)){return false;}"
    "this.serial=undefined;"
    "var b=document.body,at=this.tail(b),n=at?at.previousSibling:b.lastChild;"
    "while(n&&n.nodeType===3){n=n.previousSibling;}"
    "var blocks=window.zorvaBlocks,box=blocks&&n&&n===blocks.box?n:null;"
    "if(box){n=box.lastChild;while(n&&n.nodeType===3){n=n.previousSibling;}}"
    "var last=-1,el=null;"
    "if(n&&n.nodeName==='TABLE'){var p=n.previousSibling;"
    "while(p&&p.nodeType===3){p=p.previousSibling;}"
    "if(!p||p.nodeName!=='A'){return false;}last=parseInt(p.getAttribute('name'),10);"
    "if(p.getAttribute('name')===anchor){el=p;}}"
    "else if(n){return false;}"
    "var add=this.parts(bytes),first=null;"
    "for(var j=0;j<add.length&&first===null;j++){"
    "if(add[j].nodeName==='A'){first=parseInt(add[j].getAttribute('name'),10);}}"
    "if(first!==null&&first!==last+1){return false;}"
    "for(var i=0;i<add.length;i++){var x=document.adoptNode(add[i]);"
    "if(x.nodeName==='A'&&x.getAttribute('name')===anchor){el=x;}"
    "if(box){blocks.take(x,at);}else{b.insertBefore(x,at);}}"
    "this.jump(anchor, board, el);"
    "return true;}"
    "}";

// Defines the board's functions in the program's script world when a document is made,
// for the board page only (its address, the one argument in %1).
constexpr const char* kBoardFunctionsScript =
    "(function(board){if(location.href.split('#')[0]===board){window.zorvaBoard=%2;}})"
    ".apply(null,%1)";

// Gathers the records of a long board into blocks of 512 while the engine parses the page,
// so that a record added later costs the engine the layout of one block and not of every
// record on the board: full blocks are laid out apart from the rest (CSS layout
// containment), which changes nothing that shows. A board of fewer than 4096 records stays
// as the page has it (a board handed over whole is always one of those). Runs in the
// program's script world when a document is made, for the board page only (its address,
// the one argument in %1); the records are the anchors, tables and blanks between the
// body's first anchor or table and the first other node (the trailing line breaks).
//
// blocks.take(node, before) puts one node of records into the last block, or into a new
// block placed before `before` when the last one is full at the start of a record.
constexpr const char* kBoardBlocks = R"js((function(board){
if(location.href.split('#')[0]!==board){return;}
var z={box:null,n:0,K:512,T:4096,tables:0,on:false,done:false};
window.zorvaBlocks=z;
z.take=function(node,before){
  if(!z.box||(node.nodeName==='A'&&z.n>=z.K)){
    if(z.box){z.box.style.contain='layout style';}
    var box=document.createElement('div');box.zorvaBlock=true;
    document.body.insertBefore(box,before);z.box=box;z.n=0;}
  if(node.nodeName==='TABLE'){z.n++;}
  z.box.appendChild(node);};
function record(n){return n.nodeName==='A'||n.nodeName==='TABLE'||
  (n.nodeType===3&&!n.data.trim());}
function gather(b){
  var n=b.firstChild;
  while(n&&n.nodeName!=='A'&&n.nodeName!=='TABLE'){n=n.nextSibling;}
  while(n){var x=n.nextSibling;
    if(!n.zorvaBlock){if(!record(n)){z.done=true;return;}z.take(n,n);}n=x;}}
function added(list){
  var b=document.body;
  for(var i=0;i<list.length&&!z.done;i++){var nodes=list[i].addedNodes;
    for(var j=0;j<nodes.length&&!z.done;j++){var n=nodes[j];
      if(n.parentNode!==b||n.zorvaBlock){continue;}
      if(!z.on){if(n.nodeName==='TABLE'&&++z.tables>=z.T){z.on=true;gather(b);}continue;}
      if(!record(n)){z.done=true;}else{z.take(n,n);}}}}
var body=new MutationObserver(added);
var root=new MutationObserver(function(){
  if(!document.body){return;}
  root.disconnect();body.observe(document.body,{childList:true});
  added([{addedNodes:Array.prototype.slice.call(document.body.childNodes)}]);});
root.observe(document,{childList:true,subtree:true});
document.addEventListener('DOMContentLoaded',function(){
  added(body.takeRecords());body.disconnect();root.disconnect();z.done=true;});
}).apply(null,%1))js";

// A call of the board function `name` with `args`, for a document that has the functions
// (its answer is no value at all in one that has not). The arguments go in as one JSON
// array, so no text in them can end the script.
QString BoardCall(const char* name, const QJsonArray& args) {
    return QStringLiteral("window.zorvaBoard.%1.apply(window.zorvaBoard,%2)")
        .arg(QString::fromLatin1(name),
             QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
}

// A board call that first defines the functions in a document that has not got them yet.
QString DefiningBoardFunctions(const QString& call) {
    return QStringLiteral("window.zorvaBoard||(window.zorvaBoard=%1);")
               .arg(QString::fromLatin1(kBoardFunctions)) +
           call;
}

// One of the program's scripts, run in its own world when a document is made.
QWebEngineScript DocumentScript(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    return script;
}

QString Base64(const std::string& bytes) {
    return QString::fromLatin1(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

// The board page's address as the renderer gives it, already percent-encoded.
QUrl BoardUrl(const std::string& encoded) {
    return QUrl::fromEncoded(QByteArray::fromStdString(encoded), QUrl::StrictMode);
}

// An address as m_strUrl, the address box and the Insert link carry it: percent-encoded,
// so that a blank or a quote in it cannot cut the link a message embeds.
QString AddressText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

// The record anchor of a board address: its fragment, digits and '-' only. (Not with a
// regular expression: compiling one for every refresh cost the board thread ~80 µs.)
QString BoardAnchor(const QUrl& target) {
    QString anchor;
    for (const QChar c : target.fragment()) {
        if (c == u'-' || (c >= u'0' && c <= u'9')) {
            anchor.append(c);
        }
    }
    return anchor;
}

QString BoardAddress(const QUrl& target) {
    return AddressText(target.adjusted(QUrl::RemoveFragment));
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The file address of a page of the data folder.
QUrl ProgramPageUrl(const std::filesystem::path& dir, std::string_view pageName) {
    return BoardUrl(FileUrlOf(DataPath(dir, pageName)));
}

bool SameDocument(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

PageTexts ArchiveTexts(const std::string& archiveName, int nView) {
    PageTexts texts;
    using textcontext::kBoardPages;
    texts.title = FromQt(Translated(kBoardPages, res::kArchiveTitle).arg(ToQt(archiveName)));
    texts.detail = FromQt(nView < 0 ? Translated(kBoardPages, res::kArchiveAll)
                                    : Translated(kBoardPages, res::kArchiveTail, nView));
    texts.emptyNote = FromQt(Translated(kBoardPages, res::kArchiveEmpty));
    return texts;
}

PageTexts PageBoardTexts(const std::string& pageUrl) {
    using textcontext::kBoardPages;
    if (pageUrl.empty()) {
        return {FromQt(Translated(kBoardPages, res::kPageBoardNoPage)),
                FromQt(Translated(kBoardPages, res::kPageBoardNoPageDetail)),
                {}};
    }
    return {FromQt(Translated(kBoardPages, res::kPageBoardTitle)), pageUrl,
            FromQt(Translated(kBoardPages, res::kPageBoardEmpty))};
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
      m_dir(doc != nullptr ? doc->Dir() : std::filesystem::path()),
      m_boardUrl(BoardUrl(FileUrlOf(DataPath(m_dir, kBoardPageName)))) {
    m_bAutoView = ReadSettingBool("autoview", true);
    m_nView = ReadSettingInt("view", 10);
    m_bPageBoard = ReadSettingBool("pageboard", false);
    const char* events = std::getenv("ZORVA_BOARD_EVENTS");
    m_bBoardEvents = events != nullptr && std::strcmp(events, "1") == 0;

    m_pPage = new BoardPage([this](const QUrl& url) { return IsProgramPage(url); },
                            [this](const QString& engineUrl) { OnNewWindow2(engineUrl); }, this);
    setPage(m_pPage);
    const QString boardArgs = QString::fromUtf8(
        QJsonDocument(QJsonArray{AddressText(m_boardUrl)}).toJson(QJsonDocument::Compact));
    m_pPage->scripts().insert(
        DocumentScript(QStringLiteral("zorva-board-functions"),
                       QString::fromLatin1(kBoardFunctionsScript)
                           .arg(boardArgs, QString::fromLatin1(kBoardFunctions))));
    m_pPage->scripts().insert(DocumentScript(QStringLiteral("zorva-board-blocks"),
                                             QString::fromLatin1(kBoardBlocks).arg(boardArgs)));
    // Pages that declare no character set are read as UTF-8 (the board declares it).
    m_pPage->settings()->setDefaultTextEncoding(QStringLiteral("utf-8"));

    connect(m_pPage, &QWebEnginePage::linkHovered, this, &CQuorlDeckView::OnStatusTextChange);
    connect(m_pPage, &QWebEnginePage::titleChanged, this, &CQuorlDeckView::OnTitleChange);
    connect(m_pPage, &QWebEnginePage::loadStarted, this, [this] {
        m_bLoading = true;
        m_bPageProcessGone = false;
    });
    connect(m_pPage, &QWebEnginePage::renderProcessTerminated, this,
            &CQuorlDeckView::OnPageProcessEnded);
    connect(m_pPage, &BoardPage::linkFollowed, this, &CQuorlDeckView::NoteUserNavigation);
    connect(m_pPage, &QWebEnginePage::loadFinished, this, &CQuorlDeckView::OnLoadFinished);
    m_pFindBar = new FindBar(this);
    m_pBoardWaitLimit = new QTimer(this);
    m_pBoardWaitLimit->setSingleShot(true);
    m_pBoardWaitLimit->setInterval(kBoardWaitLimit);
    connect(m_pBoardWaitLimit, &QTimer::timeout, this, [this] { RunWorkWaitingForBoard(true); });

    // The board is rendered on a thread of its own; this thread only shows the result.
    m_pRefresher = std::make_unique<BoardRefresher>(
        m_dir, [this] { return m_nView.load(); },
        [this](BoardRefresher::Rendered rendered) { OnBoardRendered(std::move(rendered)); },
        kInPlaceBoardMax,
        [this](const std::filesystem::path& dir, int count) {
            m_nRequestsAtRenderStart = m_nBoardRequests.load();
            return RenderShown(dir, count);
        });
}

CQuorlDeckView::~CQuorlDeckView() {
    m_pRefresher.reset();  // waits for a render under way
    WriteSettingInt("view", m_nView);
    WriteSettingInt("autoview", m_bAutoView ? 1 : 0);
    WriteSettingInt("pageboard", m_bPageBoard ? 1 : 0);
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

BoardResult CQuorlDeckView::RenderShown(const std::filesystem::path& dir, int count) const {
    if (!m_bPageBoard) {
        return RenderBoard(count, dir);
    }
    const std::string page = PageBoardAddress();
    return RenderPageBoard(count, page, PageBoardTexts(page), dir);
}

std::string CQuorlDeckView::PageBoardAddress() const {
    std::lock_guard lock(m_pageUrlMutex);
    return m_strPageUrl;
}

void CQuorlDeckView::SetPageBoard(bool on) {
    const bool boardShown = IsBoardPage(url());
    m_bPageBoard = on;
    if (on || boardShown) {
        ShowBoard();
    }
}

void CQuorlDeckView::ShowArchive(const std::string& archiveName) {
    NoteUserNavigation();
    const int nView = m_nView;
    const PageTexts texts = ArchiveTexts(archiveName, nView);
    m_archiveRender.Start(
        [dir = m_dir, archiveName, nView, texts](std::stop_token stop) {
            return RenderArchivePage(dir, archiveName, nView, texts, stop);
        },
        [this, archiveName](const BoardResult& result) { OnArchiveRendered(archiveName, result); });
}

void CQuorlDeckView::OnArchiveRendered(const std::string& archiveName, const BoardResult& result) {
    const std::optional<unsigned> number = ArchiveNumber(archiveName);
    if (result.error || !number) {
        const QString text =
            Translated(textcontext::kBoardPages, res::kArchiveFailed).arg(ToQt(archiveName)) +
            QStringLiteral("\n") + ToQt(result.error.message());
        ShowMessageBox(FromQt(text), res::kFrameTitle);
        return;
    }
    // An archive is read from the top, below the heading that names it.
    NavigateBoardPage(ProgramPageUrl(m_dir, ArchivePageName(*number)));
}

void CQuorlDeckView::ShowBoard() {
    ++m_nBoardRequests;
    m_pRefresher->Request();
}

void CQuorlDeckView::AfterBoardShown(std::function<void()> work) {
    const std::uint64_t requests = m_nBoardRequests.load();
    if (requests <= m_nRequestsServed) {
        work();
        return;
    }
    m_workWaitingForBoard.push_back({requests, std::move(work)});
    if (!m_pBoardWaitLimit->isActive()) {
        m_pBoardWaitLimit->start();
    }
}

void CQuorlDeckView::NoteBoardsServed(std::uint64_t requests) {
    m_nRequestsServed = std::max(m_nRequestsServed, requests);
    RunWorkWaitingForBoard(false);
}

void CQuorlDeckView::RunWorkWaitingForBoard(bool all) {
    std::vector<WorkWaitingForBoard> due;
    std::vector<WorkWaitingForBoard> still;
    for (WorkWaitingForBoard& waiting : m_workWaitingForBoard) {
        (all || waiting.requests <= m_nRequestsServed ? due : still).push_back(std::move(waiting));
    }
    m_workWaitingForBoard = std::move(still);
    if (m_workWaitingForBoard.empty()) {
        m_pBoardWaitLimit->stop();
    }
    for (WorkWaitingForBoard& waiting : due) {
        waiting.work();
    }
}

void CQuorlDeckView::NoteUserNavigation() {
    m_nRequestsAtUserNavigation = m_nBoardRequests.load();
}

void CQuorlDeckView::OnBoardRendered(BoardRefresher::Rendered rendered) {
    // On the board thread: everything that takes time with a large page is done here.
    BoardUpdate update;
    update.generation = rendered.generation;
    update.requestsServed = m_nRequestsAtRenderStart;
    update.lastAnchor = rendered.result.lastAnchor;
    update.target = BoardUrl(rendered.target.url);
    if (rendered.page) {
        QJsonValue delta;  // null: the page goes whole
        if (m_lastHandedPage) {
            if (const std::optional<BoardPageDelta> d =
                    DiffBoardPages(*m_lastHandedPage, *rendered.page)) {
                QJsonArray names;
                QJsonArray links;
                for (std::size_t i = 0; i < d->keptNames.size(); ++i) {
                    names.append(QString::fromStdString(d->keptNames[i]));
                    links.append(QString::fromStdString(d->keptLinks[i]));
                }
                delta = QJsonObject{
                    {QStringLiteral("base"), static_cast<double>(m_nLastHandedGeneration)},
                    {QStringLiteral("drop"), static_cast<double>(d->drop)},
                    {QStringLiteral("names"), names},
                    {QStringLiteral("links"), links},
                    {QStringLiteral("add"), Base64(d->added)}};
            }
        }
        update.replaceScript =
            BoardCall("replace", {Base64(*rendered.page), BoardAnchor(update.target),
                                  BoardAddress(update.target),
                                  static_cast<double>(rendered.generation), delta});
        m_lastHandedPage = std::move(rendered.page);
        m_nLastHandedGeneration = rendered.generation;
    } else {
        m_lastHandedPage.reset();  // the board on screen is extended or loaded
        if (rendered.appended) {
            // A large board of every record that was only extended: just the new records go.
            update.replaceScript =
                BoardCall("extend", {Base64(*rendered.appended), BoardAnchor(update.target),
                                     BoardAddress(update.target)});
        }
    }
    QMetaObject::invokeMethod(
        this, [this, update = std::move(update)] { ShowRenderedBoard(update); },
        Qt::QueuedConnection);
    // Only now, with the board on its way, does the page it replaced go (rendered.result),
    // and with it the wait for the disk that freeing its storage may bring.
}

void CQuorlDeckView::ShowRenderedBoard(const BoardUpdate& update) {
    if (update.generation < m_pRefresher->LastGeneration()) {
        return;  // a newer board is on its way to this thread
    }
    if (update.requestsServed <= m_nRequestsAtUserNavigation) {
        NoteBoardsServed(update.requestsServed);  // asked for before the user went elsewhere
        return;
    }
    m_nLastAnchor = update.lastAnchor;
    m_nRequestsHandedOver = std::max(m_nRequestsHandedOver, update.requestsServed);
    if (!ReplaceBoardInPlace(update)) {
        NavigateBoardPage(update.target);
    }
}

bool CQuorlDeckView::ReplaceBoardInPlace(const BoardUpdate& update) {
    // A new load costs the engine tens of milliseconds; the board on screen only needs
    // its text changed. Only a board that has finished loading is changed in place.
    const QUrl& target = update.target;
    if (update.replaceScript.isEmpty() || m_bLoading || m_bPageProcessGone ||
        m_pendingBoardTarget.isValid() || !IsBoardPage(url()) || !IsBoardPage(target)) {
        return false;
    }
    RunReplaceScript(update.replaceScript, target, false);
    return true;
}

void CQuorlDeckView::RunReplaceScript(const QString& script, const QUrl& target, bool defining) {
    m_pPage->runJavaScript(
        defining ? DefiningBoardFunctions(script) : script, QWebEngineScript::ApplicationWorld,
        [this, alive = std::weak_ptr<bool>(m_alive), script, target,
         defining](const QVariant& done) {
            if (alive.expired()) {
                return;
            }
            if (done.typeId() != QMetaType::Bool && !defining) {
                // No answer: the document has not got the board's functions (it was not
                // made as the board page). Once more, defining them first.
                RunReplaceScript(script, target, true);
            } else if (done.toBool()) {
                OnBoardShown(target);
            } else if (!m_bLoading) {
                NavigateBoardPage(target);  // the page changed before the script ran
            }
        });
}

void CQuorlDeckView::OnBoardShown(const QUrl& target) {
    TellBoardShown();
    OnDocumentComplete(AddressText(target));
    if (m_pFindBar->isVisible()) {
        m_pFindBar->SearchAgain();  // the text under the bar has changed
    }
}

void CQuorlDeckView::TellBoardShown() {
    emit boardShown();
    if (m_bBoardEvents) {
        std::fputs("zorva: board shown\n", stderr);
        std::fflush(stderr);
        QTimer::singleShot(kEngineFloorDelay, this, &CQuorlDeckView::TimeEngineRoundTrip);
    }
    NoteBoardsServed(m_nRequestsHandedOver);
}

void CQuorlDeckView::TimeEngineRoundTrip() {
    const auto start = std::chrono::steady_clock::now();
    m_pPage->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                           [this, alive = std::weak_ptr<bool>(m_alive), start](const QVariant&) {
                               if (alive.expired()) {
                                   return;
                               }
                               const double ms = std::chrono::duration<double, std::milli>(
                                                     std::chrono::steady_clock::now() - start)
                                                     .count();
                               std::fprintf(stderr, "zorva: engine round trip %.3f ms\n", ms);
                               std::fflush(stderr);
                               emit engineRoundTripTimed(ms);
                           });
}

bool CQuorlDeckView::IsBoardPage(const QUrl& url) const {
    // Compared as paths: the engine may spell the same address with other escapes, and a
    // typed path may take a detour ("./", "dir/..").
    return url.isLocalFile() && QDir::cleanPath(url.toLocalFile()) == m_boardUrl.toLocalFile();
}

bool CQuorlDeckView::IsProgramPage(const QUrl& url) const {
    if (IsBoardPage(url)) {
        return true;
    }
    if (!url.isLocalFile()) {
        return false;
    }
    // In the board's folder, compared as paths as the board page is.
    const QFileInfo page(QDir::cleanPath(url.toLocalFile()));
    return page.absolutePath() == QFileInfo(m_boardUrl.toLocalFile()).absolutePath() &&
           ArchivePageNumber(FromQt(page.fileName())).has_value();
}

void CQuorlDeckView::NavigateBoardPage(const QUrl& target) {
    m_pPage->PrepareFor(target);
    if (SameDocument(url(), target) && target.hasFragment()) {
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
    if (ok && m_bPageRestarted && !m_pageShownAfterRestart) {
        m_pageShownAfterRestart = std::chrono::steady_clock::now();
    }
    if (ok && IsBoardPage(url())) {
        TellBoardShown();
    }
    if (!qFuzzyCompare(zoomFactor(), ZoomFactorForLevel(m_nZoomLevel))) {
        setZoomFactor(ZoomFactorForLevel(m_nZoomLevel));
    }
    if (m_pendingBoardTarget.isValid() && SameDocument(url(), m_pendingBoardTarget)) {
        const QUrl target = m_pendingBoardTarget;
        m_pendingBoardTarget = QUrl();
        m_pPage->runJavaScript(
            DefiningBoardFunctions(BoardCall("jump", {BoardAnchor(target), BoardAddress(target)})),
            QWebEngineScript::ApplicationWorld);
        OnDocumentComplete(AddressText(target));
        return;
    }
    OnDocumentComplete(AddressText(url()));
}

void CQuorlDeckView::OnPageProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status,
                                        int exitCode) {
    // The engine's page process is gone (killed for its memory, or crashed): the pane shows
    // nothing, and neither scripts nor new records reach it until a page is loaded again.
    m_bPageProcessGone = true;
    m_bLoading = false;
    const QUrl shown = m_pendingBoardTarget.isValid() ? m_pendingBoardTarget : url();
    m_pendingBoardTarget = QUrl();
    std::fprintf(stderr, "zorva: the page process of %s ended (status %d, exit code %d)\n",
                 AddressText(shown).toUtf8().constData(), static_cast<int>(status), exitCode);
    // The board and the archive pages are the program's own and safe to load again, once:
    // a page whose process ends again while it loads anew or soon after (one the engine
    // cannot hold, say) stays as it is, so that it does not load in a loop. A web page
    // waits for the user's "更新", as it may have been the result of a form.
    const bool again =
        m_bPageRestarted &&
        (!m_pageShownAfterRestart ||
         std::chrono::steady_clock::now() - *m_pageShownAfterRestart < m_pageRestartGap);
    if (IsProgramPage(shown) && !again) {
        m_bPageRestarted = true;
        m_pageShownAfterRestart.reset();
        if (IsBoardPage(shown)) {
            ShowBoard();  // the board as it is now, loaded anew
        } else {
            m_pPage->triggerAction(QWebEnginePage::Reload);
        }
        return;
    }
    if (m_pFrame != nullptr) {
        m_pFrame->SetStatusText(Translated(textcontext::kBoardPages, res::kPageProcessEnded));
    }
}

void CQuorlDeckView::OnStatusTextChange(const QString& text) {
    if (text.isEmpty() && m_bPageProcessGone) {
        return;  // the engine's "no link" for a page that has gone would wipe out its word
    }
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
    if (!IsProgramPage(QUrl(address))) {
        std::lock_guard lock(m_pageUrlMutex);
        m_strPageUrl = m_strUrl;
    }
    if (m_pFrame != nullptr && m_pFrame->m_pEdit != nullptr) {
        m_pFrame->m_pEdit->SetAddressText(address);
    }
}

void CQuorlDeckView::Navigate2(const QString& address) {
    NoteUserNavigation();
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
    NoteUserNavigation();
    back();
}
void CQuorlDeckView::GoForward() {
    NoteUserNavigation();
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
