// What the desktop notifications do about needs-you episodes, as a plan the
// per-system notifiers carry out: one notification per episode, replaced in
// place while it lasts and closed when the agent stops needing the user; a
// burst is one summary, closed once every agent it told of is done. Pure;
// main thread only (one plan per notifier).
#pragma once

#include <set>
#include <string>
#include <vector>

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

    std::vector<NotificationStep> apply(const NeedsYouChange& change);
    // Closes everything shown (the user turned notifications off).
    std::vector<NotificationStep> closeAll();

  private:
    void show(std::vector<NotificationStep>& steps, const std::string& key, std::string title, std::string body);
    void close(std::vector<NotificationStep>& steps, const std::string& key);

    std::set<std::string> shown_;
    std::set<std::string> summarized_;  // agents told in the summary
};

}  // namespace zivav
