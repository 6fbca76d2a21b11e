/*
 * The menu's panel: the constructor builds, once, a fixed-width column inside a scroll area, with
 * Quit in a footer below it, and fills each part from the controller. Each part then follows one
 * of the controller's change signals, while clicks and ticks call back into the controller to
 * answer permissions, go to an agent, forget a TV or change a setting. Agent and TV rows are
 * rebuilt whole on each change, and old rows are deleted later because the click that caused the
 * rebuild may come from one of them. Most changes end in fitHeight, which settles the layouts and
 * sets the window's height to the content plus the footer, capped at the screen's height.
 */
#include "app/menu.hpp"

#include <QCheckBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/controller.hpp"
#include "app/locale_date.hpp"
#include "app/permission_view.hpp"
#include "app/request_view.hpp"
#include "app/style.hpp"
#include "model/graphemes.hpp"

namespace zivav {
namespace {

// The menu never gets wider or narrower than this; fitHeight measures its content at this width
// less the edge.
constexpr int kMenuWidth = 360;
// The text of an agent's row: the menu less its edge, margins and the row's padding.
constexpr int kRowTextWidth = kMenuWidth - 2 - 2 * 15 - 2 * 6 - 2 * 4;

// A state missing from the map counts as 0, so statusLine still writes "0 working" when no agent
// works.
std::int64_t countOf(const StateCounts& counts, AgentState state) {
    auto found = counts.find(state);
    return found == counts.end() ? 0 : found->second;
}

// An 8 by 8 dot: green while the TV streams, a faint grey otherwise.
class LiveDot : public QWidget {
  public:
    // The state is fixed when the dot is made; rebuildTVs makes new dots rather than changing this
    // one.
    LiveDot(bool live, QWidget* parent) : QWidget(parent), live_(live) { setFixedSize(8, 8); }
    bool live() const { return live_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor off = palette().color(QPalette::WindowText);
        // The grey is the text colour at alpha 0.24 (0.4 × 0.6), so it follows the light or dark
        // palette.
        off.setAlphaF(0.4f * 0.6f);
        painter.setBrush(live_ ? QColor(52, 199, 89) : off);
        painter.drawEllipse(QRectF(rect()));
    }

  private:
    bool live_;
};

// A flat button drawn as a link in the palette's link colour, underlined on hover; used for Forget
// and Quit.
QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { border: none; padding: 0; color: palette(link); text-align: left; }"
        "QPushButton:hover { text-decoration: underline; }");
    return button;
}

// Takes the rows out of `layout`, deleting them later, not now: a row's own
// button (an agent's, Forget) may be what set this off.
void clearRows(QLayout* layout) {
    // takeAt(0) returns null once the layout is empty, which ends the loop. The layout item is
    // deleted now, but its widget is only hidden and deleted later.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
}

// One agent: its project and, below it, what it waits for or does; a click goes to it.
QPushButton* agentButton(const AgentRow& row, QWidget* parent) {
    // Each label's text is elided to kRowTextWidth, so a long project name or status stays on one
    // line.
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName("agent");
    button->setAccessibleName(QString::fromStdString(row.id));
    button->setToolTip("Go to its terminal");
    button->setStyleSheet(
        "QPushButton#agent { border: none; border-radius: 5px; padding: 3px 4px; text-align: left; }"
        "QPushButton#agent:hover { background: palette(midlight); }");
    auto* lines = new QVBoxLayout(button);
    lines->setContentsMargins(6, 3, 6, 3);
    lines->setSpacing(1);
    auto* project = plainLabel(QString::fromStdString(withoutBidiControls(row.project)), button);
    project->setFont(fontOf(project, TextStyle::subheadlineSemibold));
    auto* words = plainLabel(QString::fromStdString(withoutBidiControls(row.words)), button);
    words->setFont(fontOf(words, TextStyle::caption));
    // Inside a styled button a label's palette is not used: its colours are set as style.
    QColor secondary = button->palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);
    words->setStyleSheet("color: " + secondary.name(QColor::HexArgb));
    // A style sheet, not a palette, because the labels sit inside a styled button.
    if (row.needsYou) project->setStyleSheet("color: #EA580C");  // the amber of needing you
    for (QLabel* label : {project, words}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);  // the click is the row's
        label->setTextFormat(Qt::PlainText);
        // One line each, cut with "…" where the menu ends: a name can be 256 bytes.
        label->setText(QFontMetrics(label->font()).elidedText(label->text(), Qt::ElideRight, kRowTextWidth));
        lines->addWidget(label);
    }
    // Without this the flat button could be drawn shorter than its two lines of labels.
    button->setMinimumHeight(lines->sizeHint().height());
    return button;
}

}  // namespace

