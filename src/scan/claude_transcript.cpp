#include "scan/claude_transcript.hpp"

#include <re2/re2.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "platform/files.hpp"
#include "scan/json_lines.hpp"

namespace zivav {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

struct Patterns {
    RE2 launch{R"re(running in background with ID: ?([A-Za-z0-9_-]+)|moved to the background \(ID: ?([A-Za-z0-9_-]+)\)|Async agent launched[^\n]*\n\s*agentId: ?([A-Za-z0-9_-]+))re"};
    RE2 finish{R"re(<task-id>([^<]+)</task-id>[\s\S]*?<status>(completed|failed|killed|stopped)</status>)re"};
    RE2 stop{R"re(Successfully stopped task: ?([A-Za-z0-9_-]+))re"};

    Patterns() {
        // Constants: a pattern that does not compile is a programming error.
        if (!launch.ok() || !finish.ok() || !stop.ok()) std::abort();
    }
};

const Patterns& patterns() {
    static const Patterns compiled;  // thread-safe once-only initialisation
    return compiled;
}

const RE2& patternFor(TaskPattern p) {
    switch (p) {
        case TaskPattern::launch: return patterns().launch;
        case TaskPattern::finish: return patterns().finish;
        case TaskPattern::stop: return patterns().stop;
    }
    std::abort();
}

// Whether `word` stands in `text` with its character `k` at position `i`.
bool wordAround(std::string_view text, std::size_t i, std::string_view word, std::size_t k) {
    return i >= k && i - k + word.size() <= text.size() && text.substr(i - k, word.size()) == word;
}

// The cheap test that keeps the pattern engine away from most texts: does the text
// hold "ID", "agentId", "task-id" or "stopped task"? Each word holds an 'I' or a
// 'k', both rare in tool output, so only their neighbourhoods are compared
// (four memmem passes cost more than the whole JSON parse).
bool mentionsTaskID(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    auto anyAround = [&](char c, auto&& test) {
        for (const char* p = begin; p < end; ++p) {
            p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
            if (p == nullptr) return false;
            if (test(static_cast<std::size_t>(p - begin))) return true;
        }
        return false;
    };
    return anyAround('I', [&](std::size_t i) {
               return wordAround(text, i, "ID", 0) || wordAround(text, i, "agentId", 5);
           }) ||
           anyAround('k', [&](std::size_t i) {
               return wordAround(text, i, "task-id", 3) || wordAround(text, i, "stopped task", 11);
           });
}

// Every non-overlapping match, without the pre-filter.
template <typename Sink>
void forEachMatch(const RE2& re, std::string_view text, int group, bool anyGroup, Sink&& sink) {
    const int groups = re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
    const re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    while (pos <= text.size() &&
           re.Match(input, pos, text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) {
        const re2::StringPiece* taken = nullptr;
        if (anyGroup) {
            for (int g = 1; g <= groups && taken == nullptr; ++g) {
                if (sub[static_cast<std::size_t>(g)].data() != nullptr) taken = &sub[static_cast<std::size_t>(g)];
            }
        } else if (group >= 0 && group <= groups && sub[static_cast<std::size_t>(group)].data() != nullptr) {
            taken = &sub[static_cast<std::size_t>(group)];
        }
        if (taken != nullptr) sink(std::string_view(taken->data(), taken->size()));
        const std::size_t end = static_cast<std::size_t>(sub[0].data() - text.data()) + sub[0].size();
        pos = end > pos ? end : pos + 1;
    }
}

void addEndedIDs(std::string_view text, std::set<std::string, std::less<>>& ended) {
    auto add = [&](std::string_view id) { ended.emplace(id); };
    forEachMatch(patterns().finish, text, 1, false, add);
    forEachMatch(patterns().stop, text, 1, true, add);
}

// All lists that textOf accepts: every element an object.
std::optional<array> objectList(simdjson::simdjson_result<element> value) {
    array list;
    if (value.get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
    for (element item : list) {
        if (!item.is_object()) return std::nullopt;
    }
    return list;
}

class TranscriptReader {
public:
    void visit(object record) {
        auto type = stringField(record, "type");
        if (!type) return;
        if (*type == "queue-operation") {
            if (auto content = stringField(record, "content")) scanEnded(*content);
        } else if (*type == "system") {
            auto subtype = stringField(record, "subtype");
            if (sawMessage_ && !isTrue(record, "isSidechain") && subtype &&
                (*subtype == "stop_hook_summary" || *subtype == "turn_duration")) {
                turnEnded_ = true;
            }
        } else if (*type == "assistant" || *type == "user") {
            visitMessage(record, *type == "assistant");
        }
    }

    std::optional<ParsedSession> finish(const std::string& path) {
        if (!sawMessage_) return std::nullopt;
        ParsedSession session;
        session.id = std::filesystem::path(path).stem().string();
        session.source = AgentSource::claude;
        session.cwd = std::move(cwd_);
        session.branch = std::move(branch_);
        session.startedAt = fileCreationTime(path).value_or(lastActivity_);
        session.lastActivity = lastActivity_;
        session.pending = latestPending(pending_);
        session.turnEnded = turnEnded_;
        session.toolCallTimes = std::move(toolCallTimes_);
        for (auto& [id, launched] : background_) {
            if (!ended_.contains(id)) session.background.emplace(id, launched);
        }
        return session;
    }

private:
    void visitMessage(object record, bool assistant) {
        if (isTrue(record, "isSidechain")) return;  // subagent traffic
        auto ts = parseTimestamp(record.at_key("timestamp"));
        if (!ts) return;
        lastActivity_ = *ts;
        if (auto cwd = stringField(record, "cwd")) cwd_ = std::string(*cwd);
        if (auto branch = stringField(record, "gitBranch")) branch_ = std::string(*branch);

        auto message = objectField(record, "message");
        auto content = message ? message->at_key("content")
                               : simdjson::simdjson_result<element>(simdjson::NO_SUCH_FIELD);
        if (assistant) {
            if (auto list = objectList(content)) recordToolUses(*list, *ts);
            auto reason = message ? stringField(*message, "stop_reason") : std::nullopt;
            turnEnded_ = reason && (*reason == "end_turn" || *reason == "stop_sequence");
        } else {
            std::string_view text;
            if (auto list = objectList(content)) {
                recordToolResults(*list, *ts);
            } else if (content.get_string().get(text) == simdjson::SUCCESS) {
                scanEnded(text);
            }
            turnEnded_ = false;
        }
        sawMessage_ = true;
    }

    void recordToolUses(array list, TimePoint ts) {
        for (object item : list) {
            auto id = stringField(item, "id");
            if (stringField(item, "type") != "tool_use" || !id) continue;
            pending_.insert_or_assign(std::string(*id),
                                      PendingTool{std::string(stringField(item, "name").value_or("tool")), ts});
            toolCallTimes_.push_back(ts);
        }
    }

    void recordToolResults(array list, TimePoint ts) {
        for (object item : list) {
            if (stringField(item, "type") != "tool_result") continue;
            if (auto id = stringField(item, "tool_use_id")) pending_.erase(std::string(*id));
            std::string_view text = textOf(item.at_key("content"), storage_);
            if (!mentionsTaskID(text)) continue;
            forEachMatch(patterns().launch, text, 0, true,
                         [&](std::string_view id) { background_.insert_or_assign(std::string(id), ts); });
            addEndedIDs(text, ended_);
        }
    }

    void scanEnded(std::string_view text) {
        if (mentionsTaskID(text)) addEndedIDs(text, ended_);
    }

    std::unordered_map<std::string, PendingTool> pending_;
    std::map<std::string, TimePoint> background_;
    std::set<std::string, std::less<>> ended_;
    std::optional<std::string> cwd_;
    std::optional<std::string> branch_;
    std::vector<TimePoint> toolCallTimes_;
    bool turnEnded_ = false;
    TimePoint lastActivity_;
    bool sawMessage_ = false;
    std::string storage_;
};

}  // namespace

std::string_view textOf(simdjson::simdjson_result<element> content, std::string& storage) {
    std::string_view text;
    if (content.get_string().get(text) == simdjson::SUCCESS) return text;
    storage.clear();
    if (auto list = objectList(content)) {
        bool first = true;
        for (object item : *list) {
            auto part = stringField(item, "text");
            if (!part) continue;
            if (!first) storage += '\n';
            storage += *part;
            first = false;
        }
    }
    return storage;
}

std::vector<std::string> matchIDs(TaskPattern pattern, std::string_view text, int group,
                                  bool anyGroup) {
    std::vector<std::string> ids;
    if (!mentionsTaskID(text)) return ids;
    forEachMatch(patternFor(pattern), text, group, anyGroup,
                 [&](std::string_view id) { ids.emplace_back(id); });
    return ids;
}

std::optional<ParsedSession> parseClaudeTranscript(const std::string& path) {
    TranscriptReader reader;
    readTailRecords(path, kTailBytes, [&](object record) { reader.visit(record); });
    return reader.finish(path);
}

}  // namespace zivav
