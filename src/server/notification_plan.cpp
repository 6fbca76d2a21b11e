#include "server/notification_plan.hpp"

namespace zivav {
namespace {

std::string titleOf(const NeedsYouAgent& agent) {
    return agent.project + " needs you";
}

std::string bodyOf(const NeedsYouAgent& agent) {
    std::string body = agent.reason + "\n" + agent.source;
    if (!agent.branch.empty()) body += " \u00b7 " + agent.branch;
    return body;
}

}  // namespace

void NotificationPlan::show(std::vector<NotificationStep>& steps, const std::string& key, std::string title,
                            std::string body) {
    const bool shown = !shown_.insert(key).second;
    steps.push_back({shown ? NotificationStep::Kind::replace : NotificationStep::Kind::show, key, std::move(title),
                     std::move(body)});
}

void NotificationPlan::close(std::vector<NotificationStep>& steps, const std::string& key) {
    if (shown_.erase(key) > 0) steps.push_back({NotificationStep::Kind::close, key, {}, {}});
}

std::vector<NotificationStep> NotificationPlan::apply(const NeedsYouChange& change) {
    std::vector<NotificationStep> steps;
    for (const std::string& id : change.ended) {
        close(steps, id);
        if (summarized_.erase(id) > 0 && summarized_.empty()) close(steps, kSummaryKey);
    }
    if (change.burst) {
        std::string body;
        for (const auto& agent : change.started) {
            summarized_.insert(agent.id);
            body += (body.empty() ? "" : "\n") + agent.project + " " + agent.reason;
        }
        show(steps, kSummaryKey, burstSummary(change.started), std::move(body));
    } else {
        for (const auto& agent : change.started) show(steps, agent.id, titleOf(agent), bodyOf(agent));
    }
    for (const auto& agent : change.updated) {
        if (summarized_.contains(agent.id)) continue;  // the summary stands for it
        show(steps, agent.id, titleOf(agent), bodyOf(agent));
    }
    return steps;
}

std::vector<NotificationStep> NotificationPlan::closeAll() {
    std::vector<NotificationStep> steps;
    while (!shown_.empty()) {
        const std::string key = *shown_.begin();  // a copy: close erases the set's own
        close(steps, key);
    }
    summarized_.clear();
    return steps;
}

}  // namespace zivav
