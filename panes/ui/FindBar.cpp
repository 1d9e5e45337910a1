/*
 * Lays a search bar over the web view and feeds its requests to the page's asynchronous findText.
 * Typing arrives through OnTextChanged and steps through Find; both call Send when the engine is
 * free and otherwise leave their wish in m_bTextWaiting or m_waitingSteps. OnResult shows the
 * count and sends the next waiting wish, so the answers drive the queue. Send and Stop both raise
 * m_nRequest, which makes answers to earlier requests recognizable as stale.
 */
#include "panes/ui/FindBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEngineView>

#include "app/ui/QtText.h"
#include "res/StringTable.h"

namespace zorva {

namespace {

constexpr int kMargin = 6;  // between the bar and the pane's top edge
// From the pane's right edge: clear of the page's vertical scroll bar.
constexpr int kRightMargin = 24;
// An answer that has not come by then is given up, so the bar never stops finding.
constexpr qint64 kAnswerWaitMs = 2000;

QToolButton* Button(const char* name, const QString& text, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // the text box keeps the focus
    return button;
}

}  // namespace

FindBar::FindBar(QWebEngineView* view) : QFrame(view), m_pView(view) {
    setObjectName(QStringLiteral("findBar"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);

    m_pText = new QLineEdit(this);
    m_pText->setObjectName(QStringLiteral("findText"));
    m_pText->setPlaceholderText(Translated(textcontext::kFindBar, res::kFindPlaceholder));
    m_pText->setClearButtonEnabled(true);
    m_pText->setMinimumWidth(m_pText->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 14);
    m_pText->installEventFilter(this);
    m_pCount = new QLabel(this);
    m_pCount->setObjectName(QStringLiteral("findCount"));
    // Reserves room for the count with two three-digit numbers, so the buttons stay in place while
    // the count changes up to 999.
    m_pCount->setMinimumWidth(m_pCount->fontMetrics().horizontalAdvance(
        Translated(textcontext::kFindBar, res::kFindMatches).arg(999).arg(999)));
    m_pPrevious = Button("findPrevious", Translated(textcontext::kFindBar, res::kFindPrevious),
                         Translated(textcontext::kFindBar, res::kFindPreviousTip), this);
    m_pNext = Button("findNext", Translated(textcontext::kFindBar, res::kFindNext),
                     Translated(textcontext::kFindBar, res::kFindNextTip), this);
    m_pClose =
        Button("findClose", QString(), Translated(textcontext::kFindBar, res::kFindCloseTip), this);
    m_pClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 2, 2);
    row->setSpacing(2);
    row->addWidget(m_pText);
    row->addWidget(m_pCount);
    row->addWidget(m_pPrevious);
    row->addWidget(m_pNext);
    row->addWidget(m_pClose);

    connect(m_pText, &QLineEdit::textChanged, this, &FindBar::OnTextChanged);
    connect(m_pPrevious, &QToolButton::clicked, this, &FindBar::FindPrevious);
    connect(m_pNext, &QToolButton::clicked, this, &FindBar::FindNext);
    connect(m_pClose, &QToolButton::clicked, this, &FindBar::Close);

    // Ctrl+F anywhere in the pane, the page or this bar.
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), view);
    // Limits the shortcut to focus in the view or its children. The bar is a child of the view, so
    // it is covered too.
    open->setContext(Qt::WidgetWithChildrenShortcut);
    connect(open, &QShortcut::activated, this, &FindBar::Open);
    m_pEscape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
    m_pEscape->setContext(Qt::WidgetWithChildrenShortcut);
    m_pEscape->setEnabled(false);
    connect(m_pEscape, &QShortcut::activated, this, &FindBar::Close);

    // A new page drops the marks and the count of the old one.
    connect(view, &QWebEngineView::loadFinished, this, [this] {
        if (isVisible()) {
            SearchAgain();
        }
    });
    // The bar lies over the view without a layout, so eventFilter has to see the view's resizes to
    // call Place.
    view->installEventFilter(this);
    // Without this the bar would appear together with the view.
    hide();
}

void FindBar::Open() {
    Place();
    show();
    raise();
    m_pEscape->setEnabled(true);
    m_pText->setFocus(Qt::ShortcutFocusReason);
    m_pText->selectAll();
    if (!m_pText->text().isEmpty()) {
        SearchAgain();
    }
}

