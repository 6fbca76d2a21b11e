// Desktop notifications on macOS: the user-notification framework. A request's
// identifier is the episode's key, so a newer one replaces it in place; a
// click on one (its default action) asks for the menu.
#include "app/notifier.hpp"

#import <UserNotifications/UserNotifications.h>

#include <QMetaObject>
#include <QPointer>

using zivav::DesktopNotifier;

@interface ZivavNotificationDelegate : NSObject <UNUserNotificationCenterDelegate>
@property(nonatomic, assign) QPointer<DesktopNotifier>* owner;
@end

@implementation ZivavNotificationDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    if ([response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier]) {
        QPointer<DesktopNotifier> owner = *self.owner;
        QMetaObject::invokeMethod(
            owner.data(), [owner] { if (owner) emit owner->activated(); }, Qt::QueuedConnection);
    }
    completionHandler();
}
// Shown even while the program is in front (it is a menu-bar program: it always is).
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    completionHandler(UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionList);
}
@end

namespace zivav {
namespace {

const std::string kSummary = "\x1fsummary";

NSString* toNS(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()] ?: @""; }

std::string bodyOf(const NeedsYouAgent& agent) {
    std::string body = agent.reason + "\n" + agent.source;
    if (!agent.branch.empty()) body += " · " + agent.branch;
    return body;
}

}  // namespace

DesktopNotifier::DesktopNotifier(Logger log, QObject* parent) : QObject(parent), log_(std::move(log)) {
    static QPointer<DesktopNotifier> owner;
    owner = this;
    static ZivavNotificationDelegate* delegate = [[ZivavNotificationDelegate alloc] init];
    delegate.owner = &owner;
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    center.delegate = delegate;
    Logger said = log_;
    [center requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                          completionHandler:^(BOOL granted, NSError* error) {
                              if (!granted) said("notifications: not allowed by the system; agents that need you are shown in the icon only");
                          }];
}

void DesktopNotifier::apply(const NeedsYouChange& change) {
    for (const std::string& id : change.ended) {
        close(id);
        if (summarized_.erase(id) > 0 && summarized_.empty()) close(kSummary);
    }
    if (change.burst) {
        std::string body;
        for (const auto& agent : change.started) {
            summarized_.insert(agent.id);
            body += (body.empty() ? "" : "\n") + agent.project + " " + agent.reason;
        }
        notify(kSummary, QString::fromStdString(burstSummary(change.started)), QString::fromStdString(body));
    } else {
        for (const auto& agent : change.started) {
            notify(agent.id, QString::fromStdString(agent.project + " needs you"), QString::fromStdString(bodyOf(agent)));
        }
    }
    for (const auto& agent : change.updated) {
        if (summarized_.contains(agent.id)) continue;
        notify(agent.id, QString::fromStdString(agent.project + " needs you"), QString::fromStdString(bodyOf(agent)));
    }
}

void DesktopNotifier::closeAll() {
    [[UNUserNotificationCenter currentNotificationCenter] removeAllDeliveredNotifications];
    ids_.clear();
    summarized_.clear();
}

void DesktopNotifier::notify(const std::string& key, const QString& title, const QString& body) {
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = title.toNSString();
    content.body = body.toNSString();
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:toNS(key) content:content trigger:nil];
    [[UNUserNotificationCenter currentNotificationCenter] addNotificationRequest:request withCompletionHandler:nil];
    ids_[key] = 1;  // the identifier is the key itself
}

void DesktopNotifier::close(const std::string& key) {
    if (ids_.erase(key) == 0) return;
    [[UNUserNotificationCenter currentNotificationCenter] removeDeliveredNotificationsWithIdentifiers:@[ toNS(key) ]];
}

void DesktopNotifier::actionInvoked(uint, const QString&) {}
void DesktopNotifier::notificationClosed(uint, uint) {}

}  // namespace zivav
