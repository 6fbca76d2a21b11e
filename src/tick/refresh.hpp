// The one-second tick of the program, shared by the tray controller and the
// headless --serve loop: scan, publish, count the agents by state, and log the
// summary line when it changed. Main thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "log/log.hpp"
#include "model/agent.hpp"

namespace zivav {

// Agents per state; a state without agents has no entry.
using StateCounts = std::map<AgentState, std::int64_t>;

StateCounts countByState(const TavroSnapshot& snapshot);

// "working=2 needsYou=1 waiting=0 idle=3": every state, in that order.
std::string summaryLine(const StateCounts& counts);

// When a refresh may run, so that a file event reaches the TVs at once and a
// burst of them does not flood them: a refresh asked for by an event runs a
// few milliseconds on (the events of one write taken in together), and no
// sooner than 100 ms after the last such refresh, so a burst sends each TV
// at most ten snapshots a second; the one-second tick waits for that too, but
// an event never waits for a tick. Main thread only.
class RefreshPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kGather = std::chrono::milliseconds(2);
    static constexpr Clock::duration kSpacing = std::chrono::milliseconds(100);

    // When a refresh for a file event seen at `now` runs.
    Clock::time_point afterEvent(Clock::time_point now) const { return std::max(now + kGather, lastEvent_ + kSpacing); }
    // When a refresh planned for `planned` (the one-second tick) runs.
    Clock::time_point planned(Clock::time_point planned) const { return std::max(planned, lastEvent_ + kSpacing); }
    void ran(Clock::time_point at, bool forEvent) {
        if (forEvent) lastEvent_ = at;
    }

  private:
    Clock::time_point lastEvent_{};
};

class RefreshTick {
  public:
    using Scan = std::function<TavroSnapshot(TimePoint)>;
    using Publish = std::function<void(const TavroSnapshot&)>;

    // `scan` makes the snapshot for a time (the scanner's); `publish` sends it
    // on (to the TVs).
    RefreshTick(Scan scan, Publish publish, Logger log = zivav::log)
        : scan_(std::move(scan)), publish_(std::move(publish)), log_(std::move(log)) {}

    // Scans for `now`, publishes the snapshot, tells the observer and returns
    // its counts. The first call always logs the summary line; later ones only
    // when it changed.
    StateCounts run(TimePoint now);
    void setObserver(std::function<void(const TavroSnapshot&, TimePoint)> observer) { observer_ = std::move(observer); }

  private:
    Scan scan_;
    Publish publish_;
    Logger log_;
    std::function<void(const TavroSnapshot&, TimePoint)> observer_;
    std::string lastSummary_;
};

}  // namespace zivav
