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
            owner.data(),
            [owner] {
                if (owner) emit owner->activated();
            },
            Qt::QueuedConnection);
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

NSString* toNS(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()] ?: @"";
}

}  // namespace

DesktopNotifier::DesktopNotifier(Logger log, QObject* parent) : QObject(parent), log_(std::move(log)) {
    connect(&due_, &QTimer::timeout, this, [this] { carryOut(plan_.due(currentTime())); });
    static QPointer<DesktopNotifier> owner;
    owner = this;
    static ZivavNotificationDelegate* delegate = [[ZivavNotificationDelegate alloc] init];
    delegate.owner = &owner;
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    center.delegate = delegate;
    Logger said = log_;
    [center requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                          completionHandler:^(BOOL granted, NSError* error) {
                            if (!granted)
                                said("notifications: not allowed by the system; agents that need you are shown in the "
                                     "icon only");
                          }];
}

void DesktopNotifier::notify(const std::string& key, const std::string& title, const std::string& body, bool, bool) {
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = toNS(title);
    content.body = toNS(body);
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:toNS(key)
                                                                          content:content
                                                                          trigger:nil];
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
