/*
 * Turns each change in the needs-you episodes into show, replace and close steps for a notifier.
 * apply() closes what ended, folds agents into the summary, then gives each new or updated episode
 * its own notification while room() grants a token, and sends the rest to the summary; due()
 * retries the waiting summary alone. shown_, closed_ and summarized_ carry over between calls, so
 * the kind of each step depends on earlier calls. Single notifications and the summary draw on one
 * token bucket.
 */
#include "server/notification_plan.hpp"

#include <algorithm>

#include "model/graphemes.hpp"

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

// Inclusive: a gap exactly equal to kFlicker's count still counts as within the window.
bool withinFlicker(TimePoint at, TimePoint now) {
    return secondsBetween(at, now) <= static_cast<double>(NeedsYouEpisodes::kFlicker.count());
}

}  // namespace

// Refills only when time moves forward, capped at kBurst. Example: 4 tokens at 0, three shows
// leave 1; at 0.1 it is 1.1 and one more show leaves 0.1; at 0.2 only 0.2, so no room until 1.2.
// Since filledAt_ starts at the epoch, the first call finds the bucket full.
bool NotificationPlan::room(TimePoint now) {
    if (now > filledAt_) {
        tokens_ = std::min(kBurst, tokens_ + secondsBetween(filledAt_, now) * kPerSecond);
        filledAt_ = now;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

void NotificationPlan::show(std::vector<NotificationStep>& steps, const std::string& key, std::string title,
                            std::string body, TimePoint now) {
    // Back within the flicker window: in the place of the one just closed.
    auto closed = closed_.find(key);
    const bool back = closed != closed_.end() && withinFlicker(closed->second, now);
    if (closed != closed_.end()) closed_.erase(closed);
    // A key still shown becomes a replace. The closed_ entry is dropped either way, so a later
    // return is judged afresh.
    const bool shown = !shown_.insert(key).second;
    steps.push_back({shown || back ? NotificationStep::Kind::replace : NotificationStep::Kind::show, key,
                     std::move(title), std::move(body)});
}

void NotificationPlan::close(std::vector<NotificationStep>& steps, const std::string& key, TimePoint now) {
    // A key never shown yields no step and is not recorded as closed.
    if (shown_.erase(key) == 0) return;
    steps.push_back({NotificationStep::Kind::close, key, {}, {}});
    // Pruning here keeps closed_ to keys closed within the window.
    std::erase_if(closed_, [&](const auto& entry) { return !withinFlicker(entry.second, now); });
    closed_[key] = now;
}

void NotificationPlan::summarize(const NeedsYouAgent& agent) {
    // An agent already summarized is overwritten in place, so its line keeps its position.
    auto it = std::find_if(summarized_.begin(), summarized_.end(), [&](const auto& a) { return a.id == agent.id; });
    if (it == summarized_.end()) {
        summarized_.push_back(agent);
    } else {
        *it = agent;
    }
    summaryWaits_ = true;
}

void NotificationPlan::showSummary(std::vector<NotificationStep>& steps, TimePoint now) {
    // The order matters: a token is spent only when a summary actually waits.
    if (!summaryWaits_ || summarized_.empty() || !room(now)) return;
    summaryWaits_ = false;
    std::string body;
    for (std::size_t i = 0; i < summarized_.size() && i < kSummaryLines; ++i) {
        body += (body.empty() ? "" : "\n") + boundedText(summarized_[i].project, kSummaryNameBytes) + " " +
                summarized_[i].reason;
    }
    // Example: 7 summarized agents give 5 lines, then "and 2 more".
    if (summarized_.size() > kSummaryLines) {
        body += "\nand ";
        body += std::to_string(summarized_.size() - kSummaryLines);
        body += " more";
    }
    show(steps, kSummaryKey, burstSummary(summarized_), std::move(body), now);
}

std::vector<NotificationStep> NotificationPlan::apply(const NeedsYouChange& change, TimePoint now) {
    std::vector<NotificationStep> steps;
    for (const std::string& id : change.ended) {
        close(steps, id, now);
        // Only removing the last summarized agent closes the summary; while others remain it stays
        // as shown and is not redrawn.
        const auto told = std::erase_if(summarized_, [&](const auto& a) { return a.id == id; });
        if (told > 0 && summarized_.empty()) {
            summaryWaits_ = false;
            close(steps, kSummaryKey, now);
        }
    }
    // Told alone a moment ago, now one of a burst: the summary stands for them.
    for (const auto& agent : change.folded) {
        close(steps, agent.id, now);
        summarize(agent);
    }
    for (const auto& agent : change.started) {
        // In a burst room() is not called, so joining the summary spends no token.
        if (change.burst || !room(now)) {
            summarize(agent);
        } else {
            show(steps, agent.id, titleOf(agent), bodyOf(agent), now);
        }
    }
    for (const auto& agent : change.updated) {
        const bool told =
            std::any_of(summarized_.begin(), summarized_.end(), [&](const auto& a) { return a.id == agent.id; });
        if (told) continue;  // the summary stands for it
        if (room(now)) {
            show(steps, agent.id, titleOf(agent), bodyOf(agent), now);
        } else {
            // Closed first so the agent is not told both alone and in the summary.
            close(steps, agent.id, now);
            summarize(agent);
        }
    }
    showSummary(steps, now);
    return steps;
}

std::vector<NotificationStep> NotificationPlan::due(TimePoint now) {
    std::vector<NotificationStep> steps;
    showSummary(steps, now);
    return steps;
}

// tokens_ is kept, so turning notifications off and on gives no fresh burst; closed_ is cleared,
// so a later show is a show, not a replace.
std::vector<NotificationStep> NotificationPlan::closeAll() {
    std::vector<NotificationStep> steps;
    for (const auto& key : shown_) steps.push_back({NotificationStep::Kind::close, key, {}, {}});
    shown_.clear();
    closed_.clear();
    summarized_.clear();
    summaryWaits_ = false;
    return steps;
}

}  // namespace zivav
