// Permission prompts of the agent tools that their hooks hand to the running
// monitor, and the person's answers to them. Each request gets a random id and
// a digest of what it asks (tool, session, folder, tool name, exact input); an
// answer names both, counts once, and is refused when it comes late (the hook
// gone: the terminal answered, or its wait ran out) or does not match.
// No network code: the desk's widgets include it. Not thread-safe: the
// server's queue owns the desk; the records are values for any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent.hpp"
#include "model/permission_request.hpp"
#include "model/time.hpp"

namespace zivav {

// What a hook asks, as it arrives.
struct PermissionAsk {
    AgentSource source = AgentSource::claude;
    std::string session;
    std::string folder;
    std::string project;  // from the folder; the agent's own when the monitor lists it
    std::string toolName;
    std::string input;        // the tool's input as the tool gave it (JSON text)
    std::string command;      // what it would run; the input itself for a tool without one
    std::string description;  // the model's own words about it ("" when none)
    // How long the hook waits before the terminal takes over; none: the
    // terminal's prompt is on screen all along.
    std::optional<Seconds> wait;
};

struct PermissionDecision {
    bool allow = false;
    std::string message;  // a denial's reason, for the model
    std::string from;     // where it was given, for the log: "in the menu", "at the terminal", "on Den"
};

// The digest an answer must name: SHA-256 over the length-prefixed fields.
std::string permissionDigest(AgentSource source, std::string_view session, std::string_view folder,
                             std::string_view toolName, std::string_view input);

class PermissionDesk {
  public:
    enum class Outcome { taken, unknown, mismatched, late, notAllowed };
    // The person's decision; nullopt: the prompt was answered at the terminal.
    using Deliver = std::function<void(const std::optional<PermissionDecision>&)>;
    // An ended request stays this long, so the places that showed it can say how it ended.
    static constexpr auto kShowEnded = std::chrono::seconds(5);
    static constexpr std::size_t kMaxOpen = 64;

    // Nullopt when the random source fails or kMaxOpen are open: the hook
    // then leaves the prompt to the terminal.
    std::optional<PermissionRequest> ask(const PermissionAsk& ask, const AgentSnapshot* agent, TimePoint now,
                                         Deliver deliver);
    // The hook went without an answer: the terminal took the prompt.
    void hookGone(const std::string& id, bool timeUp, TimePoint now);
    Outcome answer(const std::string& id, const std::string& digest, const PermissionDecision& decision, TimePoint now);
    // Follows the agents a scan found: a request whose prompt is on screen
    // too (no deadline) and whose agent needed the user, then no longer does,
    // was answered at the terminal (the tool may leave its hook running).
    // True when one ended.
    bool follow(const std::vector<AgentSnapshot>& agents, TimePoint now);
    // The open requests and those that ended within kShowEnded, oldest first.
    std::vector<PermissionRequest> current(TimePoint now) const;
    const PermissionRequest* find(const std::string& id) const;

  private:
    struct Entry {
        PermissionRequest request;
        Deliver deliver;
        TimePoint endedAt;
        bool sawNeedsYou = false;
    };
    // Ends the entry's request as `how` says; what would have told its hook.
    static Deliver end(Entry& entry, PermissionRequest::End how, TimePoint now);
    void forgetOldEnded();

    std::deque<Entry> entries_;
};

// The words of an outcome that is not `taken`, for the one who answered.
std::string_view outcomeText(PermissionDesk::Outcome outcome);

}  // namespace zivav
