/*
 * Turns agent snapshots into descriptions of who needs the user and tracks those as episodes
 * across scans. `update` starts, updates and ends episodes per agent, keeps an ended one for a
 * flicker period so a quick return counts as the same episode, and decides when starts should be
 * told together as one burst. `burstSummary` and `burstAgent` give such a burst its words.
 */
#include "server/needs_you.hpp"

#include <set>

#include "model/graphemes.hpp"
#include "model/needs_you_rule.hpp"

namespace zivav {
namespace {

// More than this many starting together are told as one.
constexpr std::size_t kMostTold = 3;

}  // namespace

NeedsYouAgent needsYouAgent(const AgentSnapshot& agent, TimePoint now) {
    return {agent.id,
            agent.project,
            std::string(rawValue(agent.source)),
            agent.branch.value_or(""),
            agent.currentTool.value_or(""),
            needsYouReason(agent, now)};
}

std::string needsYouReason(const AgentSnapshot& agent, TimePoint now) {
    const NeedsYouWhy why = needsYouWhy(agent, now);
    // Only a stuck call names its tool; other reasons take the fixed words for their kind.
    if (why == NeedsYouWhy::stuckCall) return agent.currentTool.value_or("") + " has waited 5 minutes";
    return std::string(needsYouWords(why));
}

std::string burstSummary(const std::vector<NeedsYouAgent>& agents) {
    // Repeated project names are skipped before the cap is checked, so agents in "shop", "shop",
    // "api" give "3 agents need you: shop, api"; a fourth distinct name ends the text with ", …"
    // instead of being added.
    std::string text = agents.size() == 1 ? "1 agent needs you" : std::to_string(agents.size()) + " agents need you";
    // A few names, each short: the count says how many there are.
    std::set<std::string> named;
    for (const auto& agent : agents) {
        if (named.contains(agent.project)) continue;
        if (named.size() == kMostTold) return text + ", …";
        named.insert(agent.project);
        text += (named.size() == 1 ? ": " : ", ") + boundedText(agent.project, kSummaryNameBytes);
    }
    return text;
}

NeedsYouAgent burstAgent(const std::vector<NeedsYouAgent>& agents) {
    NeedsYouAgent burst;
    burst.reason = burstSummary(agents);
    // The count prefix holds no ": ", so the first one found is the one before the names; with no
    // agents there is none and the project stays "".
    const std::size_t names = burst.reason.find(": ");
    burst.project = names == std::string::npos ? "" : burst.reason.substr(names + 2);
    return burst;
}

NeedsYouChange NeedsYouEpisodes::update(const TavroSnapshot& snapshot, TimePoint now) {
    NeedsYouChange change;
    std::set<std::string> needing;
    for (const AgentSnapshot& agent : snapshot.agents) {
        if (agent.state != AgentState::needsYou) continue;
        needing.insert(agent.id);
        NeedsYouAgent told = needsYouAgent(agent, now);
        auto it = episodes_.find(agent.id);
        // A brand-new agent starts an episode; one whose inactive episode still exists (it left
        // within kFlicker) or whose words changed is reported as updated, not started.
        if (it == episodes_.end()) {
            episodes_.emplace(agent.id, Episode{told, true, {}});
            change.started.push_back(std::move(told));
        } else if (!it->second.active || it->second.agent != told) {
            it->second = Episode{told, true, {}};
            change.updated.push_back(std::move(told));
        }
    }
    // Agents absent from this scan: an active episode ends now and is kept inactive; after more
    // than kFlicker (10 s) inactive it is dropped, so a return after that is a new start.
    for (auto it = episodes_.begin(); it != episodes_.end();) {
        Episode& episode = it->second;
        if (needing.contains(it->first)) {
            ++it;
        } else if (episode.active) {
            episode.active = false;
            episode.leftAt = now;
            change.ended.push_back(it->first);
            ++it;
        } else if (secondsBetween(episode.leftAt, now) > static_cast<double>(kFlicker.count())) {
            it = episodes_.erase(it);
        } else {
            ++it;
        }
    }
    // Keeps only alone-told starts from the last kBurstSpan whose episode is still active; those
    // are the ones a burst can still fold in.
    std::erase_if(toldAlone_, [&](const auto& told) {
        const auto episode = episodes_.find(told.second);
        return secondsBetween(told.first, now) > static_cast<double>(kBurstSpan.count()) ||
               episode == episodes_.end() || !episode->second.active;
    });
    const bool burstGoesOn = lastBurst_ && secondsBetween(*lastBurst_, now) <= static_cast<double>(kBurstSpan.count());
    // E.g. two agents told alone at 0 s and two more starting at 0.5 s give 2 + 2 > 3, so this
    // scan is a burst and the two earlier ones are folded into it; a start at 1.2 s then joins it
    // because the burst at 0.5 s is within 1 s.
    const bool together = burstGoesOn || change.started.size() + toldAlone_.size() > kMostTold;
    change.burst = !change.started.empty() && (first_ || together);
    first_ = false;
    // What the first look finds waiting did not start together: it holds no later start.
    if (change.burst && together) lastBurst_ = now;
    if (change.burst) {
        for (const auto& [at, id] : toldAlone_) change.folded.push_back(episodes_.at(id).agent);
        toldAlone_.clear();
    } else {
        // Not a burst: each start is told on its own and remembered so a burst within kBurstSpan
        // can fold it in.
        for (const NeedsYouAgent& agent : change.started) toldAlone_.emplace_back(now, agent.id);
    }
    return change;
}

}  // namespace zivav
