/*
 * Shows notifications through the freedesktop notification service on the session bus, and only
 * with asynchronous calls. notify sends Notify with the id to replace, taken from ids_ or, when
 * asked, from closedIds_. It marks the key pending until the reply brings the new id. A close that
 * comes in the meantime is noted in closeWhenShown_ and carried out once the id is known. close
 * sends CloseNotification and moves the id to closedIds_, so a quick return can reuse it. The
 * service's ActionInvoked and NotificationClosed signals, connected in the constructor, map ids
 * back to keys, either to emit this object's signals or to forget ids.
 */
#include "app/notifier.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace zivav {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kGoToIt = QStringLiteral("Go to it");
}  // namespace

DesktopNotifier::DesktopNotifier(Logger log, QObject* parent) : QObject(parent), log_(std::move(log)) {
    // carryOut runs the steps now due and restarts this single-shot timer while the plan still
    // waits.
    connect(&due_, &QTimer::timeout, this, [this] { carryOut(plan_.due(currentTime())); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::notify(const std::string& key, const std::string& title, const std::string& body, bool replace,
                             bool answers) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus nothing is sent, and unavailable logs this only once until a later reply
    // succeeds.
    if (!bus.isConnected()) return unavailable(bus.lastError().message());
    auto it = ids_.find(key);
    auto wasClosed = closedIds_.find(key);
    // Picks the shown id first. Otherwise, with replace, it takes the id this key had when last
    // closed. Otherwise it uses 0, which asks the service for a new notification.
    const uint replaces = it != ids_.end()                           ? it->second
                          : replace && wasClosed != closedIds_.end() ? wasClosed->second
                                                                     : 0;
    // A closed id is offered to at most one Notify, and it is dropped even when replace was false.
    if (wasClosed != closedIds_.end()) closedIds_.erase(wasClosed);
    // The Notify arguments go in the spec's order: app name, id to replace, icon, summary, body,
    // actions as id and label pairs, hints, and -1 for the server's own timeout.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Servers may read markup in the body: names from files are text.
    call << QStringLiteral("Zivav Areri") << replaces << QStringLiteral("zivav-areri") << QString::fromStdString(title)
         << QString::fromStdString(body).toHtmlEscaped()
         << (key == NotificationPlan::kSummaryKey
                 ? QStringList{QStringLiteral("default"), QStringLiteral("Open Zivav Areri")}
             : answers ? QStringList{QStringLiteral("default"), kGoToIt, QStringLiteral("allow"),
                                     QStringLiteral("Allow"), QStringLiteral("deny"), QStringLiteral("Deny")}
                       : QStringList{QStringLiteral("default"), kGoToIt, QStringLiteral("go"), kGoToIt})
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
                        {QStringLiteral("desktop-entry"), QStringLiteral("zivav-areri")}}
         << -1;
    // Never waited for on the main thread: a stuck service must not stop the tick.
    pending_.insert(key);
    // A new show cancels a close that was waiting on the previous call's id.
    closeWhenShown_.erase(key);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        pending_.erase(key);
        // Taken out before the error check, so a failed show leaves no close waiting.
        const bool closed = closeWhenShown_.erase(key) > 0;
        if (reply.isError()) return unavailable(reply.error().message());
        // A working reply lets a later failure be logged again.
        saidUnavailable_ = false;
        ids_[key] = reply.value();
        // A close asked for while the call was pending is carried out now that the id exists.
        if (closed) close(key);
    });
}

void DesktopNotifier::unavailable(const QString& why) {
    if (saidUnavailable_) return;
    log_("notifications: no notification service answers on the session bus (" + why.toStdString() +
         "); agents that need you are shown in the icon only");
    saidUnavailable_ = true;
}

void DesktopNotifier::close(const std::string& key) {
    // While a call is pending, the close is deferred to its reply; an older id still in ids_ is
    // closed right away as well.
    if (pending_.contains(key)) closeWhenShown_.insert(key);
    auto it = ids_.find(key);
    if (it == ids_.end()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << it->second;
    QDBusConnection::sessionBus().asyncCall(call);
    // Kept for an agent back at once; a plan replaces within seconds or never.
    if (closedIds_.size() >= 256) closedIds_.clear();
    closedIds_[key] = it->second;
    ids_.erase(it);
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    // Ids that are not in ids_, such as other applications' notifications, match nothing and are
    // ignored.
    for (const auto& [key, shown] : ids_) {
        if (shown != id) continue;
        if (action == QStringLiteral("allow") || action == QStringLiteral("deny")) {
            auto asking = asking_.find(key);
            // Allow or Deny answers the agent's current request by its id, and does nothing if
            // that request is no longer open.
            if (asking != asking_.end()) emit answerPermission(asking->second.id, action == QStringLiteral("allow"));
            return;
        }
        if (action != QStringLiteral("default") && action != QStringLiteral("go")) return;
        if (key == NotificationPlan::kSummaryKey) return emit activated();
        return emit goToAgent(key);
    }
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    // Dismissed by the user or expired: a later change shows a new one.
    std::erase_if(ids_, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace zivav
