// What the desktop notifications do about needs-you episodes, as a plan the
// per-system notifiers carry out: one notification per episode, replaced in
// place while it lasts and closed when the agent stops needing the user; a
// burst is one summary, closed once every agent it told of is done. Whatever
// the agents do, the notifications stay few: at most kBurst shown or
// replaced at once and kPerSecond a second after that; an episode without
// room joins the summary, which waits for room itself (due()). An agent back
// within the flicker window takes the place of its closed notification.
// Pure; main thread only (one plan per notifier).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/time.hpp"
#include "server/needs_you.hpp"

namespace zivav {

struct NotificationStep {
    enum class Kind { show, replace, close };
    Kind kind = Kind::show;
    std::string key;    // an agent's id, or kSummaryKey
    std::string title;  // plain text: a notifier escapes it if its service reads markup
    std::string body;
    bool operator==(const NotificationStep&) const = default;
};

class NotificationPlan {
  public:
    static constexpr const char* kSummaryKey = "\x1fsummary";  // no agent id looks like it
    static constexpr double kBurst = 4;
    static constexpr double kPerSecond = 1;
    // Lines of the summary's body; more are counted in a last line.
    static constexpr std::size_t kSummaryLines = 5;

    std::vector<NotificationStep> apply(const NeedsYouChange& change, TimePoint now);
    // The summary that waited for room, once there is room.
    std::vector<NotificationStep> due(TimePoint now);
    bool waiting() const { return summaryWaits_; }
    // Closes everything shown (the user turned notifications off).
    std::vector<NotificationStep> closeAll();

  private:
    // Takes room for one notification, if there is any at `now`.
    bool room(TimePoint now);
    void show(std::vector<NotificationStep>& steps, const std::string& key, std::string title, std::string body,
              TimePoint now);
    void close(std::vector<NotificationStep>& steps, const std::string& key, TimePoint now);
    void summarize(const NeedsYouAgent& agent);
    void showSummary(std::vector<NotificationStep>& steps, TimePoint now);

    std::set<std::string> shown_;
    std::map<std::string, TimePoint> closed_;  // key -> closed at, within the flicker window
    std::vector<NeedsYouAgent> summarized_;    // agents told in the summary
    bool summaryWaits_ = false;                // the summary changed and waits for room
    double tokens_ = kBurst;
    TimePoint filledAt_{};
};

}  // namespace zivav
