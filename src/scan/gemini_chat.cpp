/*
 * Folds a Gemini CLI chat file, fed one JSON record at a time, into messages kept in file order
 * with an id-to-position index, then turns that fold into a ParsedSession. feed takes the first
 * line's metadata, applies $set patches through replaceAll and $rewindTo rewinds by truncation,
 * and hands anything else to put, which adds a message or replaces the one with its id. Calls that
 * leave the fold through a rewrite, a rewind or trimming are added to droppedCalls_, so the
 * session still counts them. session walks the messages backward to decide whether the last turn
 * ended.
 */
#include "scan/gemini_chat.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/files.hpp"
#include "scan/gemini_parts.hpp"

namespace zivav {
namespace {

using simdjson::dom::array;
using simdjson::dom::object;

// .project_root holds one path.
constexpr std::size_t kMaxProjectRootBytes = 4096;

// Either side may be absent: the present one wins, and with both the later one.
std::optional<TimePoint> latest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

}  // namespace

void GeminiChat::feed(object record) {
    // Only the very first record may be metadata; a first record with a type, or without
    // sessionId, falls through and is handled as a message.
    if (!sawMeta_) {
        sawMeta_ = true;
        // The first line is the session's metadata (no message type).
        if (auto id = stringField(record, "sessionId"); id && !stringField(record, "type")) {
            sessionId_ = std::string(*id);
            started_ = parseTimestamp(record.at_key("startTime"));
            updated_ = parseTimestamp(record.at_key("lastUpdated"));
            subagent_ = stringField(record, "kind") == "subagent";
            return;
        }
    }
    if (auto patch = objectField(record, "$set")) {
        updated_ = latest(updated_, parseTimestamp(patch->at_key("lastUpdated")));
        array messages;
        if (patch->at_key("messages").get_array().get(messages) == simdjson::SUCCESS) {
            // The last write known before the patch marks when history was rewritten; session uses
            // it as the earliest turnEndedAt.
            rewrittenAt_ = lastTime();
            replaceAll(messages);
        }
        return;
    }
    if (auto to = stringField(record, "$rewindTo")) {
        // A rewind drops the named message and all after it: with a, b, c and a rewind to b, from
        // is 1 and only a remains, the calls of b and c counted. An id not in the index leaves
        // everything unchanged.
        if (auto it = index_.find(std::string(*to)); it != index_.end()) {
            rewrittenAt_ = lastTime();
            const std::size_t from = it->second;
            for (std::size_t i = from; i < messages_.size(); ++i) {
                index_.erase(messages_[i].id);
                droppedCalls_ += static_cast<std::int64_t>(messages_[i].toolCalls.size());  // they ran all the same
            }
            messages_.resize(from);
        }
        return;
    }
    put(record);
}

std::optional<TimePoint> GeminiChat::lastTime() const {
    std::optional<TimePoint> last = updated_;
    if (!messages_.empty()) last = latest(last, messages_.back().at);
    return last;
}

void GeminiChat::replaceAll(array messages) {
    std::vector<Message> before = std::move(messages_);
    messages_.clear();
    index_.clear();
    for (auto element : messages) {
        object message;
        if (element.get_object().get(message) == simdjson::SUCCESS) put(message);
    }
    // A compression replaces the history with less: the calls that left it ran all the same.
    for (const Message& m : before) {
        auto kept = index_.find(m.id);
        // A message that had 5 calls and keeps 2 in the new history adds 3; one that is gone adds
        // all 5.
        const std::size_t still = kept == index_.end() ? 0 : messages_[kept->second].toolCalls.size();
        if (m.toolCalls.size() > still) droppedCalls_ += static_cast<std::int64_t>(m.toolCalls.size() - still);
    }
}

void GeminiChat::put(object record) {
    auto id = stringField(record, "id");
    auto type = stringField(record, "type");
    // Records lacking an id or a type are ignored; ones with an unknown type, such as info, stay
    // as Type::other.
    if (!id || !type) return;
    Message m;
    m.id = std::string(*id);
    if (*type == "user") {
        m.type = Message::Type::user;
    } else if (*type == "gemini") {
        m.type = Message::Type::gemini;
    } else if (*type == "error") {
        m.type = Message::Type::error;
    }
    m.at = parseTimestamp(record.at_key("timestamp"));
    m.hasText = saysAnything(record.at_key("content"));
    if (m.type == Message::Type::user) {
        std::string_view first;
        // An empty or non-array content makes at(0) fail, leaving context false.
        m.context = record.at_key("content").at(0).at_key("text").get_string().get(first) == simdjson::SUCCESS &&
                    first.starts_with("<session_context>");
    }
    m.cancels = (*type == "info" && stringField(record, "content") == "Request cancelled.") ||
                (m.type == Message::Type::user && onlyCancelledResponses(record.at_key("content")));
    array calls;
    if (record.at_key("toolCalls").get_array().get(calls) == simdjson::SUCCESS) {
        for (auto call : calls) {
            object c;
            if (call.get_object().get(c) != simdjson::SUCCESS) continue;
            auto at = parseTimestamp(c.at_key("timestamp"));
            // A call without its own timestamp takes its message's; with neither it is not kept at
            // all.
            if (!at) at = m.at;
            if (at) m.toolCalls.push_back(*at);
        }
    }
    // Set by the first message that carries a timestamp, since a nullopt leaves it open for the
    // next.
    if (!firstMessage_) firstMessage_ = m.at;
    if (auto it = index_.find(m.id); it != index_.end()) {
        messages_[it->second] = std::move(m);
        return;
    }
    index_.emplace(m.id, messages_.size());
    messages_.push_back(std::move(m));
    // Past 2 * kMaxMessages the oldest kMaxMessages go and the index is rebuilt because every
    // position shifts: 20001 messages become 10001.
    if (messages_.size() > 2 * kMaxMessages) {
        for (std::size_t i = 0; i < kMaxMessages; ++i)
            droppedCalls_ += static_cast<std::int64_t>(messages_[i].toolCalls.size());
        messages_.erase(messages_.begin(), messages_.begin() + kMaxMessages);
        index_.clear();
        for (std::size_t i = 0; i < messages_.size(); ++i) index_[messages_[i].id] = i;
    }
}

std::optional<ParsedSession> GeminiChat::session(const std::string& path,
                                                 const std::optional<std::string>& projectRoot) const {
    ParsedSession session;
    session.source = AgentSource::gemini;
    // Without a metadata id the file name's stem serves, e.g. "session-x" for "session-x.jsonl".
    session.id = sessionId_.empty() ? std::filesystem::path(path).stem().string() : sessionId_;
    session.cwd = projectRoot;
    std::optional<TimePoint> last = updated_;
    const std::optional<TimePoint> first = started_ ? started_ : firstMessage_;
    session.olderToolCalls = droppedCalls_;
    for (const Message& m : messages_) {
        last = latest(last, m.at);
        for (TimePoint t : m.toolCalls) {
            session.toolCallTimes.push_back(t);
            last = latest(last, t);
        }
    }
    if (!last) return std::nullopt;
    session.lastActivity = *last;
    // The min keeps the start from falling after the last activity.
    session.startedAt = first ? std::min(*first, *last) : *last;
    // The last exchange decides: a prompt or tool results wait on the model; a
    // model message with text and no calls closes the turn; one with neither
    // is a tool running or an approval on screen.
    // An error or a cancelled request ends the turn; the CLI's own context
    // message (all that is left after Esc rolls a first request back) opens none.
    session.turnEnded = true;
    session.turnEndedAt = rewrittenAt_;
    // Context messages and Type::other messages that cancel nothing are passed over; if no message
    // decides, the turn counts as ended.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->context) continue;
        if (it->type == Message::Type::error || it->cancels) {
            session.turnEndedAt = latest(session.turnEndedAt, it->at);
            break;
        }
        if (it->type == Message::Type::user) {
            session.turnEnded = false;
            break;
        }
        if (it->type == Message::Type::gemini) {
            if (it->hasText && it->toolCalls.empty()) {
                session.turnEndedAt = latest(session.turnEndedAt, it->at);
                break;
            }
            session.turnEnded = false;
            // A model message with neither text nor calls is read as a tool running or awaiting
            // approval, timed from that message.
            if (it->toolCalls.empty() && it->at) session.pending = PendingTool{"", *it->at};
            break;
        }
    }
    return session;
}

std::optional<std::string> geminiProjectRoot(const std::string& chatFile) {
    const std::filesystem::path project = std::filesystem::path(chatFile).parent_path().parent_path();
    auto text = readSmallRegularFile((project / ".project_root").string(), kMaxProjectRootBytes);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
    if (text->empty() || text->front() != '/') return std::nullopt;
    return text;
}

std::optional<ParsedSession> parseGeminiChat(const std::string& path) {
    GeminiFollower follower;
    auto stamp = fileStamp(path);
    // A fresh follower reads the whole file; an unreadable stamp or a failed update gives nullopt.
    if (!stamp || !follower.update(path, *stamp)) return std::nullopt;
    return follower.state().session(path, geminiProjectRoot(path));
}

}  // namespace zivav
