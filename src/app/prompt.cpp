#include "app/prompt.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "app/controller.hpp"
#include "app/request_view.hpp"

namespace zivav {

PromptView::PromptView(TavroController& tavro, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    list_ = new RequestList([&tavro](const std::string& id, bool allow) { tavro.answer(id, allow); }, 12, true, this);
    column->addWidget(list_);
    list_->setRequests(tavro.requests());
    connect(&tavro, &TavroController::requestsChanged, this, [this, &tavro] { list_->setRequests(tavro.requests()); });
}

PairingPrompt::PairingPrompt() = default;
PairingPrompt::~PairingPrompt() = default;

void PairingPrompt::show(TavroController& tavro) {
    if (!window_) {
        // A tool window above the others; its close button only hides it.
        window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->setWindowTitle("Pair a TV");
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetMinimumSize);  // grows with more requests
        view_ = new PromptView(tavro, window_.get());
        layout->addStretch(1);
        layout->addWidget(view_);
        layout->addStretch(1);
        window_->setFixedWidth(380);
        fit();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
        // After the view has taken the new requests: the panel fits them, fewer too.
        QObject::connect(&tavro, &TavroController::requestsChanged, window_.get(), [this] { fit(); });
    }
    fit();
    window_->show();
    window_->raise();
}

void PairingPrompt::fit() {
    // Measured afresh now: what the list changed reaches the layouts above it
    // only through posted events, and each keeps its children's last sizes.
    view_->updateGeometry();
    for (QLayout* nested : window_->findChildren<QLayout*>()) nested->invalidate();
    QLayout* layout = window_->layout();
    layout->invalidate();
    layout->activate();
    window_->resize(380, std::max(220, layout->hasHeightForWidth() ? layout->totalHeightForWidth(380)
                                                                   : layout->totalSizeHint().height()));
}

void PairingPrompt::hide() {
    if (window_) window_->hide();
}

}  // namespace zivav
