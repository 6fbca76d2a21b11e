#include "scan/codex_rollout.hpp"

#include <filesystem>
#include <unordered_map>

#include "scan/json_lines.hpp"

namespace zivav {
namespace {

using simdjson::dom::object;

constexpr std::size_t kFirstLineBytes = 4194304;

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

const CodexSessionMeta* metaFor(const std::string& path, CodexMeta& meta) {
    if (auto it = meta.find(path); it != meta.end()) return &it->second;
    std::optional<CodexSessionMeta> found;
    readFirstRecord(path, kFirstLineBytes, [&](object first) {
        CodexSessionMeta m;
        auto payload = objectField(first, "payload");
        auto id = payload ? stringField(*payload, "id") : std::nullopt;
        m.id = id ? std::string(*id) : fileName(path);
        if (auto cwd = payload ? stringField(*payload, "cwd") : std::nullopt) m.cwd = std::string(*cwd);
        m.started = parseTimestamp(first.at_key("timestamp"));
        found = std::move(m);
    });
    if (!found) return nullptr;  // tried again on the next parse
    return &meta.emplace(path, std::move(*found)).first->second;
}

class RolloutReader {
public:
    explicit RolloutReader(std::optional<std::string> cwd) : cwd_(std::move(cwd)) {}

    void visit(object record) {
        auto ts = parseTimestamp(record.at_key("timestamp"));
        if (!ts) return;
        auto type = stringField(record, "type");
        object payload;
        bool hasPayload = record.at_key("payload").get_object().get(payload) == simdjson::SUCCESS;
        auto field = [&](std::string_view key) {
            return hasPayload ? stringField(payload, key) : std::nullopt;
        };
        auto kind = field("type");
        bool counts = false;
        if (type == "event_msg" && kind) {
            if (*kind == "task_started") {
                inTurn_ = true;
                counts = true;
            } else if (*kind == "task_complete" || *kind == "turn_aborted") {
                inTurn_ = false;
                pending_.clear();
                counts = true;
            }
        } else if (type == "response_item") {
            counts = true;
            auto callID = field("call_id");
            if (kind && (*kind == "function_call" || *kind == "custom_tool_call")) {
                if (callID) {
                    pending_.insert_or_assign(std::string(*callID),
                                              PendingTool{std::string(field("name").value_or("tool")), *ts});
                    toolCallTimes_.push_back(*ts);
                }
            } else if (kind && (*kind == "function_call_output" || *kind == "custom_tool_call_output")) {
                if (callID) pending_.erase(std::string(*callID));
            }
        } else if (type == "turn_context") {
            if (auto cwd = field("cwd")) cwd_ = std::string(*cwd);
        }
        if (counts) lastActivity_ = *ts;
    }

    std::optional<ParsedSession> finish(const std::string& path, const CodexSessionMeta* meta) {
        if (!lastActivity_) return std::nullopt;
        ParsedSession session;
        session.id = meta ? meta->id : fileName(path);
        session.source = AgentSource::codex;
        session.cwd = std::move(cwd_);
        session.startedAt = meta && meta->started ? *meta->started : *lastActivity_;
        session.lastActivity = *lastActivity_;
        session.pending = latestPending(pending_);
        session.turnEnded = !inTurn_;
        session.toolCallTimes = std::move(toolCallTimes_);
        return session;
    }

private:
    std::optional<std::string> cwd_;
    std::optional<TimePoint> lastActivity_;
    std::unordered_map<std::string, PendingTool> pending_;
    std::vector<TimePoint> toolCallTimes_;
    bool inTurn_ = false;
};

}  // namespace

std::optional<ParsedSession> parseCodexRollout(const std::string& path, CodexMeta& meta) {
    const CodexSessionMeta* m = metaFor(path, meta);
    RolloutReader reader(m ? m->cwd : std::nullopt);
    readTailRecords(path, kTailBytes, [&](object record) { reader.visit(record); });
    return reader.finish(path, m);
}

}  // namespace zivav
