// PairingPrompt: owns the floating "Pair a TV" panel that lists every
// pending pairing request. The panel is made on the first show and kept for
// the life of the process; its close button only hides it. It floats above
// other windows and appears without taking focus from the user's window.
// Main thread.
#pragma once

#include <QWidget>
#include <memory>

namespace zivav {

class TavroController;
class RequestList;

// The panel's content: one request view per pending request of the controller.
class PromptView : public QWidget {
    Q_OBJECT
  public:
    explicit PromptView(TavroController& tavro, QWidget* parent = nullptr);
    RequestList& list() const { return *list_; }

  private:
    RequestList* list_;
};

class PairingPrompt {
  public:
    PairingPrompt();
    ~PairingPrompt();
    PairingPrompt(const PairingPrompt&) = delete;
    PairingPrompt& operator=(const PairingPrompt&) = delete;

    // Makes the panel on first use (centred on the screen), then brings it to
    // the front without activating it.
    void show(TavroController& tavro);
    // Takes the panel off the screen, if there is one.
    void hide();

    QWidget* window() const { return window_.get(); }  // null before the first show
    PromptView* view() const { return view_; }

  private:
    // As tall as what it holds (at least 220 pixels): it shrinks when a request goes.
    void fit();

    std::unique_ptr<QWidget> window_;
    PromptView* view_ = nullptr;
};

}  // namespace zivav