// For example, 2 working and 1 needing you gives "2 working · 1 needs you". With 3 it gives "3
// need you", and with 0 the part after the dot is left out.
QString statusLine(const StateCounts& counts) {
    const auto working = countOf(counts, AgentState::working);
    const auto needsYou = countOf(counts, AgentState::needsYou);
    QString line = QString::number(working) + " working";
    if (needsYou > 0) {
        line +=
            QString::fromUtf8(" \u00b7 ") + QString::number(needsYou) + (needsYou == 1 ? " needs you" : " need you");
    }
    return line;
}

QString pairedLine(QDate date, const QLocale& locale) {
    return "paired " + localeDate(date, locale);
}

// The menu keeps a reference to the controller, so the controller must outlive it. Every lambda
// below reads from it.
TavroMenu::TavroMenu(TavroController& tavro, QWidget* parent) : QWidget(parent), tavro_(tavro) {
    setWindowTitle("Zivav Areri");
    setFixedWidth(kMenuWidth);
    // The edge drawn in paintEvent stays outside the scroll area.
    auto* frame = new QVBoxLayout(this);
    // The 1-pixel margin leaves room for the edge that paintEvent draws around a popup.
    frame->setContentsMargins(1, 1, 1, 1);
    frame->setSpacing(0);
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setWidgetResizable(true);
    // Without a fill, the menu's own background shows through the scroll area.
    scroller_->viewport()->setAutoFillBackground(false);
    frame->addWidget(scroller_);
    content_ = new QWidget(scroller_);
    content_->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(15, 15, 15, 15);
    stack->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* name = plainLabel("Zivav Areri", this);
    name->setFont(fontOf(name, TextStyle::headline));
    // Empty until updateCounts runs at the end of the constructor.
    status_ = plainLabel({}, this);
    status_->setFont(fontOf(status_, TextStyle::callout));
    setSecondary(status_);
    header->addWidget(name);
    header->addStretch(1);
    header->addWidget(status_);
    stack->addLayout(header);

    problem_ = plainLabel({}, this);
    problem_->setFont(fontOf(problem_, TextStyle::callout));
    problem_->setWordWrap(true);
    // Only the label's own palette turns red; the rest of the menu keeps its colours.
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(220, 38, 38));
    problem_->setPalette(red);
    stack->addWidget(problem_);

    // Each answer given here reaches the controller tagged with where it was given.
    permissions_ = new PermissionList(
        [&tavro](const std::string& id, bool allow) { tavro.answerPermission(id, allow, "in the menu"); }, this);
    stack->addWidget(permissions_);

    // Escape closes the menu, as it closes any popup; it refuses no TV here.
    agentRows_ = new QWidget(this);
    agentLayout_ = new QVBoxLayout(agentRows_);
    agentLayout_->setContentsMargins(0, 0, 0, 0);
    agentLayout_->setSpacing(2);
    stack->addWidget(agentRows_);
    moreAgents_ = plainLabel({}, this);
    moreAgents_->setFont(fontOf(moreAgents_, TextStyle::caption));
    setSecondary(moreAgents_);
    stack->addWidget(moreAgents_);
    focusNote_ = plainLabel({}, this);
    focusNote_->setFont(fontOf(focusNote_, TextStyle::caption));
    focusNote_->setWordWrap(true);
    focusNote_->setTextFormat(Qt::PlainText);
    setSecondary(focusNote_);
    stack->addWidget(focusNote_);

    requests_ =
        new RequestList([&tavro](const std::string& id, bool allow) { tavro.answer(id, allow); }, 14, false, this);
    stack->addWidget(requests_);

    stack->addWidget(divider(this));
    auto* section = plainLabel("TVs", this);
    section->setFont(fontOf(section, TextStyle::subheadlineSemibold));
    setSecondary(section);
    stack->addWidget(section);
    // rebuildTVs may replace this text when another copy serves the pairings.
    emptyHint_ = plainLabel("None yet. Run zivav-tv pair (or zivav-tv show) on the TV to pair it.", this);
    emptyHint_->setFont(fontOf(emptyHint_, TextStyle::callout));
    emptyHint_->setWordWrap(true);
    setSecondary(emptyHint_);
    stack->addWidget(emptyHint_);
    tvRows_ = new QWidget(this);
    tvLayout_ = new QVBoxLayout(tvRows_);
    tvLayout_->setContentsMargins(0, 0, 0, 0);
    tvLayout_->setSpacing(14);
    stack->addWidget(tvRows_);

    stack->addWidget(divider(this));
    openAppSessions_ = new QCheckBox("Keep open Claude app sessions on screen", this);
    notify_ = new QCheckBox("Notify me when an agent needs me", this);
    login_ = new QCheckBox("Open at login", this);
    stack->addWidget(openAppSessions_);
    stack->addWidget(notify_);
    stack->addWidget(login_);

    // Quit stays in sight however long the menu grows: below what scrolls.
    footer_ = new QWidget(this);
    auto* bottom = new QVBoxLayout(footer_);
    bottom->setContentsMargins(15, 0, 15, 12);
    bottom->setSpacing(10);
    bottom->addWidget(divider(footer_));
    auto* quit = linkButton("Quit Zivav Areri", footer_);
    bottom->addWidget(quit);
    frame->addWidget(footer_);

    connect(openAppSessions_, &QCheckBox::clicked, this,
            [this](bool checked) { tavro_.setIncludeOpenAppSessions(checked); });
    connect(notify_, &QCheckBox::clicked, this, [this](bool checked) { tavro_.setNotifyNeedsYou(checked); });
    connect(login_, &QCheckBox::clicked, this, [this](bool checked) { tavro_.setLogin(checked); });
    connect(quit, &QPushButton::clicked, this, &TavroMenu::quitRequested);
    // Ctrl+Q here, Command-Q on macOS (Qt maps Control to Command there).
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this, &TavroMenu::quitRequested);

    // From here on the controller's signals drive the menu; the calls at the end of the
    // constructor fill it the first time.
    connect(&tavro, &TavroController::countsChanged, this, &TavroMenu::updateCounts);
    connect(&tavro, &TavroController::rowsChanged, this, &TavroMenu::rebuildRows);
    connect(&tavro, &TavroController::focusNoteChanged, this, [this] {
        focusNote_->setText(tavro_.focusNote());
        focusNote_->setVisible(!tavro_.focusNote().isEmpty());
        fitHeight();
    });
    connect(&tavro, &TavroController::problemChanged, this, &TavroMenu::updateProblem);
    connect(&tavro, &TavroController::permissionsChanged, this, [this] {
        permissions_->setRequests(tavro_.permissions(), currentTime());
        fitHeight();
    });
    connect(&tavro, &TavroController::refreshed, this, [this] { permissions_->tick(currentTime()); });
    connect(&tavro, &TavroController::requestsChanged, this, [this] {
        requests_->setRequests(tavro_.requests());
        fitHeight();
    });
    scroller_->setWidget(content_);
    connect(&tavro, &TavroController::pairedTVsChanged, this, &TavroMenu::rebuildTVs);
    connect(&tavro, &TavroController::liveTVsChanged, this, &TavroMenu::rebuildTVs);
    connect(&tavro, &TavroController::includeOpenAppSessionsChanged, this,
            [this] { openAppSessions_->setChecked(tavro_.includeOpenAppSessions()); });
    connect(&tavro, &TavroController::loginTickChanged, this, &TavroMenu::updateLogin);
    connect(&tavro, &TavroController::notifyNeedsYouChanged, this,
            [this] { notify_->setChecked(tavro_.notifyNeedsYou()); });

    updateCounts();
    rebuildRows();
    // The note starts hidden, and only the focusNoteChanged handler fills and shows it.
    focusNote_->setVisible(false);
    updateProblem();
    requests_->setRequests(tavro_.requests());
    permissions_->setRequests(tavro_.permissions(), currentTime());
    rebuildTVs();
    openAppSessions_->setChecked(tavro_.includeOpenAppSessions());
    notify_->setChecked(tavro_.notifyNeedsYou());
    updateLogin();
}

