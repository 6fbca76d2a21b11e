#include "scan/scanner.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "scan/session_files.hpp"

namespace zivav {
namespace {

constexpr double kWatchRetry = 300;  // after file events failed, walk this long before watching again
// Folders left unwatched by the limit on watches are walked this often, or
// at every scan while there are few of them.
constexpr double kUnwatchedPoll = 10;
constexpr std::size_t kFewUnwatched = 300;

}  // namespace

TavroScanner::TavroScanner(AgentFolders folders, Discovery discovery, Seconds safetyWalk, std::size_t maxWatches)
    : sources_(makeSessionSources(folders)),
      discovery_(discovery),
      safetyWalk_(safetyWalk),
      maxWatches_(maxWatches),
      hookStatus_(folders.hookRecords) {}

TavroScanner::~TavroScanner() = default;

std::pair<std::set<std::string>, bool> TavroScanner::findChangedFiles(TimePoint now) {
    if (discovery_ == Discovery::events && !events_ && now >= nextWatch_) {
        // Watch first, then walk: nothing that happens in between goes unseen.
        std::vector<std::string> roots;
        for (const auto& source : sources_) {
            auto own = source->roots();
            roots.insert(roots.end(), own.begin(), own.end());
        }
        if (!hookStatus_.folder().empty()) roots.push_back(hookStatus_.folder());
        events_ = watchFolders(roots, maxWatches_);
        lastPoll_ = now;  // the walk below covers the unwatched folders too
        walkDue_ = true;
        // What was written while nothing watched can hide behind an unchanged
        // stamp (a file rewritten in place): parse everything afresh once.
        if (events_) {
            for (const auto& source : sources_) source->forgetParses();
        }
    }
    std::optional<std::set<std::string>> changed;
    if (events_) {
        changed = events_->changes();
        if (!changed) {
            log("file events: " + events_->why() + "; walking the folders instead");
            events_.reset();
            nextWatch_ = now + Seconds(kWatchRetry);
        }
    }
    if (changed && events_->unwatchedFolders() > 0) {
        if (events_->problem() != loggedProblem_) {
            loggedProblem_ = events_->problem();
            log("file events: " + loggedProblem_ + "; walking the " + std::to_string(events_->unwatchedFolders()) +
                " folders left without a watch instead");
        }
        if (events_->unwatchedFolders() < kFewUnwatched || secondsBetween(lastPoll_, now) >= kUnwatchedPoll ||
            now < lastPoll_) {
            changed->merge(events_->pollUnwatched());
            lastPoll_ = now;
        }
    }
    if (changed && !walkDue_ && now - lastWalk_ < safetyWalk_ && now >= lastWalk_) {
        for (const auto& source : sources_) source->apply(*changed, now);
        return {std::move(*changed), false};
    }
    for (const auto& source : sources_) source->walk(now);
    lastWalk_ = now;
    walkDue_ = false;
    return {changed ? std::move(*changed) : std::set<std::string>(), true};
}

TavroSnapshot TavroScanner::scan(TimePoint now) {
    auto [changed, walked] = findChangedFiles(now);
    bool rewatch = false;
    ScanContext context;
    context.now = now;
    context.watching = events_ != nullptr;
    context.walked = walked;
    context.changed = &changed;
    context.programs = &programs_;
    context.includeOpenAppSessions = includeOpenAppSessions_;
    context.rewatch = &rewatch;
    context.hooks = &hookStatus_.refresh(hookStatus_.folder().empty() || !context.mayHaveChanged(hookStatus_.folder()));

    std::vector<AgentSnapshot> agents;
    for (const auto& source : sources_) source->scan(context, agents);
    for (AgentSnapshot& agent : agents) tidyTexts(agent);
    if (rewatch) {
        // A folder to watch came or went: watch again (and walk) next scan.
        events_.reset();
        nextWatch_ = now;
    }
    std::stable_sort(agents.begin(), agents.end(),
                     [](const AgentSnapshot& a, const AgentSnapshot& b) { return a.startedAt < b.startedAt; });
    return TavroSnapshot{now, std::move(agents)};
}

}  // namespace zivav
