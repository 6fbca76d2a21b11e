// The user's --on-needs-you command: run once per needs-you episode with
// /bin/sh -c, the agent in its environment (ZIVAV_PROJECT, ZIVAV_SOURCE,
// ZIVAV_BRANCH, ZIVAV_TOOL, ZIVAV_REASON, ZIVAV_AGENT_ID, and ZIVAV_COUNT: 1,
// or for a burst run once for all, their number), never in the
// command's text, so a project named "$(rm -rf ~)" stays text. Runs on a thread
// of its own: at most one run per agent at a time, each with all it started
// (its process group) stopped after 10 seconds, or when this object goes; at
// most 30 runs a minute; a failure is one log line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "server/needs_you.hpp"

namespace zivav {

class NeedsYouCommand {
  public:
    static constexpr int kRunsPerMinute = 30;

    explicit NeedsYouCommand(std::string command, Logger log = zivav::log,
                             std::chrono::milliseconds timeLimit = std::chrono::seconds(10));
    ~NeedsYouCommand();  // stops what still runs
    NeedsYouCommand(const NeedsYouCommand&) = delete;
    NeedsYouCommand& operator=(const NeedsYouCommand&) = delete;

    // Any thread; returns at once. `count`: the agents `agent` stands for (a burst).
    void run(const NeedsYouAgent& agent, std::size_t count = 1);

  private:
    struct Running {
        int pid;
        std::string project;
        std::chrono::steady_clock::time_point startedAt;
    };
    void work();
    struct Queued {
        NeedsYouAgent agent;
        std::size_t count = 1;
    };
    void start(const Queued& run);
    void reap(bool stopAll);

    const std::string command_;
    const Logger log_;
    const std::chrono::milliseconds timeLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queued_;               // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::map<std::string, Running> running_;  // the worker's own
    // Runs whose shell ended but whose group may still hold what it started
    // in the background; the shell is left unreaped until the group is
    // stopped, so that its id cannot pass to another group meanwhile.
    std::vector<Running> lingering_;
    std::deque<std::chrono::steady_clock::time_point> recentRuns_;
    std::thread worker_;
};

}  // namespace zivav
