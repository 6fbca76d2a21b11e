// Gemini CLI's chat files (~/.gemini/tmp/<project>/chats/session-*.jsonl): a
// metadata line, then messages, patches ({"$set":…}) and rewinds
// ({"$rewindTo":id}); a message written again under its id replaces the
// earlier copy. Tool calls reach the file only once finished, so a turn that
// waits on a tool (running, or on an approval) shows as a model message with
// no text and no calls. Any thread, one thread at a time per file (the
// scanner parses several files at once).
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/append_follower.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

class GeminiChat {
  public:
    void feed(simdjson::dom::object record);

    // Nullopt when nothing in the file tells a time. `projectRoot`: where the
    // project folder's .project_root says the project is.
    std::optional<ParsedSession> session(const std::string& path, const std::optional<std::string>& projectRoot) const;
    // True for a subagent's file (its first line says so).
    bool isSubagent() const { return subagent_; }

  private:
    struct Message {
        std::string id;
        enum class Type { user, gemini, error, other } type = Type::other;
        std::optional<TimePoint> at;
        bool hasText = false;
        // The person cancelled the request: the CLI's note "Request cancelled.",
        // or a user message of nothing but cancelled calls' responses.
        bool cancels = false;
        bool context = false;  // the CLI's own <session_context> message: no prompt of the person's
        std::vector<TimePoint> toolCalls;
    };
    void put(simdjson::dom::object record);
    void replaceAll(simdjson::dom::array messages);
    std::optional<TimePoint> lastTime() const;  // of the last write the file tells

    // A file of any length keeps a bounded fold: past this many messages the
    // oldest half goes (its calls still count; a rewind to it does nothing).
    static constexpr std::size_t kMaxMessages = 10000;

    bool sawMeta_ = false;
    bool subagent_ = false;
    std::string sessionId_;
    std::optional<TimePoint> started_, updated_, firstMessage_;
    // When the history was last rewritten or rewound (Esc rolls a cancelled request back).
    std::optional<TimePoint> rewrittenAt_;
    std::int64_t droppedCalls_ = 0;
    std::vector<Message> messages_;
    std::unordered_map<std::string, std::size_t> index_;  // message id -> position
};

using GeminiFollower = AppendFollower<GeminiChat>;

// The project a chat file belongs to: the absolute path in .project_root of
// its project folder (…/<project>/chats/<file>), if any.
std::optional<std::string> geminiProjectRoot(const std::string& chatFile);

// Reads the whole file (the follower does the same, from where it stopped).
std::optional<ParsedSession> parseGeminiChat(const std::string& path);

}  // namespace zivav
