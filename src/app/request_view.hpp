// One pending pairing request on screen: who asks, the comparison code, and
// the two answers. Allow stays disabled for the first 1.5 seconds the view is
// on screen, so a click meant for something else cannot approve a TV; it has
// no keyboard shortcut and takes no focus. Escape denies where the view says
// so (the panel); in the menu Escape closes the menu instead. Main thread.
#pragma once

#include <QFrame>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/keyed_list.hpp"
#include "server/pairing_types.hpp"

class QPushButton;

namespace zivav {

class PairingRequestView : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kArmingDelayMs = 1500;

    PairingRequestView(PairingRequest request, std::function<void(bool allow)> answer, bool escapeDenies = true,
                       QWidget* parent = nullptr);

    const PairingRequest& request() const { return request_; }
    bool armed() const { return armed_; }
    QPushButton* allowButton() const { return allow_; }
    QPushButton* denyButton() const { return deny_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    PairingRequest request_;
    std::function<void(bool)> answer_;
    bool escapeDenies_;
    bool armed_ = false;
    QTimer arming_;  // single shot, on the monotonic clock
    QPushButton* allow_;
    QPushButton* deny_;
};

// The pairing requests' views, in the panel and the menu.
class RequestList : public KeyedList<PairingRequestView, PairingRequest> {
  public:
    RequestList(std::function<void(const std::string& id, bool allow)> answer, int spacing, bool escapeDenies,
                QWidget* parent = nullptr);

    void setRequests(const std::vector<PairingRequest>& requests) { setItems(requests); }
};

}  // namespace zivav