void TavroMenu::showEvent(QShowEvent* event) {
    // Re-read on each showing, as the comment says; fitHeight then accounts for anything that
    // changed while hidden.
    updateLogin();  // the user may have changed it elsewhere
    fitHeight();
    QWidget::showEvent(event);
}

void TavroMenu::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // A menu shown as an ordinary window keeps the window manager's frame, so no edge is drawn.
    if (!(windowFlags() & Qt::Popup)) return;
    // A popup has no frame of its own: a faint edge keeps it apart from what lies behind.
    QPainter painter(this);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.25f);
    painter.setPen(edge);
    // Shrinking by one pixel keeps the right and bottom lines inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TavroMenu::updateCounts() {
    status_->setText(statusLine(tavro_.counts()));
}

void TavroMenu::updateProblem() {
    problem_->setText(tavro_.problem());
    problem_->setVisible(!tavro_.problem().isEmpty());
    fitHeight();
}

void TavroMenu::updateLogin() {
    login_->setChecked(tavro_.loginEnabled());
}

// At most kMostRows buttons are made. Any further rows are counted in moreAgents_ as "and N more",
// where N is rows.size() − kMostRows.
void TavroMenu::rebuildRows() {
    clearRows(agentLayout_);
    const auto& rows = tavro_.rows();
    for (std::size_t i = 0; i < rows.size() && i < kMostRows; ++i) {
        QPushButton* button = agentButton(rows[i], agentRows_);
        // The id is captured by value, so the click still works while clearRows is taking this row
        // away.
        connect(button, &QPushButton::clicked, this, [this, id = rows[i].id] { tavro_.goTo(id); });
        agentLayout_->addWidget(button);
        // Shown now so that fitHeight, run below, measures the new rows.
        button->show();
    }
    // With no agents the empty row container is hidden and takes no space.
    agentRows_->setVisible(!rows.empty());
    moreAgents_->setText(rows.size() > kMostRows ? QStringLiteral("and %1 more").arg(rows.size() - kMostRows)
                                                 : QString());
    moreAgents_->setVisible(rows.size() > kMostRows);
    agentRows_->updateGeometry();
    fitHeight();
}

