// The one-second tick of the program, shared by the tray controller and the
// headless --serve loop: scan, publish, count the agents by state, and log the
// summary line when it changed. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "log/log.hpp"
#include "model/agent.hpp"

namespace zivav {

class TavroScanner;
class TavroServer;

// Agents per state; a state without agents has no entry.
using StateCounts = std::map<AgentState, std::int64_t>;

StateCounts countByState(const TavroSnapshot& snapshot);

// "working=2 needsYou=1 waiting=0 idle=3": every state, in that order.
std::string summaryLine(const StateCounts& counts);

class RefreshTick {
public:
    RefreshTick(TavroScanner& scanner, TavroServer& server, Logger log = zivav::log)
        : scanner_(scanner), server_(server), log_(std::move(log)) {}

    // Scans for `now`, publishes the snapshot, tells the observer and returns
    // its counts. The first call always logs the summary line; later ones only
    // when it changed.
    StateCounts run(TimePoint now);
    void setObserver(std::function<void(const TavroSnapshot&, TimePoint)> observer) { observer_ = std::move(observer); }

private:
    TavroScanner& scanner_;
    TavroServer& server_;
    Logger log_;
    std::function<void(const TavroSnapshot&, TimePoint)> observer_;
    std::string lastSummary_;
};

}  // namespace zivav
