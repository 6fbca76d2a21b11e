/*
 * Turns the notification plan's steps into shown and closed notifications, and puts an agent's
 * open permission request in place of the plan's text while that request lasts. apply and closeAll
 * pass the plan's steps to carryOut, and show records each step's title and body in planned_. When
 * showPermissions finds a request answered or gone, it uses planned_ to go back to the plan's
 * text. It compares open requests by agent with the previous set and redraws only the agents whose
 * request appeared, changed id or went. The timer due_ runs only while the plan waits.
 */
#include "app/notifier.hpp"

#include "model/graphemes.hpp"

namespace zivav {

void DesktopNotifier::apply(const NeedsYouChange& change) {
    carryOut(plan_.apply(change, currentTime()));
}

void DesktopNotifier::closeAll() {
    carryOut(plan_.closeAll());
}

void DesktopNotifier::show(const std::string& key, const std::string& title, const std::string& body, bool replace) {
    planned_[key] = {title, body};
    // The plan's text stays in planned_ while the request's command is shown instead.
    if (asking_.contains(key)) return notifyAsking(key, replace);
    notify(key, title, body, replace);
}

void DesktopNotifier::notifyAsking(const std::string& key, bool replace) {
    const PermissionRequest& r = asking_.at(key);
    std::string text = boundedText(visibleControls(r.command), 400);
    if (!r.description.empty()) {
        text += "\nThe model's words: \u201c" + boundedText(visibleControls(r.description), 200) + "\u201d";
    }
    text += "\n" + std::string(rawValue(r.source)) + " in " + visibleControls(r.folder);
    notify(key, withoutBidiControls(r.project) + " asks to run", text, replace, true);
}

void DesktopNotifier::showPermissions(const std::vector<PermissionRequest>& requests) {
    std::map<std::string, PermissionRequest> asking;
    for (const PermissionRequest& r : requests) {
        // One open request per agent: if two are open for the same agent, the later one in the
        // list wins.
        if (r.end == PermissionRequest::End::open) asking[r.agentID] = r;
    }
    std::vector<std::string> changed;
    for (const auto& [agent, r] : asking) {
        auto before = asking_.find(agent);
        if (before == asking_.end() || before->second.id != r.id) changed.push_back(agent);
    }
    for (const auto& [agent, r] : asking_) {
        if (!asking.contains(agent)) changed.push_back(agent);
    }
    asking_ = std::move(asking);
    for (const std::string& agent : changed) {
        auto planned = planned_.find(agent);
        if (asking_.contains(agent)) {
            notifyAsking(agent, true);
        } else if (planned != planned_.end()) {
            // Answered or gone: what the plan showed, without the buttons.
            notify(agent, planned->second.first, planned->second.second, true);
        } else {
            close(agent);
        }
    }
}

void DesktopNotifier::carryOut(const std::vector<NotificationStep>& steps) {
    for (const NotificationStep& step : steps) {
        if (step.kind == NotificationStep::Kind::close) {
            planned_.erase(step.key);
            close(step.key);
        } else {
            show(step.key, step.title, step.body, step.kind == NotificationStep::Kind::replace);
        }
    }
    // With nothing waiting the timer stops. A timer already running is left alone, so each new
    // change does not push the due time later.
    if (!plan_.waiting()) return due_.stop();
    if (due_.isActive()) return;
    due_.setSingleShot(true);
    // For example, with kPerSecond at 2 the next due check comes after 500 ms.
    due_.start(std::chrono::milliseconds(static_cast<int>(1000 / NotificationPlan::kPerSecond)));
}

}  // namespace zivav