void TavroMenu::rebuildTVs() {
    clearRows(tvLayout_);
    const auto& tvs = tavro_.pairedTVs();
    // This copy holds no pairings while another one serves them: say so, not "None yet".
    if (const auto refusal = tavro_.pairingsServedElsewhere()) {
        QString served = QString::fromStdString(*refusal) + ". Its menu lists the TVs.";
        served[0] = served[0].toUpper();
        emptyHint_->setText(served);
    }
    emptyHint_->setVisible(tvs.empty());
    tvRows_->setVisible(!tvs.empty());
    for (const auto& tv : tvs) {
        auto* row = new QWidget(tvRows_);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto* line = new QHBoxLayout();
        lines->addLayout(line);
        line->addWidget(new LiveDot(tavro_.isLive(tv), row));
        line->addWidget(plainLabel(QString::fromStdString(withoutBidiControls(tv.name)), row));
        // pairedAt becomes Unix seconds, and then a date in the local time zone. pairedLine writes
        // that date in the user's locale.
        const auto seconds = static_cast<qint64>(unixSeconds(tv.pairedAt));
        auto* paired = plainLabel(pairedLine(QDateTime::fromSecsSinceEpoch(seconds).date(), QLocale()), row);
        paired->setFont(fontOf(paired, TextStyle::caption));
        setSecondary(paired);
        line->addWidget(paired);
        line->addStretch(1);
        auto* forget = linkButton("Forget", row);
        forget->setObjectName("forget");
        line->addWidget(forget);
        // The TV is copied into each lambda, so its value does not depend on the row that is about
        // to be replaced.
        connect(forget, &QPushButton::clicked, this, [this, tv] { tavro_.forget(tv); });
        // Off until the person turns it on: a TV then sees the commands and may allow them.
        auto* answers = new QCheckBox("Answers permission requests", row);
        answers->setObjectName("tvAnswers");
        answers->setFont(fontOf(answers, TextStyle::caption));
        answers->setChecked(tv.answers);
        lines->addWidget(answers);
        connect(answers, &QCheckBox::clicked, this, [this, tv](bool on) { tavro_.setTVAnswers(tv, on); });
        tvLayout_->addWidget(row);
        // Now, not when the event loop gets to it: the height is measured below.
        row->show();
    }
    tvRows_->updateGeometry();
    fitHeight();
}

void TavroMenu::fitHeight() {
    // stack is the scrolled column, which excludes the footer.
    QLayout* stack = content_->layout();
    // What changed inside a child (a request view's text, a row) reaches this
    // layout only through posted events, and its measure of the child stays
    // the old one until then: settle the inner layouts first, innermost first,
    // then measure afresh.
    const auto inside = content_->findChildren<QWidget*>();
    for (auto child = inside.rbegin(); child != inside.rend(); ++child) {
        if (QLayout* layout = (*child)->layout()) layout->activate();
    }
    // Invalidating drops the cached size hints so that activate measures the column again.
    stack->invalidate();
    stack->activate();
    // 358 pixels: the 360-pixel menu less the 1-pixel frame margin on each side.
    const int inner = kMenuWidth - 2;
    // Wrapped labels make the height depend on the width, so it is taken at 358 pixels when
    // possible. The +2 is the top and bottom frame margins. For example, a 500-pixel column with a
    // 40-pixel footer asks for 542.
    const int wanted =
        (stack->hasHeightForWidth() ? stack->totalHeightForWidth(inner) : stack->totalSizeHint().height()) +
        footer_->sizeHint().height() + 2;
    // A widget not yet placed on a screen may have none, so the primary screen is used instead.
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // With no screen at all the height is not capped. Otherwise anything taller than the available
    // height is left to the scroll area.
    const int most = where != nullptr ? where->availableGeometry().height() : wanted;
    setFixedHeight(std::min(wanted, most));
}

}  // namespace zivav
