/*
 * Builds the card for one pending pairing request: the TV's name with bidirectional control
 * characters removed, a hint, the comparison code in large light type, and Deny and Allow buttons.
 * Every answer goes through the single `answer_` callback with true or false. Allow is disabled
 * until the one-shot arming timer fires, and that timer is started from the first show, not at
 * construction. RequestList's factory builds each view and binds the request's id into its
 * callback, so the view itself never handles ids.
 */
#include "app/request_view.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/style.hpp"
#include "model/graphemes.hpp"

namespace zivav {

PairingRequestView::PairingRequestView(PairingRequest request, std::function<void(bool)> answer, bool escapeDenies,
                                       QWidget* parent)
    : QFrame(parent), request_(std::move(request)), answer_(std::move(answer)), escapeDenies_(escapeDenies) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(14, 14, 14, 14);

    // The name comes from the network: plain text, never markup.
    auto* title =
        plainLabel(QString::fromStdString(withoutBidiControls(request_.tvName)) + " wants to show your agents", this);
    title->setFont(fontOf(title, TextStyle::calloutSemibold));
    title->setWordWrap(true);
    column->addWidget(title);

    auto* hint = plainLabel("Allow it only if the TV shows this code:", this);
    hint->setFont(fontOf(hint, TextStyle::callout));
    setSecondary(hint);
    column->addWidget(hint);

    auto* code = plainLabel(QString::fromStdString(request_.code), this);
    QFont codeFont = code->font();
    codeFont.setPixelSize(34);
    codeFont.setWeight(QFont::Light);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    code->setFont(codeFont);
    code->setAlignment(Qt::AlignCenter);
    code->setObjectName("code");
    column->addWidget(code);

    auto* buttons = new QHBoxLayout();
    deny_ = new QPushButton("Don't Allow", this);
    allow_ = new QPushButton("Allow", this);
    // Only the arming timer's timeout enables Allow; nothing in this class enables it earlier.
    allow_->setEnabled(false);
    allow_->setFocusPolicy(Qt::NoFocus);  // no key, not even Space, approves a TV
    allow_->setAutoDefault(false);
    deny_->setAutoDefault(false);
    buttons->addWidget(deny_);
    buttons->addStretch(1);
    buttons->addWidget(allow_);
    column->addLayout(buttons);

    connect(deny_, &QPushButton::clicked, this, [this] { answer_(false); });
    connect(allow_, &QPushButton::clicked, this, [this] {
        // Checking `armed_` as well as the disabled state means Allow can approve only once the
        // timer has fired.
        if (armed_) answer_(true);
    });
    // Focus given to the card goes to Deny, so keyboard focus inside a request lands on the
    // refusal and never on Allow.
    setFocusProxy(deny_);

    arming_.setSingleShot(true);
    arming_.setTimerType(Qt::PreciseTimer);
    // `armed_` and the enabled state are set together, and nothing sets either back.
    connect(&arming_, &QTimer::timeout, this, [this] {
        armed_ = true;
        allow_->setEnabled(true);
    });
}

void PairingRequestView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Armed once, from the first moment on screen; nothing disarms it.
    if (!armed_ && !arming_.isActive()) arming_.start(kArmingDelayMs);
}

void PairingRequestView::keyPressEvent(QKeyEvent* event) {
    // A key event, not a shortcut: it reaches this view only while the focus
    // is inside it, and never while a popup (the menu) holds the keyboard.
    if (escapeDenies_ && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Returning without calling the base class keeps an Escape that denied from also reaching
        // the parent.
        answer_(false);
        return;
    }
    // Only a bare Escape, and only when `escapeDenies_` is set, is taken here; every other key
    // goes the usual way.
    QFrame::keyPressEvent(event);
}

void PairingRequestView::paintEvent(QPaintEvent* event) {
    // The card fill is painted first, with a 10-pixel corner radius, so whatever QFrame draws lies
    // on top of it.
    paintCard(*this, 10);
    QFrame::paintEvent(event);
}

RequestList::RequestList(std::function<void(const std::string&, bool)> answer, int spacing, bool escapeDenies,
                         QWidget* parent)
    : KeyedList(
          [answer = std::move(answer), escapeDenies](const PairingRequest& request, QWidget* list) {
              // The `id` copied into each view's callback routes its answer to its own request,
              // even after the list changes.
              return new PairingRequestView(
                  request, [answer, id = request.id](bool allow) { answer(id, allow); }, escapeDenies, list);
          },
          spacing, parent) {}

}  // namespace zivav
