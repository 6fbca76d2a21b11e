// AgentCore: what the tray and `--serve` share, wired once: the scanner, the
// tick that scans and publishes, the needs-you episodes and the
// --on-needs-you command. The front end says where snapshots go, drives
// refresh() from its own loop (a timer and the scanner's file events) and may
// listen to the episodes (the tray's notifications). Main thread only, but
// for scan().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "log/log.hpp"
#include "scan/scanner.hpp"
#include "server/needs_you.hpp"
#include "server/needs_you_command.hpp"
#include "tick/refresh.hpp"

namespace zivav {

struct CoreOptions {
    AgentFolders folders;
    Discovery discovery = Discovery::events;
    std::size_t maxWatches = SIZE_MAX;      // tests run out of file watches early
    std::optional<std::string> onNeedsYou;  // run each time an agent starts needing the user
    Logger log = zivav::log;
};

class AgentCore {
  public:
    using Listener = std::function<void(const NeedsYouChange&, const TavroSnapshot&, TimePoint)>;

    AgentCore(CoreOptions options, RefreshTick::Publish publish);

    // Scans for `now`, publishes (for a file event, only what is new),
    // follows the episodes (running the command for each that starts, then
    // telling the listener) and returns the counts.
    StateCounts refresh(TimePoint now, bool forEvent = false);
    // refresh() in two halves, so that a front end can scan off the thread
    // that draws: scan() on any one thread at a time, while nothing else
    // uses the scanner, then take() on the main thread.
    TavroSnapshot scan(TimePoint now) { return scanner_.scan(now); }
    StateCounts take(TavroSnapshot snapshot, TimePoint now, bool forEvent) {
        return tick_.take(std::move(snapshot), now, forEvent);
    }
    // Whether the last refresh sent the TVs a snapshot.
    bool published() const { return tick_.published(); }
    void setListener(Listener listener) { listener_ = std::move(listener); }
    // Replaces the command; nothing stops it.
    void setCommand(const std::optional<std::string>& command);

    TavroScanner& scanner() { return scanner_; }
    const TavroScanner& scanner() const { return scanner_; }

  private:
    Logger log_;
    TavroScanner scanner_;
    RefreshTick tick_;
    NeedsYouEpisodes episodes_;
    std::unique_ptr<NeedsYouCommand> command_;
    Listener listener_;
};

}  // namespace zivav
