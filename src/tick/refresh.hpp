// The one-second tick of the program, shared by the tray controller and the
// headless --serve loop: scan, publish, count the agents by state, and log the
// summary line when it changed. Main thread only (the scan itself may run on
// another, with take()).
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
// burst of them floods neither the TVs nor the processor: a refresh runs as
// soon as it is asked for (a file event, or the one-second tick when it is
// due), unless the last kSent refreshes that sent a snapshot, or the last
// kAll refreshes of any kind, all ran within kWindow; then it waits until the
// oldest of them is that old. So a few tools writing at once are never held
// back (the 100 ms that once separated any two snapshots made an event wait
// behind another tool's write), a burst sends each TV at most twenty
// snapshots in any second, and writes that change nothing (a write's close
// after its data, a file no agent reads) scan at most forty times a second.
// An event never waits for a tick. Main thread only.
class RefreshPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kSent = 10;
    static constexpr std::size_t kAll = 20;
    static constexpr Clock::duration kWindow = std::chrono::milliseconds(500);

    // When a refresh for a file event seen at `now` runs.
    Clock::time_point afterEvent(Clock::time_point now) const { return std::max({now, sent_.free(), all_.free()}); }
    // When a refresh planned for `planned` (the one-second tick) runs.
    Clock::time_point planned(Clock::time_point planned) const {
        return std::max({planned, sent_.free(), all_.free()});
    }
    // A refresh ran at `at`; `sent`: it sent the TVs a snapshot.
    void ran(Clock::time_point at, bool sent) {
        all_.add(at);
        if (sent) sent_.add(at);
    }

  private:
    // The times of the last N refreshes, oldest at next_.
    template <std::size_t N>
    struct Recent {
        std::array<Clock::time_point, N> at{};
        std::size_t next = 0;
        void add(Clock::time_point t) {
            at[next] = t;
            next = (next + 1) % N;
        }
        // When one more may run: the oldest, a window on.
        Clock::time_point free() const { return at[next] + kWindow; }
    };
    Recent<kSent> sent_;
    Recent<kAll> all_;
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
    StateCounts run(TimePoint now, bool onlyNews = false) { return take(scan_(now), now, onlyNews); }
    // The same for a snapshot scanned elsewhere (on another thread) for `now`.
    StateCounts take(TavroSnapshot snapshot, TimePoint now, bool onlyNews = false);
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
