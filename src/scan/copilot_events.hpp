// GitHub Copilot CLI's session log (~/.copilot/session-state/<id>/events.jsonl):
// one event envelope per line ({type, data, id, timestamp, parentId,
// agentId?}), appended to, with workspace.yaml beside it. A turn there is one
// model call: a prompt's work goes on after a turn whose message asked for
// tools. Requests, calls and subagents are matched by their ids, never by
// order. Any thread, one thread at a time per file (the scanner parses
// several files at once).
#pragma once

#include <simdjson.h>

#include <optional>
#include <set>
#include <string>

#include "scan/append_follower.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

class CopilotEvents {
  public:
    void feed(simdjson::dom::object record);

    // Nullopt when no event tells a time. `workspace` is workspace.yaml's text.
    std::optional<ParsedSession> session(const std::string& path, const std::optional<std::string>& workspace) const;

  private:
    // A log of any length keeps a bounded fold: requests and subagents never
    // closed are dropped oldest first past this many (calls: see CallTally).
    static constexpr std::size_t kMaxOpen = 1000;

    std::string sessionId_;
    std::optional<std::string> cwd_, branch_;
    std::optional<TimePoint> started_, last_;
    bool working_ = false;                  // a prompt's work is under way
    std::optional<TimePoint> turnEndedAt_;  // the last turn end, abort (Esc, Ctrl+C) or shutdown
    bool askedTools_ = false;               // the current turn's message asked for tools
    bool ended_ = false;                    // session.shutdown
    std::set<std::string> permissions_;
    CallTally calls_;
    std::set<std::string> subagents_;
};

using CopilotFollower = AppendFollower<CopilotEvents>;

// `key: value` of the top level of workspace.yaml (plain or quoted scalars).
std::optional<std::string> workspaceValue(const std::string& yaml, std::string_view key);

// The workspace.yaml beside an events file, if readable.
std::optional<std::string> copilotWorkspace(const std::string& eventsFile);

// Reads the whole file (the follower does the same, from where it stopped).
std::optional<ParsedSession> parseCopilotEvents(const std::string& path);

}  // namespace zivav
