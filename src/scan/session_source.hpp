// SessionSource: one agent tool as the scanner sees it, in the tool's own
// terms: where its sessions are, how a changed file (or database) becomes
// parsed sessions, what tells that it lives, and the agents it shows now. The
// scanner keeps what is common (file events, the walk, the hook records) and
// asks every source in one list. One thread at a time; a source never fails
// towards the scanner: what cannot be read narrows what it shows.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/agent.hpp"
#include "platform/process.hpp"
#include "scan/agent_folders.hpp"
#include "scan/live_status.hpp"

namespace zivav {

// Whether a process of a program runs in a folder, from one look at this
// user's processes every few seconds, whatever the programs asked.
class RunningPrograms {
  public:
    // `exceptSubcommand`: processes of the program run with it (its daemon) do not count.
    bool runsIn(const std::string& program, const std::optional<std::string>& folder, TimePoint now,
                std::string_view exceptSubcommand = {});

  private:
    std::optional<TimePoint> looked_;
    std::vector<UserProcess> processes_;
};

// What one scan tells every source.
struct ScanContext {
    TimePoint now;
    bool watching = false;                           // file events tell what changed
    bool walked = true;                              // this scan walked every root: anything may have changed
    const std::set<std::string>* changed = nullptr;  // what the events reported (paths), when watching
    // What `zivav-areri hook` recorded, by agent key, for the processes that still run.
    const std::unordered_map<std::string, LiveWord>* hooks = nullptr;
    RunningPrograms* programs = nullptr;
    bool includeOpenAppSessions = true;
    // Set by a source whose folders to watch have changed: watched again next scan.
    bool* rewatch = nullptr;

    // False only when file events saw nothing written in or below `folder`
    // (or above it) since the last scan.
    bool mayHaveChanged(const std::string& folder) const;
    // Whether the events reported this very file written: read it whatever its stamp says.
    bool written(const std::string& file) const { return changed != nullptr && changed->contains(file); }
    std::optional<LiveWord> hook(AgentSource source, const std::string& sessionId) const;
};

class SessionSource {
  public:
    virtual ~SessionSource() = default;

    // The folders to watch with file events (missing ones are watched once they appear).
    // Asked when a watch starts.
    virtual std::vector<std::string> roots() = 0;
    // Finds its session files afresh (a full walk), or from what file events
    // reported (`changed`, paths anywhere).
    virtual void walk(TimePoint now) = 0;
    virtual void apply(const std::set<std::string>& changed, TimePoint now) = 0;
    // A new watch starts: what was written meanwhile can hide behind an
    // unchanged stamp, so every session is parsed afresh next scan.
    virtual void forgetParses() = 0;
    // Adds the agents to show now.
    virtual void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) = 0;
};

// Every agent tool this program reads, in the order their agents are listed
// before sorting. A new tool is one line here.
std::vector<std::unique_ptr<SessionSource>> makeSessionSources(const AgentFolders& folders);

}  // namespace zivav
