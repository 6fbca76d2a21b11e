/*
 * Builds the menu card for one permission request and the list that keeps one card per request.
 * The constructor stacks the title, command, optional description, place and a time line. Only an
 * open request gets Deny and Allow, and Allow stays disabled until arming_ fires kArmingDelayMs
 * after the card is first shown. PermissionList's factory binds each card's answer to its
 * request's id, so the list's callback receives the id and the choice. setRequests hands the
 * requests to KeyedList, then refreshes every card's time left.
 */
#include "app/permission_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/style.hpp"
#include "model/graphemes.hpp"

namespace zivav {
namespace {

// A command longer than this is cut where the menu shows it; --requests shows it whole.
constexpr std::size_t kMostCommandBytes = 2000;

QString text(std::string_view from) {
    return QString::fromStdString(visibleControls(from));
}

// A label that takes the menu's width and wraps in it, never widens it: a
// long path or command wraps between any two characters where no space is.
QLabel* wrapped(const QString& shown, QWidget* parent) {
    // Adds a zero-width space after every 24 non-space characters in a row, so word wrap finds a
    // break. For example, a 60-character path with no spaces gets breaks after its 24th and 48th
    // characters.
    QString breakable;
    int run = 0;
    for (const QChar c : shown) {
        breakable += c;
        run = c.isSpace() ? 0 : run + 1;
        // Never inserts right after a high surrogate, which would split a pair. The run keeps
        // counting, so the break lands after the low surrogate.
        if (run >= 24 && !c.isHighSurrogate()) {
            breakable += QChar(0x200B);  // a place to break, drawn as nothing
            run = 0;
        }
    }
    auto* label = plainLabel(breakable, parent);
    label->setWordWrap(true);
    // An Ignored horizontal policy keeps the text's width from widening the menu.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

}  // namespace

PermissionView::PermissionView(PermissionRequest request, std::function<void(bool)> answer, QWidget* parent)
    : QFrame(parent), request_(std::move(request)), answer_(std::move(answer)) {
    setObjectName("permission");
    setAccessibleName(QString::fromStdString(request_.id));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(12, 10, 12, 10);

    QString who = QString::fromStdString(withoutBidiControls(request_.project)) + " asks to run";
    auto* title = wrapped(who, this);
    title->setFont(fontOf(title, TextStyle::calloutSemibold));
    title->setStyleSheet("color: #EA580C");
    column->addWidget(title);

    // The command is bounded to kMostCommandBytes before its controls are written out.
    auto* command = wrapped(text(boundedText(request_.command, kMostCommandBytes)), this);
    command->setObjectName("command");
    QFont mono = command->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    command->setFont(mono);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(command);

    if (!request_.description.empty()) {
        auto* words =
            wrapped("The model's words: \u201c" + text(boundedText(request_.description, 400)) + "\u201d", this);
        words->setObjectName("description");
        words->setFont(fontOf(words, TextStyle::caption));
        setSecondary(words);
        column->addWidget(words);
    }

    QString where = QString::fromStdString(std::string(rawValue(request_.source))) + " \u00b7 " + text(request_.folder);
    if (request_.branch) where += " \u00b7 " + QString::fromStdString(withoutBidiControls(*request_.branch));
    auto* place = wrapped(where, this);
    place->setFont(fontOf(place, TextStyle::caption));
    setSecondary(place);
    column->addWidget(place);

    auto* line = new QHBoxLayout();
    when_ = plainLabel({}, this);
    when_->setObjectName("timeLeft");
    when_->setWordWrap(true);
    when_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    when_->setFont(fontOf(when_, TextStyle::caption));
    setSecondary(when_);
    line->addWidget(when_, 1);
    if (request_.end == PermissionRequest::End::open) {
        deny_ = new QPushButton("Deny", this);
        allow_ = new QPushButton("Allow", this);
        allow_->setEnabled(false);
        // With no focus and no auto-default, neither Enter nor Space can reach Allow; only a mouse
        // click can.
        allow_->setFocusPolicy(Qt::NoFocus);  // no key allows a command
        allow_->setAutoDefault(false);
        deny_->setAutoDefault(false);
        line->addWidget(deny_);
        line->addWidget(allow_);
        connect(deny_, &QPushButton::clicked, this, [this] { answer_(false); });
        connect(allow_, &QPushButton::clicked, this, [this] {
            // The enabled state is checked again when the click is handled.
            if (allow_->isEnabled()) answer_(true);
        });
        arming_.setSingleShot(true);
        connect(&arming_, &QTimer::timeout, this, [this] { allow_->setEnabled(true); });
    }
    column->addLayout(line);
}

void PermissionView::tick(TimePoint now) {
    when_->setText(QString::fromStdString(timeLeftText(request_, now)));
}

void PermissionView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Arms on the first show, and on a later show only if Allow is still disabled and not already
    // arming. Once enabled, Allow stays enabled across hides.
    if (allow_ && !allow_->isEnabled() && !arming_.isActive()) arming_.start(kArmingDelayMs);
}

void PermissionView::paintEvent(QPaintEvent* event) {
    // The card background is painted first, so the frame's own painting goes on top of it.
    paintCard(*this, 8);
    QFrame::paintEvent(event);
}

PermissionList::PermissionList(std::function<void(const std::string&, bool)> answer, QWidget* parent)
    : KeyedList(
          [answer = std::move(answer)](const PermissionRequest& request, QWidget* list) {
              // The request's id is copied into each card's callback, so every card answers for
              // its own request.
              return new PermissionView(
                  request, [answer, id = request.id](bool allow) { answer(id, allow); }, list);
          },
          8, parent) {}

void PermissionList::setRequests(const std::vector<PermissionRequest>& requests, TimePoint now) {
    setItems(requests);
    // Ticks right after setItems, so new cards show their time left at once rather than an empty
    // label.
    tick(now);
}

void PermissionList::tick(TimePoint now) {
    for (PermissionView* view : views()) view->tick(now);
}

}  // namespace zivav
