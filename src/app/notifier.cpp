#include "app/notifier.hpp"

namespace zivav {

void DesktopNotifier::apply(const NeedsYouChange& change) {
    carryOut(plan_.apply(change));
}

void DesktopNotifier::closeAll() {
    carryOut(plan_.closeAll());
}

void DesktopNotifier::carryOut(const std::vector<NotificationStep>& steps) {
    for (const NotificationStep& step : steps) {
        if (step.kind == NotificationStep::Kind::close) {
            close(step.key);
        } else {
            notify(step.key, step.title, step.body);
        }
    }
}

}  // namespace zivav
