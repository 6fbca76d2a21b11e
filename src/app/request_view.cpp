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
        if (armed_) answer_(true);
    });
    setFocusProxy(deny_);

    arming_.setSingleShot(true);
    arming_.setTimerType(Qt::PreciseTimer);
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
        answer_(false);
        return;
    }
    QFrame::keyPressEvent(event);
}

void PairingRequestView::paintEvent(QPaintEvent* event) {
    paintCard(*this, 10);
    QFrame::paintEvent(event);
}

RequestList::RequestList(std::function<void(const std::string&, bool)> answer, int spacing, bool escapeDenies,
                         QWidget* parent)
    : QWidget(parent), answer_(std::move(answer)), escapeDenies_(escapeDenies), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
}

void RequestList::setRequests(const std::vector<PairingRequest>& requests) {
    std::map<std::string, PairingRequestView*> kept;
    for (const auto& request : requests) {
        auto found = views_.find(request.id);
        if (found != views_.end() && found->second->request() == request) {
            kept.emplace(request.id, found->second);
            views_.erase(found);
            continue;
        }
        if (kept.contains(request.id)) continue;  // a repeated id is shown once
        const std::string id = request.id;
        kept.emplace(id, new PairingRequestView(
                             request, [this, id](bool allow) { answer_(id, allow); }, escapeDenies_, this));
    }
    for (auto& [id, view] : views_) delete view;
    views_ = std::move(kept);
    // Put the views in the order of the list; a widget added again only moves.
    std::vector<QWidget*> ordered;
    for (const auto& request : requests) {
        auto* view = views_.at(request.id);
        if (std::find(ordered.begin(), ordered.end(), view) == ordered.end()) ordered.push_back(view);
    }
    placeInOrder(*layout_, ordered);
    setVisible(!ordered.empty());
    updateGeometry();  // the parent's layout keeps this list's last size until told
}

std::vector<PairingRequestView*> RequestList::views() const {
    std::vector<PairingRequestView*> ordered;
    for (int i = 0; i < layout_->count(); ++i) {
        if (auto* view = qobject_cast<PairingRequestView*>(layout_->itemAt(i)->widget())) ordered.push_back(view);
    }
    return ordered;
}

}  // namespace zivav
