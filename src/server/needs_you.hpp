// Episodes of agents that need the user: when one begins (an agent enters
// needsYou), changes (what it waits on) and ends (it leaves). The desktop
// notifications and the --on-needs-you command follow them. Main thread only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/agent.hpp"

namespace zivav {

// One agent that needs the user, in words.
struct NeedsYouAgent {
    std::string id;
    std::string project;
    std::string source;  // "claude" or "codex"
    std::string branch;  // "" without one
    std::string tool;    // "" without one
    // "asks a question", "wants a plan approved", "asks for permission" or
    // "<tool> has waited 5 minutes".
    std::string reason;
    bool operator==(const NeedsYouAgent&) const = default;
};

NeedsYouAgent needsYouAgent(const AgentSnapshot& agent, TimePoint now);

// What an agent in needsYou waits on, from its pending tool and how long it has waited.
std::string needsYouReason(const AgentSnapshot& agent, TimePoint now);

struct NeedsYouChange {
    std::vector<NeedsYouAgent> started;  // new episodes
    std::vector<NeedsYouAgent> updated;  // an episode goes on with other words, or is back after a flicker
    std::vector<std::string> ended;      // ids of agents that left needsYou
    // The agents already needing the user at the first look, or more than three
    // starting within kBurstSpan, however the scans fall between them: one
    // summary ("3 agents need you: shop, api, docs") in place of a
    // notification each.
    bool burst = false;
    // Agents that started within kBurstSpan before this burst and were told
    // alone: the summary takes them in.
    std::vector<NeedsYouAgent> folded = {};
    bool empty() const { return started.empty() && updated.empty() && ended.empty(); }
};

// The most bytes of a project's name in a summary of several agents.
inline constexpr std::size_t kSummaryNameBytes = 64;

// "3 agents need you: shop, api, docs"; "5 agents need you: shop, api, docs, …"
// (three names at most, each cut to kSummaryNameBytes).
std::string burstSummary(const std::vector<NeedsYouAgent>& agents);

// The agents of a burst as one, for the --on-needs-you command: no id,
// "shop, api, docs, …" as the project, the summary as the reason.
NeedsYouAgent burstAgent(const std::vector<NeedsYouAgent>& agents);

class NeedsYouEpisodes {
  public:
    // An agent back in needsYou within this time of leaving it is the same episode.
    static constexpr std::chrono::seconds kFlicker{10};
    // Agents that start needing the user within this span start together.
    static constexpr std::chrono::seconds kBurstSpan{1};

    NeedsYouChange update(const TavroSnapshot& snapshot, TimePoint now);

  private:
    struct Episode {
        NeedsYouAgent agent;
        bool active = true;
        TimePoint leftAt;
    };
    std::map<std::string, Episode> episodes_;
    // Episodes begun within kBurstSpan and told alone: when, and whose.
    std::vector<std::pair<TimePoint, std::string>> toldAlone_;
    std::optional<TimePoint> lastBurst_;  // those starting within kBurstSpan of it join it
    bool first_ = true;
};

}  // namespace zivav
