// The one-second tick of the program, shared by the tray controller and the
// headless --serve loop: scan, publish, count the agents by state, and log the
// summary line when it changed. Main thread only.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "model/agent.hpp"

namespace zivav {

// Agents per state; a state without agents has no entry.
using StateCounts = std::map<AgentState, std::int64_t>;

StateCounts countByState(const TavroSnapshot& snapshot);

// "working=2 needsYou=1 waiting=0 idle=3": every state, in that order.
std::string summaryLine(const StateCounts& counts);

// When a refresh may run, so that a file event reaches the TVs at once and a
// burst of them does not flood them: a refresh runs as soon as it is asked
// for (a file event, or the one-second tick when it is due), unless the last
// kBurst refreshes that sent a snapshot all ran within kWindow; then it waits
// until the oldest of them is that old. So a few tools writing at once are
// never held back (the 100 ms that once separated any two snapshots made an
// event wait behind another tool's write), and a burst sends each TV at most
// twenty snapshots in any second. An event never waits for a tick. Main
// thread only.
class RefreshPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBurst = 10;
    static constexpr Clock::duration kWindow = std::chrono::milliseconds(500);

    // When a refresh for a file event seen at `now` runs.
    Clock::time_point afterEvent(Clock::time_point now) const { return std::max(now, free()); }
    // When a refresh planned for `planned` (the one-second tick) runs.
    Clock::time_point planned(Clock::time_point planned) const { return std::max(planned, free()); }
    void ran(Clock::time_point at) {
        recent_[next_] = at;
        next_ = (next_ + 1) % kBurst;
    }

  private:
    // The oldest of the last kBurst refreshes, a window on.
    Clock::time_point free() const { return recent_[next_] + kWindow; }

    std::array<Clock::time_point, kBurst> recent_{};  // a ring, oldest at next_
    std::size_t next_ = 0;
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
    // when it changed. With `onlyNews` (a refresh for a file event) a snapshot
    // whose agents are those last published is not published again: the
    // events of one write (its data, then its close) make one snapshot.
    StateCounts run(TimePoint now, bool onlyNews = false);
    // Whether the last run published its snapshot.
    bool published() const { return published_; }
    void setObserver(std::function<void(const TavroSnapshot&, TimePoint)> observer) { observer_ = std::move(observer); }

  private:
    Scan scan_;
    Publish publish_;
    Logger log_;
    std::function<void(const TavroSnapshot&, TimePoint)> observer_;
    std::string lastSummary_;
    std::vector<AgentSnapshot> lastPublished_;
    bool published_ = false;
};

}  // namespace zivav
