// Desktop notifications of agents that need the user: the plan says what to
// show, replace and close (notification_plan.hpp); the per-system file shows
// it, through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications) or the user-notification framework. A
// click on a notification (its default action) asks for the menu. Without a
// service: one log line, and nothing else changes. Main thread.
// An agent's notification goes to the agent: its default action, and a
// "Go to it" button where the service shows actions. While the agent's
// permission request is open, its notification shows the command, with Allow
// and Deny where the service shows actions.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "model/permission_request.hpp"
#include "server/needs_you.hpp"
#include "server/notification_plan.hpp"

namespace zivav {

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(Logger log, QObject* parent = nullptr);

    void apply(const NeedsYouChange& change);
    // Closes every notification it showed (the user turned them off).
    void closeAll();
    void showPermissions(const std::vector<PermissionRequest>& requests);

  signals:
    void activated();  // the summary, or a notification of a service that tells no more
    void goToAgent(const std::string& agentId);
    void answerPermission(const std::string& requestID, bool allow);

  private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

  private:
    // Shows (or replaces, when `key` has one, or with `replace` the one it had
    // just closed) a notification; its id arrives later.
    void notify(const std::string& key, const std::string& title, const std::string& body, bool replace,
                bool answers = false);
    // The plan's notification, or the agent's open request in its place.
    void show(const std::string& key, const std::string& title, const std::string& body, bool replace);
    void notifyAsking(const std::string& key, bool replace);
    void close(const std::string& key);
    void carryOut(const std::vector<NotificationStep>& steps);
    // Says once that nothing is shown, and why.
    void unavailable(const QString& why);

    NotificationPlan plan_;
    Logger log_;
    std::map<std::string, uint> ids_;        // an agent's id, or the summary's key, to its notification
    std::map<std::string, uint> closedIds_;  // the same, of those closed since the plan last replaced
    std::set<std::string> pending_;          // shown, its id not known yet
    std::set<std::string> closeWhenShown_;   // closed before its id was known
    bool saidUnavailable_ = false;
    QTimer due_;                                                          // while the plan's summary waits for room
    std::map<std::string, PermissionRequest> asking_;                     // an agent's id to its open request
    std::map<std::string, std::pair<std::string, std::string>> planned_;  // a key to the plan's title and body
};

}  // namespace zivav
