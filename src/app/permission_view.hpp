// An agent's permission request in the menu: what it would run (whole, with
// terminal controls written out), the model's own words marked as such, the
// agent, folder and branch, the time left before its terminal asks, and Allow
// and Deny. Allow stays disabled for its first moments on screen, as a
// pairing request's does, so a click meant for something else cannot allow a
// command. A request that ended elsewhere says how, without buttons, until it
// goes. Main thread.
#pragma once

#include <QFrame>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/keyed_list.hpp"
#include "model/permission_request.hpp"

class QLabel;
class QPushButton;

namespace zivav {

class PermissionView : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kArmingDelayMs = 1500;

    PermissionView(PermissionRequest request, std::function<void(bool allow)> answer, QWidget* parent = nullptr);

    const PermissionRequest& request() const { return request_; }
    QPushButton* allowButton() const { return allow_; }
    QPushButton* denyButton() const { return deny_; }
    // The time left, as of `now`.
    void tick(TimePoint now);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    PermissionRequest request_;
    std::function<void(bool)> answer_;
    QLabel* when_;
    QPushButton* allow_ = nullptr;
    QPushButton* deny_ = nullptr;
    QTimer arming_;
};

// The permission requests' views in the menu.
class PermissionList : public KeyedList<PermissionView, PermissionRequest> {
  public:
    PermissionList(std::function<void(const std::string& id, bool allow)> answer, QWidget* parent = nullptr);

    void setRequests(const std::vector<PermissionRequest>& requests, TimePoint now);
    void tick(TimePoint now);
};

}  // namespace zivav
