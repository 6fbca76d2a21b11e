// Desktop notifications of agents that need the user, through the freedesktop
// notification service on the session bus (org.freedesktop.Notifications):
// one notification per episode, replaced in place while it lasts and closed
// when the agent stops needing the user; a burst is one summary. A click on a
// notification (its default action) asks for the menu. Without a service on
// the bus: one log line, and nothing else changes. Main thread.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <set>
#include <string>

#include "log/log.hpp"
#include "server/needs_you.hpp"

namespace zivav {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(Logger log, QObject* parent = nullptr);

    void apply(const NeedsYouChange& change);
    // Closes every notification it showed (the user turned them off).
    void closeAll();

signals:
    void activated();

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    // Shows (or replaces, when `key` has one) a notification; its id arrives later.
    void notify(const std::string& key, const QString& title, const QString& body);
    void close(const std::string& key);
    // Says once that nothing is shown, and why.
    void unavailable(const QString& why);

    Logger log_;
    std::map<std::string, uint> ids_;  // an agent's id, or the summary's key, to its notification
    std::set<std::string> pending_;         // shown, its id not known yet
    std::set<std::string> closeWhenShown_;  // closed before its id was known
    std::set<std::string> summarized_;  // agents told in the summary
    bool saidUnavailable_ = false;
};

}  // namespace zivav
