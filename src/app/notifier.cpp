#include "app/notifier.hpp"

namespace zivav {

void DesktopNotifier::apply(const NeedsYouChange& change) {
    carryOut(plan_.apply(change, currentTime()));
}

void DesktopNotifier::closeAll() {
    carryOut(plan_.closeAll());
}

void DesktopNotifier::carryOut(const std::vector<NotificationStep>& steps) {
    for (const NotificationStep& step : steps) {
        if (step.kind == NotificationStep::Kind::close) {
            close(step.key);
        } else {
            notify(step.key, step.title, step.body, step.kind == NotificationStep::Kind::replace);
        }
    }
    if (!plan_.waiting()) return due_.stop();
    if (due_.isActive()) return;
    due_.setSingleShot(true);
    due_.start(std::chrono::milliseconds(static_cast<int>(1000 / NotificationPlan::kPerSecond)));
}

}  // namespace zivav
