/*
 * Condenses a pi session file into a ParsedSession. The follower hands each JSON record to feed,
 * which tracks the header, the time span and, through message, whether a turn is under way and
 * which tool calls still await results in a CallTally. session assembles the result after reading,
 * and parsePiSession does one read from the start.
 */
#include "scan/pi_session.hpp"

#include <algorithm>
#include <filesystem>

namespace zivav {
namespace {

using simdjson::dom::array;
using simdjson::dom::object;

}  // namespace

void PiSession::feed(object record) {
    auto type = stringField(record, "type");
    auto at = parseTimestamp(record.at_key("timestamp"));
    // Records lacking a type or a parseable timestamp are skipped entirely, so they neither widen
    // the time span nor open or end a turn.
    if (!type || !at) return;
    if (*type == "session") {
        header_ = true;
        if (auto id = stringField(record, "id")) sessionId_ = std::string(*id);
        if (auto cwd = stringField(record, "cwd")) cwd_ = std::string(*cwd);
        started_ = started_ ? std::min(*started_, *at) : *at;
    }
    last_ = last_ ? std::max(*last_, *at) : *at;
    // Before any header, the first timed record marks the start; a later header can still pull it
    // earlier through the min above.
    if (!started_) started_ = at;
    if (*type != "message") return;
    if (auto m = objectField(record, "message")) message(*m, *at);
}

void PiSession::message(object message, TimePoint at) {
    const auto role = stringField(message, "role");
    if (role == "user") {
        working_ = true;
    } else if (role == "toolResult") {
        if (auto id = stringField(message, "toolCallId")) calls_.answered(*id);
    } else if (role == "assistant") {
        // "toolUse": the calls run next, and the model is asked again with their
        // results; "stop", "length", "error" or "aborted" end the turn.
        if (stringField(message, "stopReason") != "toolUse") {
            working_ = false;
            calls_.stopAll();
            turnEndedAt_ = at;
            return;
        }
        working_ = true;
        array content;
        if (message.at_key("content").get_array().get(content) != simdjson::SUCCESS) return;
        for (auto block : content) {
            object call;
            if (block.get_object().get(call) != simdjson::SUCCESS || stringField(call, "type") != "toolCall") continue;
            // A call without an id still adds to the call times, but issued returns before
            // tracking it as running.
            calls_.issued(stringField(call, "id").value_or(""), stringField(call, "name").value_or(""), at);
        }
    }
}

std::optional<ParsedSession> PiSession::session(const std::string& path) const {
    if (!header_ || !last_) return std::nullopt;
    ParsedSession session;
    session.source = AgentSource::pi;
    session.id = sessionId_;
    if (session.id.empty()) {
        // <time>_<id>.jsonl
        const std::string stem = std::filesystem::path(path).stem().string();
        // "t_abc" gives "abc"; with no '_', rfind returns npos and npos + 1 wraps to 0, so the
        // whole stem becomes the id.
        session.id = stem.substr(stem.rfind('_') + 1);
    }
    session.cwd = cwd_;
    session.startedAt = std::min(*started_, *last_);
    session.lastActivity = *last_;
    session.turnEndedAt = turnEndedAt_;
    calls_.fill(session);
    // After a toolUse message whose calls were all answered, working_ stays true, so the turn is
    // not ended until a later assistant message stops for another reason.
    session.turnEnded = !working_ && calls_.running().empty();
    return session;
}

std::optional<ParsedSession> parsePiSession(const std::string& path) {
    PiFollower follower;
    auto stamp = fileStamp(path);
    // Nullopt when the file yields no stamp or update returns false.
    if (!stamp || !follower.update(path, *stamp)) return std::nullopt;
    return follower.state().session(path);
}

}  // namespace zivav