// Stop comes first, so an answer still on its way cannot fill the count of the hidden bar.
void FindBar::Close() {
    Stop();
    hide();
    m_pEscape->setEnabled(false);
    m_pView->setFocus(Qt::OtherFocusReason);
}

void FindBar::FindNext() {
    Find(false);
}

void FindBar::FindPrevious() {
    Find(true);
}

void FindBar::SearchAgain() {
    // The engine takes the same text again as a step to the next match; stopping first
    // makes the next search start afresh on the page.
    Stop();
    Find(false);
}

QString FindBar::CountText() const {
    return m_pCount->text();
}

void FindBar::Stop() {
    // Makes the answer in flight stale: if request 5 is out, the number becomes 6 and OnResult
    // ignores the answer to 5.
    ++m_nRequest;
    m_bInFlight = false;
    m_bTextWaiting = false;
    m_waitingSteps.clear();
    m_pView->page()->findText(QString());  // also clears the marks
    m_pCount->clear();
}

// An empty text ends the search instead of stepping. While an answer is awaited, up to 16 steps
// are queued and further ones are dropped, so a held Enter key cannot build up a long backlog.
void FindBar::Find(bool backward) {
    if (m_pText->text().isEmpty()) {
        Stop();
        return;
    }
    if (Waiting()) {
        constexpr std::size_t kMostWaiting = 16;
        if (m_waitingSteps.size() < kMostWaiting) {
            m_waitingSteps.push_back(backward);
        }
        return;
    }
    Send(backward);
}

// No timer runs: the time is checked when the user next types or steps, and after 2000 ms that
// input is sent at once. m_bInFlight is tested first because m_sentAt is not started until the
// first Send.
bool FindBar::Waiting() const {
    return m_bInFlight && m_sentAt.elapsed() < kAnswerWaitMs;
}

void FindBar::OnTextChanged() {
    if (m_pText->text().isEmpty()) {
        Stop();
    } else if (Waiting()) {
        m_bTextWaiting = true;
        // Steps queued so far belonged to the old text. Those asked for from now on follow the new
        // search.
        m_waitingSteps.clear();
    } else {
        Send(false);
    }
}

void FindBar::Send(bool backward) {
    const int request = ++m_nRequest;
    m_bInFlight = true;
    m_sentAt.start();
    const QWebEnginePage::FindFlags flags =
        backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags();
    m_pView->page()->findText(
        m_pText->text(), flags,
        [self = QPointer<FindBar>(this), request](const QWebEngineFindTextResult& result) {
            if (self) {
                self->OnResult(request, result);
            }
        });
}

void FindBar::OnResult(int request, const QWebEngineFindTextResult& result) {
    if (request != m_nRequest) {
        return;  // stopped since
    }
    // Cleared before the waiting wishes are looked at, since Send below sets it again for the next
    // request.
    m_bInFlight = false;
    if (result.numberOfMatches() <= 0) {
        m_pCount->setText(Translated(textcontext::kFindBar, res::kFindNoMatch));
    } else {
        // The first arg fills %1 and the second %2: match 3 of 12 reads "3/12 件".
        m_pCount->setText(Translated(textcontext::kFindBar, res::kFindMatches)
                              .arg(result.activeMatch())
                              .arg(result.numberOfMatches()));
    }
    // The changed text goes before the steps, and one wish is sent per answer. Typing and then
    // pressing Enter twice during a request gives a new search, a step and another step, over
    // three answers.
    if (m_bTextWaiting) {
        m_bTextWaiting = false;
        Send(false);
    } else if (!m_waitingSteps.empty()) {
        const bool backward = m_waitingSteps.front();
        m_waitingSteps.pop_front();
        Send(backward);
    }
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    // The resize is only observed: it falls through to the base class and still reaches the view.
    if (watched == m_pView && event->type() == QEvent::Resize) {
        Place();
    } else if (watched == m_pText && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Find((key->modifiers() & Qt::ShiftModifier) != 0);
            // Consumes Enter, so the text box does not handle it as well.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Keeps the bar within the view less both margins. A view 300 wide allows 300 - 30 = 270 pixels,
// and a bar that wide starts at x 300 - 270 - 24 = 6. In a view 800 wide a bar of 350 starts at
// 426.
void FindBar::Place() {
    const QSize size = sizeHint().boundedTo(m_pView->size() - QSize(kRightMargin + kMargin, 0));
    resize(size);
    move(qMax(0, m_pView->width() - size.width() - kRightMargin), kMargin);
}

}  // namespace zorva
