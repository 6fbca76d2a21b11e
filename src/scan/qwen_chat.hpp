// Qwen Code's chat files (~/.qwen/projects/<cwd slug>/chats/<session>.jsonl):
// appended records, each naming the session, its folder and branch, holding
// Gemini API content. A prompt (`user`) opens a turn; an `assistant` record
// with function calls leaves them running until their `tool_result`; one
// with text alone ends the turn, and so does a call cancelled (refused,
// interrupted). A subagent writes no file: its call runs in the session's,
// and its model calls show there as telemetry. Nothing is written while a
// call waits on an approval. Any thread, one thread at a time per file.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>

#include "scan/append_follower.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

class QwenChat {
  public:
    void feed(simdjson::dom::object record);

    // Nullopt when no record tells a time.
    std::optional<ParsedSession> session(const std::string& path) const;

  private:
    void assistant(simdjson::dom::object message, TimePoint at);
    void results(simdjson::dom::object record, TimePoint at);
    void endTurn(TimePoint at);

    std::string sessionId_;
    std::optional<std::string> cwd_, branch_;
    std::optional<TimePoint> started_, last_, turnEndedAt_;
    bool working_ = false;
    CallTally calls_;
};

using QwenFollower = AppendFollower<QwenChat>;

// Reads the whole file (the follower does the same, from where it stopped).
std::optional<ParsedSession> parseQwenChat(const std::string& path);

}  // namespace zivav
