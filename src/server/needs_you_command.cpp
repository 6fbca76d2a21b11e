/*
 * Runs a user's shell command when agents need the user, on a worker thread that takes queued runs
 * from `run`. Each run gets the agent's details as ZIVAV_ environment variables and its own
 * process group, with standard streams on /dev/null. The worker refuses a second run for an agent
 * whose command still runs, limits runs per minute, kills any command over the time limit, logs
 * failures, and keeps ended commands' groups until their time is up; the destructor stops
 * everything and joins.
 */
#include "server/needs_you_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "model/graphemes.hpp"
#include "platform/thread_name.hpp"

extern char** environ;

namespace zivav {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment without ZIVAV_ variables of its own, then the agent's.
std::vector<std::string> environmentFor(const NeedsYouAgent& agent, std::size_t count) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        // Inherited ZIVAV_ variables are dropped so the command sees only this run's values, never
        // a stale or duplicate one.
        if (!std::string_view(*e).starts_with("ZIVAV_")) entries.emplace_back(*e);
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"ZIVAV_PROJECT", &agent.project}, {"ZIVAV_SOURCE", &agent.source}, {"ZIVAV_BRANCH", &agent.branch},
        {"ZIVAV_TOOL", &agent.tool},       {"ZIVAV_REASON", &agent.reason}, {"ZIVAV_AGENT_ID", &agent.id},
    };
    for (const auto& [name, value] : fields) {
        // A variable cannot hold a NUL byte: the text stops there. Bounded like
        // the record's texts, so no name can make the command fail to start.
        entries.push_back(std::string(name) + "=" + boundedText(value->c_str(), kMaxAgentTextBytes));
    }
    // How many agents the run stands for, e.g. a burst's count.
    entries.push_back("ZIVAV_COUNT=" + std::to_string(count));
    return entries;
}

}  // namespace

NeedsYouCommand::NeedsYouCommand(std::string command, Logger log, std::chrono::milliseconds timeLimit)
    : command_(std::move(command)), log_(std::move(log)), timeLimit_(timeLimit), worker_([this] { work(); }) {}

NeedsYouCommand::~NeedsYouCommand() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void NeedsYouCommand::run(const NeedsYouAgent& agent, std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back({agent, count});
    }
    wake_.notify_all();
}

void NeedsYouCommand::work() {
    setCurrentThreadName("zareri.command");
    std::unique_lock lock(mutex_);
    for (;;) {
        // While commands run, look at them often enough to stop one on time.
        const bool idle = running_.empty() && lingering_.empty();
        // The timed wait wakes the loop every 50 ms while commands run, so a command is stopped
        // close to its limit; idle, it sleeps up to a second unless a run is queued or stopping
        // begins.
        wake_.wait_for(lock, idle ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(50),
                       [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) break;
        std::deque<Queued> batch;
        batch.swap(queued_);
        // The lock is released while reaping and spawning, so run() can queue without waiting on a
        // spawn.
        lock.unlock();
        reap(false);
        for (const Queued& run : batch) start(run);
        lock.lock();
    }
    lock.unlock();
    // On shutdown every running or lingering command is killed and reaped.
    reap(true);
}

void NeedsYouCommand::start(const Queued& run) {
    const NeedsYouAgent& agent = run.agent;
    // Keyed by agent id, so one slow command per agent at a time; a second request is logged and
    // dropped, not queued.
    if (running_.contains(agent.id)) {
        log_("on-needs-you: the command for " + agent.project + " still runs; not started again");
        return;
    }
    const auto now = Clock::now();
    while (!recentRuns_.empty() && now - recentRuns_.front() > std::chrono::minutes(1)) recentRuns_.pop_front();
    if (recentRuns_.size() >= static_cast<std::size_t>(kRunsPerMinute)) {
        log_("on-needs-you: " + std::to_string(kRunsPerMinute) + " runs in the last minute; not run for " +
             agent.project);
        return;
    }
    const std::vector<std::string> environment = environmentFor(agent, run.count);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};

    // Its own process group, so a stop reaches what it started too; nothing
    // of this program's terminal: no input, no output.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which killpg
    // targets later.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signals blocked, whatever mask this worker thread has.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Standard error shares standard output's /dev/null.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, "/bin/sh", &files, &attributes, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        log_("on-needs-you: couldn't run the command for " + agent.project + ": " + std::strerror(error));
        return;
    }
    recentRuns_.push_back(now);
    running_.emplace(agent.id, Running{pid, agent.project, now});
}

void NeedsYouCommand::reap(bool stopAll) {
    // stopAll makes every command due; otherwise one is due once it has run longer than
    // timeLimit_.
    const auto due = [&](const Running& run) { return stopAll || Clock::now() - run.startedAt > timeLimit_; };
    const auto stop = [](const Running& run) {
        ::killpg(run.pid, SIGKILL);
        ::waitpid(run.pid, nullptr, 0);
    };
    for (auto it = running_.begin(); it != running_.end();) {
        const Running& run = it->second;
        if (due(run)) {
            stop(run);
            if (!stopAll) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", std::chrono::duration<double>(timeLimit_).count());
                log_("on-needs-you: the command for " + run.project + " was stopped after " + limit + " s");
            }
            it = running_.erase(it);
            continue;
        }
        siginfo_t ended{};
        // WNOWAIT reports an exit without reaping, so the leader's pid stays taken and its group
        // id cannot be reused while lingering; a command still running is left for the next pass.
        if (::waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != run.pid) {
            ++it;
            continue;
        }
        // A zero exit is not logged; a nonzero status or a killing signal is.
        if (ended.si_code == CLD_EXITED && ended.si_status != 0) {
            log_("on-needs-you: the command for " + run.project + " failed with status " +
                 std::to_string(ended.si_status));
        } else if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) {
            log_("on-needs-you: the command for " + run.project + " ended by signal " +
                 std::to_string(ended.si_status));
        }
        // The leader has ended but what it started may not have; it stays in lingering_ until its
        // time is up, then its group is killed and it is reaped.
        lingering_.push_back(run);
        it = running_.erase(it);
    }
    std::erase_if(lingering_, [&](const Running& run) {
        if (!due(run)) return false;
        stop(run);
        return true;
    });
}

}  // namespace zivav
