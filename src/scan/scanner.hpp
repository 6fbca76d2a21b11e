// TavroScanner: given the current time, finds the agent sessions that matter
// now, parses them (reusing parses of unchanged files), classifies each agent
// and returns the whole picture. What each agent tool writes is its source's
// business (sources.hpp); the scanner keeps what they share: file events or
// the walk, and the records of `zivav-areri hook`. One thread at a time
// (setIncludeOpenAppSessions from any); never fails towards its caller:
// unreadable files narrow the snapshot.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/agent.hpp"
#include "platform/file_events.hpp"
#include "scan/agent_folders.hpp"
#include "scan/live_status.hpp"
#include "scan/session_source.hpp"

namespace zivav {

// How a scan finds the session files written in the last 30 minutes:
// walking the folders every time, or (where the system has file events)
// looking only at what changed, with a full walk every 5 minutes all the same
// and whenever the events cannot tell.
enum class Discovery { walk, events };

class TavroScanner {
  public:
    // `folders`: where the tools keep their files. `safetyWalk`: with file
    // events, how often a full walk runs all the same (tests stretch it to
    // see events alone at work). `maxWatches`: fewer watches than the system
    // allows, for tests.
    explicit TavroScanner(AgentFolders folders, Discovery discovery = Discovery::events,
                          Seconds safetyWalk = Seconds(300), std::size_t maxWatches = SIZE_MAX);
    ~TavroScanner();

    TavroSnapshot scan(TimePoint now);

    // True while file events tell the scans what changed (false: walking).
    bool watchingFiles() const { return events_ != nullptr; }
    // Readable when a file event waits for the next scan; -1 while walking.
    // It can change with any scan.
    int eventDescriptor() const { return events_ ? events_->descriptor() : -1; }
    // What keeps file events from watching everything, with its remedy; "" when nothing does.
    std::string problem() const { return events_ ? events_->problem() : std::string(); }

    bool includeOpenAppSessions() const { return includeOpenAppSessions_; }
    void setIncludeOpenAppSessions(bool include) { includeOpenAppSessions_ = include; }

  private:
    // Watches (or walks) and tells the sources what changed; the changes the
    // events reported, and whether every root was walked.
    std::pair<std::set<std::string>, bool> findChangedFiles(TimePoint now);

    std::vector<std::unique_ptr<SessionSource>> sources_;
    Discovery discovery_;
    std::unique_ptr<FileEvents> events_;
    Seconds safetyWalk_;
    std::size_t maxWatches_;
    TimePoint lastPoll_ = kDistantPast;  // of the folders file events could not watch
    std::string loggedProblem_;
    TimePoint lastWalk_ = kDistantPast;
    bool walkDue_ = true;  // a new watch starts from a full walk
    TimePoint nextWatch_ = kDistantPast;
    LiveStatusRegistry hookStatus_;  // what `zivav-areri hook` wrote for the other tools
    RunningPrograms programs_;
    std::atomic<bool> includeOpenAppSessions_ = true;  // set by the tray while a scan runs
};

}  // namespace zivav
